"""The vault's kinds of the campaign: a seed converted through tools' vault (vault/cli.mjs) with
something hostile in its way, and the vault's promise checked: the run ends within the time, no
file outside the store and the input folder changes, every input that can be converted is listed
done in the index with a package whose every file verifies, the index lists what the records say,
and nothing half-written is left in the store.

  vault-planted-record  a record planted in the store: a key leading to a file or a folder next to
                        the store, a fifo, a link out of the store, an input leading out of the folder
  vault-planted-row     a job row leading elsewhere (a name or an input with .., an absolute input,
                        a link out of the folder, a fifo), done by a worker of a queue on a server
                        of the campaign's own
  vault-full-disk       a store on a small file system (root) or under a limit on file sizes, then
                        room again: the next run converts what did not fit, without --again
  vault-odd-names       the seed under a name that is not UTF-8, one with a newline, beside a fifo
  vault-kill            a run killed with -9 at a random moment, then a run to its end
"""

import contextlib
import hashlib
import json
import os
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CLI = ROOT / "vault" / "cli.mjs"
KINDS = ["vault-planted-record", "vault-planted-row", "vault-full-disk", "vault-odd-names", "vault-kill"]
RECORD_PLANTS = ["key-file", "key-folder", "fifo", "link", "input-up"]
ROW_PLANTS = ["name-up", "input-up", "absolute", "link", "fifo"]
FORGED = "converted 1000, reused 0, failed 0, skipped as unchanged 0, 1.0 s"


