"""velmora-gateway started for a benchmark: a throwaway SQLite store in a temporary folder, one account
with the password "pw", listening on a free port of 127.0.0.1."""
import os, subprocess, tempfile, threading


def start(program, name, account, credits, more_config=""):
    """Gives the running gateway (a Popen) and its port."""
    folder = tempfile.mkdtemp(prefix=f"velmora-{name}.")
    config = os.path.join(folder, "gateway.ini")
    with open(config, "w") as f:
        f.write("[gateway]\nlisten = 127.0.0.1:0\n[store]\npath = store.db\n[delivery]\noutbox = outbox.jsonl\n"
                + more_config)
    env = dict(os.environ, VELMORA_GATEWAY_PASSWORD="pw")
    subprocess.run([program, "account", "add", account, "--credits", str(credits), "--config", config],
                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    gateway = subprocess.Popen([program, "--config", config], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, text=True)
    port = None
    for line in gateway.stdout:
        if "listening on 127.0.0.1:" in line:
            port = int(line.rsplit(":", 1)[1])
            break
    # The log is read on, so that the gateway never blocks on a full pipe.
    threading.Thread(target=lambda: [None for _ in gateway.stdout], daemon=True).start()
    return gateway, port
