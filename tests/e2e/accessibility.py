"""Reads the Velmora window of process PID over AT-SPI, as a screen reader does, prints every control
with its role, name and description, and checks the controls a user must be able to find.

Usage: accessibility.py PID   (exit 0: as expected, 1: differences, or the window is not on the bus)"""
import sys
import time

import pyatspi

# role, name: each must be read exactly so, once. Role names are AT-SPI's.
EXPECTED = [
    ("text", "User Name"),
    ("password text", "Password"),
    ("text", "Message"),
    ("text", "Sender"),
    ("text", "Mobile Numbers"),
    ("text", "Status"),
    ("check box", "Send as a Flash Message"),
    ("check box", "Is the above message a ringtone ?"),
    ("push button", "Send"),
    ("push button", "Load message from a file"),
    ("push button", "Reset mobile list and message"),
    ("push button", "Load telephone numbers from a file"),
    ("image", "Velmora"),
    ("label", "User Name:"),
    ("label", "160"),
    ("label", "42 Credits Remaining"),
]
# role, description: labels whose text changes as replies come, and the logo.
DESCRIBED = [
    ("label", "Credits remaining on the account"),
    ("label", "Result of the last send"),
    ("image", "The Velmora logo: one message, many mobiles. A double click opens the connection settings."),
]
# Boxes that a label names (AT-SPI's labelled-by relation).
LABELLED = {"User Name": "User Name:", "Password": "Password:", "Message": "Message:",
            "Sender": "Sender:  (Max. 11 Characters)", "Mobile Numbers": "Mobile Numbers:"}


def find_application(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        time.sleep(0.2)
    return None


def walk(node, out):
    for child in node:
        if child is None:
            continue
        labelled_by = []
        for relation in child.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                labelled_by += [relation.getTarget(i).name for i in range(relation.getNTargets())]
        out.append((child.getRoleName(), child.name, child.description, labelled_by))
        walk(child, out)


def main():
    pid = int(sys.argv[1])
    app = find_application(pid, 20)
    if app is None:
        # The bus answers (accessibility.sh waited for it): a window missing from it is the program's fault.
        print(f"no application of process {pid} on the accessibility bus, which works", file=sys.stderr)
        return 1
    controls = []
    # The tree fills as the window shows; read until the user name box is there.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        controls = []
        walk(app, controls)
        if any(name == "User Name" for _, name, _, _ in controls):
            break
        time.sleep(0.2)

    print("What a screen reader reads (role | name | description | labelled by):")
    for role, name, description, labelled_by in controls:
        if role in ("filler", "panel", "menu bar", "menu", "menu item", "separator", "scroll bar", "frame") and not name:
            continue
        print(f"  {role} | {name} | {description} | {', '.join(labelled_by)}")

    problems = []
    pairs = [(role, name) for role, name, _, _ in controls]
    for want in EXPECTED:
        if pairs.count(want) != 1:
            problems.append(f"expected one {want[0]} named \"{want[1]}\", found {pairs.count(want)}")
    described = [(role, description) for role, _, description, _ in controls]
    for want in DESCRIBED:
        if described.count(want) != 1:
            problems.append(f"expected one {want[0]} described \"{want[1]}\", found {described.count(want)}")
    for box, label in LABELLED.items():
        if not any(name == box and label in by for _, name, _, by in controls):
            problems.append(f"the \"{box}\" box is not labelled by \"{label}\"")
    # No box a user types into may be read without a name.
    for role, name, _, _ in controls:
        if role in ("text", "password text", "check box", "push button") and not name:
            problems.append(f"a {role} has no name")
    for problem in problems:
        print("DIFFERENCE: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