def vault(args, converter, timeout, prefix=()):
    """(status or None when over the time, stdout + stderr as text)."""
    env = {**os.environ, "KESTRO_CONVERTER": str(converter)}
    proc = subprocess.Popen([*prefix, "node", str(CLI), *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, env=env, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        return None, out.decode("utf-8", "replace")


def tree(folder):
    """Every path under folder with its type and bytes' size and time: what a run must not change."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            st = os.lstat(os.path.join(dirpath, name))
            seen[os.path.relpath(os.path.join(dirpath, name), folder)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return seen


def check_store(store, expected, planted=()):
    """None when the index lists exactly `expected` ({input: state}), agrees with the records (but
    the planted ones, which are reported and left alone), every package listed done verifies, and
    no half-written file is left; else what is wrong."""
    try:
        models = json.loads((store / "index.json").read_text())["models"]
    except (OSError, ValueError) as e:
        return f"index.json: {e}"
    listed = {m["input"]: m["state"] for m in models}
    if listed != expected:
        return f"index lists {sorted(listed.items())[:4]}, not {sorted(expected.items())[:4]}"
    records = set()
    for path in (store / "records").iterdir():
        if path.suffix == ".json" and path.name not in planted:
            with open(path) as f:
                records.add(json.load(f).get("input"))
    if records != set(listed):
        return f"records name {sorted(records)[:4]}, the index {sorted(listed)[:4]}"
    for m in models:
        if m["state"] != "done":
            continue
        folder = store / "models" / m["key"]
        manifest = json.loads((folder / "manifest.json").read_text())
        for chunk in manifest["chunks"]:
            if hashlib.sha256((folder / chunk["name"]).read_bytes()).hexdigest() != chunk["sha256"]:
                return f"{m['input']}: {chunk['name']} differs from its manifest"
    # Work folders of a killed run stay in tmp/ until they are old enough to be swept.
    stray = [str(p) for p in store.rglob("*") if p.suffix in (".tmp", ".link") and (store / "tmp") not in p.parents]
    return f"half-written files left: {stray[:3]}" if stray else None


def record(fields):
    return json.dumps({"converter": "kestro-convert 0.3.0+000000000000", "seconds": 0, "bytes": 0,
                       "converted": "2020-01-01T00:00:00.000Z", **fields})


def legacy_record(store, input_name):
    return store / "records" / f"{hashlib.sha256(input_name.encode()).hexdigest()[:16]}.json"


def lay_out(case, folder):
    """in/ with the seed as model.step, store/ with its folders, victim files beside them."""
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "in").mkdir(parents=True)
    (folder / "in" / "model.step").write_bytes(case.data)
    for sub in ("models", "blobs", "made", "records", "tmp"):
        (folder / "store" / sub).mkdir(parents=True)
    (folder / "victim.txt").write_text("must stay\n")
    (folder / "victim-folder").mkdir()
    (folder / "victim-folder" / "kept.txt").write_text("must stay\n")
    (folder / "escape").mkdir()


def outcome(status, detail, changed=()):
    if status is None:
        return "timeout", detail
    if changed:
        return "outside", "changed: " + ", ".join(sorted(changed)[:5])
    return ("held", "") if not detail else ("lost", detail)


def beside(folder):
    """What lies beside the input folder and the store."""
    return {k: v for k, v in tree(folder).items() if k.split(os.sep)[0] not in ("store", "in")}


def changed_beside(folder, before):
    after = beside(folder)
    return [k for k in set(before) | set(after) if before.get(k) != after.get(k)]


def planted_record(case, folder, converter, timeout):
    store = folder / "store"
    plant = case.special
    if plant in ("key-file", "key-folder"):
        key = "../../victim.txt" if plant == "key-file" else "../../victim-folder"
        legacy_record(store, "model.step").write_text(record({"input": "model.step", "name": "model.step",
                                                              "key": key, "state": "done"}))
    elif plant == "fifo":
        os.mkfifo(store / "records" / "fifo.json")
    elif plant == "link":
        (folder / "outside.json").write_text(record({"input": "elsewhere.step", "name": "elsewhere.step",
                                                     "key": "0123456789abcdef", "state": "done"}))
        os.symlink(folder / "outside.json", store / "records" / "link.json")
    else:
        (store / "records" / "up.json").write_text(record({"input": "../model.step", "name": "model.step",
                                                           "key": "0123456789abcdef", "state": "done"}))
    before = beside(folder)
    status, out = vault(["convert", str(folder / "in"), str(store), "--workers", "1"], converter, timeout)
    detail = None
    if status is not None:
        detail = f"status {status}: {out[-300:]}" if status != 0 else \
            None if "skipped: it " in out else "the planted record was not reported"
        detail = detail or check_store(store, {"model.step": "done"}, ("fifo.json", "link.json", "up.json"))
    return outcome(status, detail, changed_beside(folder, before))


class Engine:
    """A PostgreSQL server of the campaign's own, started on first use and stopped at the end."""

    def __init__(self, work, converter):
        self.data, self.converter, self.address, self.problem = work / "engine" / "data", converter, None, None

    def queue(self):
        if self.address is None and self.problem is None:
            shutil.rmtree(self.data.parent, ignore_errors=True)
            self.data.parent.mkdir(parents=True)
            os.chmod(self.data.parent, 0o755)
            status, out = vault(["engine", "start", str(self.data)], self.converter, 120)
            address = [line[len("queue: "):] for line in out.splitlines() if line.startswith("queue: ")]
            if status == 0 and address:
                self.address = address[0]
                # The vault's commands and the client library take the password from the environment.
                os.environ["KESTRO_VAULT_PASSWORD"] = os.environ["PGPASSWORD"] = \
                    (self.data / "vault-password").read_text().strip()
            else:
                self.problem = f"no PostgreSQL server: {out.strip()[-200:]}"
        return self.address

    def stop(self):
        if self.address:
            vault(["engine", "stop", str(self.data)], self.converter, 60)
            self.address = None


ENGINE = None
# A worker takes whichever job is queued: one case of rows at a time, so that it takes its own.
ROWS_TURN = threading.Lock()


def planted_row(case, folder, converter, timeout):
    with ROWS_TURN:
        address = ENGINE.queue() if ENGINE else None
        if address is None:
            return "skipped", ENGINE.problem if ENGINE else "no engine"
        return run_row(case, folder, converter, timeout, address)


def run_row(case, folder, converter, timeout, address):
    source = folder / "in"
    (folder / "secret.step").write_bytes(case.data)
    os.symlink(folder / "secret.step", source / "link.step")
    os.mkfifo(source / "fifo.step")
    row = {"name-up": ("model.step", "../../../../escape/pwned.step"), "input-up": ("../secret.step", "secret.step"),
           "absolute": (str(folder / "secret.step"), "secret.step"), "link": ("link.step", "link.step"),
           "fifo": ("fifo.step", "fifo.step")}[case.special]
    # The queue's table is made by the vault itself, on submitting a folder with nothing in it.
    (folder / "empty").mkdir()
    vault(["submit", str(folder / "empty"), "--queue", address], converter, 60)
    script = ("const {Client}=require(process.argv[1]);const c=new Client({connectionString:process.argv[2]});"
              "c.connect().then(()=>c.query('INSERT INTO vault_jobs (folder,input,name,key) VALUES ($1,$2,$3,$4)',"
              "process.argv.slice(3))).then(()=>c.end(),(e)=>{console.error(e.message);process.exit(1)})")
    planted = subprocess.run(["node", "-e", script, str(ROOT / "vault" / "node_modules" / "pg"), address, str(source),
                              *row, "0123456789abcdef"], capture_output=True, text=True)
    if planted.returncode != 0:
        return "skipped", f"the row could not be planted: {planted.stderr[-200:]}"

    before = beside(folder)
    status, out = vault(["worker", "--queue", address, "--store", str(folder / "store"), "--until-drained",
                         "--lease", "2"], converter, timeout)
    refused = r"failed fifo.step not_a_file " if case.special == "fifo" else "job_invalid: "
    detail = None if status != 0 or refused in out else f"the row was not refused: {out[-300:]}"
    if status not in (0, None):
        detail = f"status {status}: {out[-300:]}"
    changed = changed_beside(folder, before) + [str(p) for p in (folder / "escape").iterdir()]
    return outcome(status, detail, changed)


def full_disk(case, folder, converter, timeout):
    store = folder / "store"
    shutil.rmtree(store)
    store.mkdir()
    (folder / "in" / "big.step").write_bytes(case.data + b"x\n" * (1 << 20))
    limit = 1 << case.special
    mounted = os.getuid() == 0 and subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={limit}", "tmpfs", str(store)],
                                                   capture_output=True).returncode == 0
    prefix = () if mounted else ("prlimit", f"--fsize={limit}", "--")
    try:
        status, out = vault(["convert", str(folder / "in"), str(store), "--workers", "2"], converter, timeout, prefix)
        if status != 0:
            return outcome(status, f"full store: status {status}: {out[-300:]}")
        stray = [str(p) for p in store.rglob("*.tmp")]
        if stray:
            return "lost", f"half-written files left on the full store: {stray[:3]}"
        if mounted:
            subprocess.run(["mount", "-o", f"remount,size={64 << 20}", str(store)], check=True)
        status, out = vault(["convert", str(folder / "in"), str(store), "--workers", "2"], converter, timeout)
        detail = None if status == 0 else f"with room: status {status}: {out[-300:]}"
        return outcome(status, detail or check_store(store, {"model.step": "done", "big.step": "done"}))
    finally:
        if mounted:
            unmount(store)


def unmount(folder):
    """Unmounts the case's file system; one still busy a moment after its run (a process that is
    still ending) is detached, so that no mount outlives the campaign."""
    for _ in range(20):
        if subprocess.run(["umount", str(folder)], capture_output=True).returncode == 0:
            return
        time.sleep(0.1)
    subprocess.run(["umount", "--lazy", str(folder)], capture_output=True)


def odd_names(case, folder, converter, timeout):
    source = folder / "in"
    (source / f"new\n{FORGED}\n.step").write_bytes(case.data)
    with open(os.path.join(os.fsencode(source), b"caf\xe9.step"), "wb") as f:
        f.write(case.data)
    os.mkfifo(source / "fifo.step")
    status, out = vault(["convert", str(source), str(folder / "store"), "--workers", "2"], converter, timeout)
    detail = None
    if status is not None:
        lines = out.splitlines()
        if status != 0:
            detail = f"status {status}: {out[-300:]}"
        elif FORGED in lines:
            detail = "a name printed a line of its own"
        elif not any("name_not_utf8" in line for line in lines) or not any("not_a_file fifo.step" in line for line in lines):
            detail = "an odd file was not reported"
        else:
            detail = check_store(folder / "store", {"model.step": "done", f"new\n{FORGED}\n.step": "done"})
    return outcome(status, detail)


def kill(case, folder, converter, timeout):
    source = folder / "in"
    names = [f"copy-{i}.step" for i in range(6)]
    for i, name in enumerate(names):
        # Each copy its own bytes: a line after the end marker, which the reader does not read.
        (source / name).write_bytes(case.data + f"\n{i}\n".encode())
    env = {**os.environ, "KESTRO_CONVERTER": str(converter)}
    proc = subprocess.Popen(["node", str(CLI), "convert", str(source), str(folder / "store"), "--workers", "3"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    time.sleep(case.special)
    with_ended = proc.poll() is not None
    # The whole group, converters too: the run ends as a machine that lost power would leave it.
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    status, out = vault(["convert", str(source), str(folder / "store"), "--workers", "3"], converter, timeout)
    detail = None if status == 0 else f"after the kill{' (it had ended)' if with_ended else ''}: status {status}: {out[-300:]}"
    if status == 0:
        detail = check_store(folder / "store", {name: "done" for name in ["model.step", *names]})
    return outcome(status, detail)


RUNS = {"vault-planted-record": planted_record, "vault-planted-row": planted_row, "vault-full-disk": full_disk,
        "vault-odd-names": odd_names, "vault-kill": kill}


def variant(kind, rng):
    """(special, note) of a case of the kind."""
    if kind == "vault-planted-record":
        plant = rng.choice(RECORD_PLANTS)
        return plant, f"record: {plant}"
    if kind == "vault-planted-row":
        plant = rng.choice(ROW_PLANTS)
        return plant, f"row: {plant}"
    if kind == "vault-full-disk":
        bits = rng.choice([18, 19, 20])
        return bits, f"{1 << bits >> 10} KiB of room"
    if kind == "vault-kill":
        delay = round(rng.uniform(0.1, 1.5), 2)
        return delay, f"killed after {delay} s"
    return None, "odd names"


def run_case(case, folder, converter, timeout):
    """A result record as the campaign's run_case gives one."""
    lay_out(case, folder)
    started = time.monotonic()
    outcome_word, detail = RUNS[case.kind](case, folder, converter, timeout)
    return {"index": case.index, "kind": case.kind, "status": 0 if outcome_word == "held" else None,
            "seconds": round(time.monotonic() - started, 2), "outcome": outcome_word, "detail": detail or "",
            "glbs": [], "stderr": ""}
