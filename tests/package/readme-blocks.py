#!/usr/bin/env python3
"""The shell steps of one README section, so that a test runs what the README says and the two cannot
drift apart.

    readme-blocks.py README TITLE OUT

writes the ```sh code blocks of the section "## TITLE" (up to the next heading of level 1 or 2) to
OUT/1.sh, OUT/2.sh, ... in their order, and prints how many there were. A missing section, one without
a sh block, or a block left open fails."""
import pathlib
import re
import sys


def section_blocks(text, title):
    lines = text.splitlines()
    heading = f"## {title}"
    if heading not in lines:
        raise ValueError(f'no section "{heading}"')
    blocks, block = [], None
    for line in lines[lines.index(heading) + 1:]:
        if block is None:
            if re.match(r"#{1,2} ", line):
                break
            if line.rstrip() == "```sh":
                block = []
        elif line.rstrip() == "```":
            blocks.append("\n".join(block) + "\n")
            block = None
        else:
            block.append(line)
    if block is not None:
        raise ValueError(f'a ```sh block in "{title}" is never closed')
    if not blocks:
        raise ValueError(f'"{title}" has no ```sh block')
    return blocks


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: readme-blocks.py README TITLE OUT")
    readme, title, out = sys.argv[1:]
    try:
        blocks = section_blocks(pathlib.Path(readme).read_text(encoding="utf-8"), title)
    except (OSError, ValueError) as error:
        sys.exit(f"readme-blocks.py: {readme}: {error}")
    folder = pathlib.Path(out)
    folder.mkdir(parents=True, exist_ok=True)
    for number, block in enumerate(blocks, 1):
        (folder / f"{number}.sh").write_text(block, encoding="utf-8")
    print(len(blocks))


if __name__ == "__main__":
    main()
