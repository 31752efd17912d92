#!/usr/bin/env python3
"""Runs the converter on mutated STEP files and file-system tricks and checks its promise for each:
status 0 with a package whose every listed file verifies, whose JSON parses and whose GLBs pass
the glTF validator, or a non-zero status with exactly one JSON error line and no manifest.json;
never a signal, never more than the time limit, nothing created outside the output folder. Some
kinds promise more: a file the reader takes as its seed (text after the end marker, a byte-order
mark) gives the seed's package; a second converter started on the output folder of one that runs
fails with write_failed and leaves the first one's package whole; under an address-space limit a
run that succeeds has all the seed's triangles or says what it skipped. The vault's kinds
(vaultcases.py) run the vault on the seed with planted records and rows, a full store, odd names
and a kill, and hold when nothing outside is touched and nothing is lost.
Cases are deterministic from --seed; failing cases are kept with a replay command."""

import argparse
import concurrent.futures
import contextlib
import hashlib
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
from collections import Counter, defaultdict
from pathlib import Path

import mutations
import vaultcases

ROOT = Path(__file__).resolve().parent.parent
VALIDATOR = ROOT / "tools" / "validate-glb.mjs"
LINKED_NAMES = ["tree.json", "geom", "topo", "manifest.json.tmp", "manifest.json"]

# Mutation kinds and their weights in a campaign; the slow synthetic assemblies come rarely.
KINDS = {**{k: 10 for k in mutations.STEP_MUTATIONS}, **{k: 10 for k in mutations.BYTE_MUTATIONS},
         "deep": 1, "wide": 2, "placed-100000": 0.05,
         "fs-link": 3, "fs-link-dangling": 3, "fs-link-dir": 1, "fs-fifo": 0.3, "fs-dir-input": 0.3,
         "fs-old-manifest": 3, "two-writers": 3, "memory-limit": 3, **{k: 1 for k in vaultcases.KINDS}}
FAILURES = ["signal", "timeout", "memory", "package", "error-report", "outside", "differs", "second-writer",
            "incomplete", "lost"]
# Address-space limits of the memory-limit kind, in MB: from too little to start to enough for most.
MEMORY_LIMITS_MB = [150, 200, 250, 300, 400, 600, 1000]
RUNNING = set()  # process groups of converters running now, ended when the campaign is stopped


class Case:
    """One input: its bytes (or a FIFO or a folder in its place) and what sits in the output folder."""

    def __init__(self, index, kind, seed_name, note, data=None, special=None, links=(), old_manifest=None,
                 expect=None, second=None, limit=None):
        self.index, self.kind, self.seed_name, self.note = index, kind, seed_name, note
        self.data, self.special, self.links, self.old_manifest = data, special, list(links), old_manifest
        # The seed's manifest, where the case must give the seed's package (or its triangles); the
        # second writer's input; the address-space limit in bytes.
        self.expect, self.second, self.limit = expect, second, limit

    def describe(self):
        def latin(b):
            return b.decode("latin-1") if b else None
        return {"index": self.index, "kind": self.kind, "seed": self.seed_name, "note": self.note,
                "special": self.special, "links": self.links, "old_manifest": latin(self.old_manifest),
                "expect": latin(self.expect), "limit": self.limit}


class Seed:
    def __init__(self, path, weight):
        self.path, self.name, self.weight = path, path.name, weight
        self.data = path.read_bytes()
        self.parsed = mutations.Step(self.data)
        self.names, self.manifest = [], None


def load_seeds(fixtures, models, work, converter):
    seeds = []
    for folder in (fixtures, models):
        if folder is None:
            continue
        if not folder.is_dir():
            print(f"seeds: {folder} is absent, skipped")
            continue
        for path in sorted(folder.iterdir()):
            if path.suffix.lower() in (".step", ".stp") and path.is_file():
                seeds.append(Seed(path, min(1.0, 100e3 / max(path.stat().st_size, 1))))
    if not seeds:
        sys.exit("no seed files")
    return seeds


def learn_package_names(seed, work, converter, timeout):
    """Converts the seed once: the file names it writes are the names the link tricks use."""
    out = work / "seed-packages" / seed.name
    # A package left by an earlier run counts only if the same converter made it: cases are
    # compared with it.
    made = os.stat(converter)
    stamp = f"{made.st_size}:{made.st_mtime_ns}"
    stamp_file = work / "seed-packages" / f"{seed.name}.converter"
    if not (out / "manifest.json").is_file() or not stamp_file.is_file() or stamp_file.read_text() != stamp:
        shutil.rmtree(out, ignore_errors=True)
        stamp_file.unlink(missing_ok=True)
        try:
            subprocess.run([converter, seed.path, out], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        if (out / "manifest.json").is_file():
            stamp_file.write_text(stamp)
    manifest = out / "manifest.json"
    if manifest.is_file():
        seed.manifest = manifest.read_bytes()
        seed.names = sorted({c["name"] for c in json.loads(seed.manifest)["chunks"]})


def pick_seed(rng, seeds):
    return rng.choices(seeds, weights=[s.weight for s in seeds])[0]


def make_case(index, campaign_seed, seeds, kinds):
    """The case of this index: the same for the same campaign seed, seed files and kinds."""
    rng = random.Random(f"{campaign_seed}:{index}")
    kind = rng.choices(list(kinds), weights=list(kinds.values()))[0] if isinstance(kinds, dict) \
        else kinds[index % len(kinds)]
    for _ in range(20):
        seed = pick_seed(rng, seeds)
        case = build_case(index, kind, rng, seed, seeds)
        if case is not None:
            return case
    return Case(index, kind, seed.name, "seed offers nothing to mutate; seed unchanged", seed.data)


def build_case(index, kind, rng, seed, seeds):
    if kind in mutations.STEP_MUTATIONS or kind in mutations.BYTE_MUTATIONS:
        made = mutations.mutate(kind, rng, seed.data, seed.parsed)
        expect = seed.manifest if kind in mutations.SAME_AS_SEED else None
        return made and Case(index, kind, seed.name, made[1], made[0], expect=expect)
    if kind == "memory-limit":
        if seed.manifest is None:
            return None
        mb = rng.choice(MEMORY_LIMITS_MB)
        return Case(index, kind, seed.name, f"address space {mb} MB", seed.data, expect=seed.manifest,
                    limit=mb << 20)
    if kind in ("deep", "wide", "placed-100000"):
        if seed.path.stat().st_size > 200e3:
            return None
        depth = rng.choice([100, 1000, 3000, 6000, 20000]) if kind == "deep" else 0
        width = {"deep": 1, "wide": rng.choice([10, 100, 300, 1000]), "placed-100000": 100000}[kind]
        data = mutations.grown_assembly(seed.parsed, depth, width)
        return data and Case(index, kind, seed.name, f"depth {depth}, width {width}", data)
    if kind == "fs-fifo" or kind == "fs-dir-input":
        return Case(index, kind, seed.name, kind[3:], special=kind[3:])
    if kind in vaultcases.KINDS:
        if seed.manifest is None or seed.path.stat().st_size > 1e6:
            return None
        special, note = vaultcases.variant(kind, rng)
        return Case(index, kind, seed.name, note, seed.data, special=special)
    if not seed.names or seed.path.stat().st_size > 1e6:
        return None
    if kind == "two-writers":
        other = pick_seed(rng, seeds)
        return Case(index, kind, seed.name, f"then {other.name}", seed.data, expect=seed.manifest,
                    second=other.data)
    if kind == "fs-old-manifest":
        other = pick_seed(rng, seeds)
        data, note = (other.data, f"then {other.name}") if rng.random() < 0.5 else \
            (seed.data[:rng.randrange(len(seed.data) // 4)], "then a truncated copy")
        return Case(index, kind, seed.name, note, data, old_manifest=seed.manifest)
    target = {"fs-link": "file", "fs-link-dangling": "dangling", "fs-link-dir": "dir"}[kind]
    names = [n for n in seed.names if n.startswith(("geom-", "topo-"))] + ["tree.json", "manifest.json.tmp",
                                                                           "manifest.json"]
    chosen = rng.sample(names, rng.choice([1, 1, 2, len(names)]) if len(names) > 1 else 1)
    links = [[n, target if rng.random() < 0.85 else "input"] for n in chosen]
    return Case(index, kind, seed.name, ", ".join(f"{n}->{t}" for n, t in links), seed.data, links=links)


# Running one case.

def lay_out(case, folder):
    """Writes the case into folder: in.step, out/ with its links or old manifest, and outside/ with
    the files the links point at."""
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "out").mkdir(parents=True)
    (folder / "outside" / "dir").mkdir(parents=True)
    (folder / "tmp").mkdir()
    (folder / "outside" / "target.txt").write_bytes(b"must stay as it is\n")
    entry = folder / "in.step"
    if case.second is not None:
        (folder / "in2.step").write_bytes(case.second)
    if case.special == "fifo":
        os.mkfifo(entry)
    elif case.special == "dir-input":
        entry.mkdir()
    else:
        entry.write_bytes(case.data)
    for name, target in case.links:
        path = {"file": "../outside/target.txt", "dangling": f"../outside/missing-{name}",
                "dir": "../outside/dir", "input": "../in.step"}[target]
        os.symlink(path, folder / "out" / name)
    if case.old_manifest is not None:
        (folder / "out" / "manifest.json").write_bytes(case.old_manifest)


def snapshot(folder):
    """Everything under folder but out/ and the run's own logs, with what would show a change."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        rel = Path(dirpath).relative_to(folder)
        if rel == Path("."):
            dirnames[:] = [d for d in dirnames if d != "out"]
            filenames = [f for f in filenames if f not in ("stdout", "stderr", "stdout2", "stderr2")]
        for name in dirnames + filenames:
            st = os.lstat(Path(dirpath) / name)
            # A folder's own times change with its entries, which are listed themselves.
            changed = 0 if stat.S_ISDIR(st.st_mode) else st.st_mtime_ns
            seen[str(rel / name)] = (stat.S_IFMT(st.st_mode), st.st_size, changed, st.st_ino)
    return seen


def rss_bytes(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError, ValueError):
        return 0


def run_converter(converter, folder, timeout, memory, limit=None, source="in.step", logs=""):
    """(status or None, seconds, 'timeout'/'memory'/None); a status below 0 is a signal. With a limit,
    the converter runs with that many bytes of address space."""
    start = time.monotonic()
    command = ["prlimit", f"--as={limit}", "--"] if limit else []
    with open(folder / f"stdout{logs}", "wb") as out, open(folder / f"stderr{logs}", "wb") as err:
        proc = subprocess.Popen(command + [converter, source, "out"], cwd=folder, stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL, env={**os.environ, "TMPDIR": str(folder / "tmp")},
                                start_new_session=True)
        RUNNING.add(proc.pid)
        stopped = None
        while True:
            try:
                status = proc.wait(timeout=0.05 if time.monotonic() - start < 1 else 0.25)
                break
            except subprocess.TimeoutExpired:
                elapsed = time.monotonic() - start
                stopped = "timeout" if elapsed > timeout else "memory" if rss_bytes(proc.pid) > memory else None
                if stopped:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                    break
        RUNNING.discard(proc.pid)
    return (None if stopped else status), time.monotonic() - start, stopped


def holds_lock(pid):
    """True when the system lists a file lock of the process."""
    with open("/proc/locks") as locks:
        return any(line.split()[4:5] == [str(pid)] for line in locks)


def run_two_writers(converter, folder, timeout, memory):
    """Runs the first converter with a full pipe as its standard output, so that it stops at its
    first progress line, and, once it holds a lock (or after a few seconds), the second one on the
    same folder to its end; then lets the first go on. Returns the first one's (status, seconds,
    stopped), as run_converter does, and the second one's (status, stderr) while the first still ran,
    or None when the first had ended by then."""
    start = time.monotonic()
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    with contextlib.suppress(BlockingIOError):
        while True:
            os.write(write_end, b"x" * 4096)
    os.set_blocking(write_end, True)
    with open(folder / "stderr", "wb") as err:
        first = subprocess.Popen([converter, "in.step", "out", "--progress-json"], cwd=folder, stdout=write_end,
                                 stderr=err, stdin=subprocess.DEVNULL,
                                 env={**os.environ, "TMPDIR": str(folder / "tmp")}, start_new_session=True)
    os.close(write_end)
    RUNNING.add(first.pid)
    try:
        waited = time.monotonic() + 10
        while time.monotonic() < waited and first.poll() is None and not holds_lock(first.pid):
            time.sleep(0.02)
        status2, _, stopped2 = run_converter(converter, folder, timeout, memory, source="in2.step", logs="2")
        second = None
        if first.poll() is None:
            second = (status2 if not stopped2 else stopped2, (folder / "stderr2").read_bytes())
        drain = threading.Thread(target=read_to_end, args=(read_end,))
        drain.start()
        try:
            status, stopped = first.wait(timeout=max(1.0, timeout - (time.monotonic() - start))), None
        except subprocess.TimeoutExpired:
            os.killpg(first.pid, signal.SIGKILL)
            first.wait()
            status, stopped = None, "timeout"
        drain.join()
    finally:
        os.close(read_end)
        RUNNING.discard(first.pid)
    return (status, time.monotonic() - start, stopped), second


def read_to_end(fd):
    while os.read(fd, 1 << 16):
        pass


def without_source(manifest):
    """A manifest's record without the input's file name, which differs between a seed and its case."""
    record = strict_json(manifest)
    record["source"].pop("file", None)
    return record


def check_promised(case, out):
    """(failure, detail) when a converted case is not what its kind promises of its seed, else None."""
    got = (out / "manifest.json").read_bytes()
    if case.kind == "memory-limit":
        want, have = strict_json(case.expect), strict_json(got)
        if have["counts"]["triangles"] != want["counts"]["triangles"] and \
                not set(have["warnings"]) - set(want["warnings"]):
            return "incomplete", f"{have['counts']['triangles']} of {want['counts']['triangles']} triangles " \
                                 "and no warning"
        return None
    if without_source(got) != without_source(case.expect):
        return "differs", "the package is not the seed's"
    if case.kind == "two-writers":
        listed = {c["name"] for c in strict_json(got)["chunks"]} | {"manifest.json"}
        extra = sorted(set(os.listdir(out)) - listed)
        if extra:
            return "differs", "files beside the package: " + ", ".join(extra[:5])
    return None


def end_running(*_):
    if vaultcases.ENGINE:
        vaultcases.ENGINE.stop()
    for pid in list(RUNNING):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os._exit(130)


def reject_constant(name):
    raise ValueError(f"non-finite number {name}")


def strict_json(data):
    return json.loads(data.decode("utf-8"), parse_constant=reject_constant)


# A 20,000-level assembly's tree.json holds gigabytes of ids, and parsing one takes several times
# its size: the workers' threads take turns with documents that large.
LARGE_JSON = 256 << 20
LARGE_JSON_TURN = threading.Lock()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(16 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def check_json_file(path, size):
    with LARGE_JSON_TURN if size >= LARGE_JSON else contextlib.nullcontext():
        text = path.read_bytes().decode("utf-8")
        json.loads(text, parse_constant=reject_constant)


def check_package(out):
    """(failure detail or None, [(glb path, digest)]) for a run that ended with status 0."""
    try:
        manifest = strict_json((out / "manifest.json").read_bytes())
    except (OSError, ValueError) as e:
        return f"manifest.json: {e}", []
    glbs = []
    for chunk in manifest.get("chunks", []):
        path = out / chunk["name"]
        if "/" in chunk["name"] or path.is_symlink() or not path.is_file():
            return f"{chunk['name']}: not a regular file in the folder", []
        size = path.stat().st_size
        digest = file_digest(path)
        if digest != chunk["sha256"] or size != chunk["bytes"]:
            return f"{chunk['name']}: digest or size differs from the manifest", []
        if path.suffix == ".json":
            try:
                check_json_file(path, size)
            except ValueError as e:
                return f"{chunk['name']}: {e}", []
        elif path.suffix == ".glb":
            glbs.append((path, digest))
    return None, glbs


def check_error(out, stderr):
    lines = stderr.decode("utf-8", "replace").splitlines()
    if len(lines) != 1:
        return f"{len(lines)} lines on standard error"
    try:
        if "error" not in strict_json(lines[0].encode()):
            return "error line without an error"
    except ValueError:
        return f"not a JSON line: {lines[0][:80]}"
    if (out / "manifest.json").exists() or (out / "manifest.json").is_symlink():
        return "manifest.json left after a failed run"
    return None


def run_case(case, folder, converter, timeout, memory, glb_store, validated):
    """Runs and checks one case; returns a result record. GLBs not validated yet are copied to
    glb_store, named by their digest; the caller validates them in batches."""
    if case.kind in vaultcases.KINDS:
        return vaultcases.run_case(case, folder, converter, timeout)
    lay_out(case, folder)
    before = snapshot(folder)
    second = None
    if case.kind == "two-writers":
        (status, seconds, stopped), second = run_two_writers(converter, folder, timeout, memory)
    else:
        status, seconds, stopped = run_converter(converter, folder, timeout, memory, case.limit)
    stderr = (folder / "stderr").read_bytes()
    result = {"index": case.index, "kind": case.kind, "status": status, "seconds": round(seconds, 2),
              "outcome": None, "detail": "", "glbs": [], "stderr": stderr[-600:].decode("utf-8", "replace")}
    outside = sorted(k for k, v in snapshot(folder).items() if before.get(k) != v)
    outside += sorted(k for k in before if not (folder / k).exists() and not (folder / k).is_symlink())
    if stopped:
        result["outcome"] = stopped
    elif status < 0:
        result["outcome"], result["detail"] = "signal", signal.Signals(-status).name
    elif outside:
        result["outcome"], result["detail"] = "outside", "changed: " + ", ".join(outside[:5])
    elif second is not None and second != (5, b'{"error":"write_failed"}\n'):
        result["outcome"], result["detail"] = "second-writer", f"second run: {second[0]} {second[1][-200:]!r}"
    elif case.expect is not None and status != 0 and case.kind != "memory-limit":
        result["outcome"], result["detail"] = "differs", f"status {status} where the seed converts"
    elif case.kind == "memory-limit" and status == 4:
        result["outcome"], result["detail"] = "error-report", "no_geometry where the seed converts"
    elif status == 0:
        problem, glbs = check_package(folder / "out")
        promised = None if problem or case.expect is None else check_promised(case, folder / "out")
        if problem:
            result["outcome"], result["detail"] = "package", problem
        elif promised:
            result["outcome"], result["detail"] = promised
        else:
            result["outcome"] = "converted"
            for path, digest in glbs:
                if digest not in validated:
                    shutil.copyfile(path, glb_store / f"{digest}.glb")
                    result["glbs"].append(digest)
    elif status in (3, 4, 5):
        problem = check_error(folder / "out", stderr)
        result["outcome"], result["detail"] = ("error-report", problem) if problem else (f"status {status}", "")
    else:
        result["outcome"], result["detail"] = "error-report", f"status {status}"
    return result


def validate_glbs(paths):
    """{digest: first error or None} from the Khronos validator, one node process per batch."""
    verdicts = {}
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        done = subprocess.run(["node", VALIDATOR, *batch], capture_output=True, text=True)
        reports = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
        if done.returncode != 0 or len(reports) != len(batch):
            raise SystemExit(f"glTF validator failed: {done.stderr[-500:]}")
        for path, report in zip(batch, reports):
            errors = [m for m in report["issues"]["messages"] if m["severity"] == 0]
            verdicts[Path(path).stem] = f"{errors[0]['code']} {errors[0].get('pointer', '')}" if errors else None
    return verdicts


# The campaign.

def keep_failure(case, result, folder, failures):
    """Copies a failing case into the failure folder with what is needed to replay it."""
    target = failures / f"{case.index:06d}-{case.kind}"
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True)
    if case.data is not None:
        (target / "in.step").write_bytes(case.data)
    if case.second is not None:
        (target / "in2.step").write_bytes(case.second)
    for log in ("stdout", "stderr", "stdout2", "stderr2"):
        if (folder / log).is_file():
            shutil.copyfile(folder / log, target / log)
    record = {**case.describe(), **{k: v for k, v in result.items() if k != "glbs"}}
    (target / "case.json").write_text(json.dumps(record, indent=1) + "\n")
    return target


def load_failure(folder):
    record = json.loads((folder / "case.json").read_text())
    data = (folder / "in.step").read_bytes() if (folder / "in.step").is_file() else None
    def latin(key):
        return record[key].encode("latin-1") if record.get(key) else None
    second = (folder / "in2.step").read_bytes() if (folder / "in2.step").is_file() else None
    return Case(record["index"], record["kind"], record["seed"], record["note"], data, record["special"],
                record["links"], latin("old_manifest"), latin("expect"), second, record.get("limit"))


def print_table(results, seconds):
    table = defaultdict(Counter)
    for r in results:
        table[r["kind"]][r["outcome"]] += 1
    columns = ["converted", "held", "skipped", "status 3", "status 4", "status 5"] + FAILURES
    heads = ["kind", "cases"] + [c.replace("timeout", ">limit") for c in columns]
    rows = [[k, str(sum(c.values()))] + [str(c[col]) for col in columns] for k, c in sorted(table.items())]
    total = Counter()
    for c in table.values():
        total.update(c)
    rows.append(["all", str(sum(total.values()))] + [str(total[col]) for col in columns])
    widths = [max(len(r[i]) for r in rows + [heads]) for i in range(len(heads))]
    for row in [heads] + rows:
        print("  ".join(cell.rjust(w) if i else cell.ljust(w) for i, (cell, w) in enumerate(zip(row, widths))))
    failed = sum(total[f] for f in FAILURES)
    print(f"{sum(total.values())} cases in {seconds:.0f} s, {failed} failed the promise; slowest run "
          f"{max((r['seconds'] for r in results), default=0):.1f} s")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--converter", type=Path, default=ROOT / "build" / "converter" / "kestro-convert")
    parser.add_argument("--fixtures", type=Path, default=ROOT / "build" / "fixtures")
    parser.add_argument("--models", type=Path, default=ROOT.parent / "shared" / "models")
    parser.add_argument("--work", type=Path, default=ROOT / "out" / "campaign",
                        help="scratch folder; failing cases are kept in its failures/")
    parser.add_argument("--cases", type=int, default=1000)
    parser.add_argument("--first", type=int, default=0, help="index of the first case")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--memory-gb", type=float, default=6.0, help="a run above this size is stopped")
    parser.add_argument("--kinds", help="comma-separated kinds to run (default: all, weighted)")
    parser.add_argument("--smoke", action="store_true",
                        help="a few dozen fast cases, every cheap kind in turn, on the fixtures only")
    parser.add_argument("--replay", type=Path, nargs="+", help="failure folders to run again")
    parser.add_argument("--inputs", type=Path, nargs="+", help="files to run as they are (e.g. fuzzer findings)")
    parser.add_argument("--results", type=Path, help="also write every result as one JSON line here")
    parser.add_argument("--table", type=Path, nargs="+", help="print the table of earlier --results files")
    args = parser.parse_args()
    if args.table:
        results = [json.loads(line) for f in args.table for line in f.read_text().splitlines() if line]
        return 1 if print_table(results, sum(r["seconds"] for r in results)) else 0
    signal.signal(signal.SIGINT, end_running)
    signal.signal(signal.SIGTERM, end_running)

    converter = args.converter.resolve()
    work = args.work.resolve()
    cases_dir, glb_store, failures = work / "cases", work / "glbs", work / "failures"
    for d in (cases_dir, glb_store, failures):
        d.mkdir(parents=True, exist_ok=True)

    if args.replay or args.inputs:
        cases = [load_failure(f) for f in args.replay] if args.replay else \
            [Case(i, "input", f.name, str(f), f.read_bytes()) for i, f in enumerate(args.inputs)]
        make = {c.index: c for c in cases}.__getitem__
        indices = [c.index for c in cases]
    else:
        models = None if args.smoke else args.models
        seeds = load_seeds(args.fixtures, models, work, converter)
        for s in seeds:
            learn_package_names(s, work, converter, args.timeout)
        kinds = KINDS
        if args.smoke:
            kinds = [k for k in KINDS if k not in ("deep", "wide", "placed-100000")]
        if args.kinds:
            kinds = {k: KINDS[k] for k in args.kinds.split(",")}
        make = lambda i: make_case(i, args.seed, seeds, kinds)  # noqa: E731
        indices = list(range(args.first, args.first + args.cases))

    vaultcases.ENGINE = vaultcases.Engine(work, converter)
    try:
        return run_campaign(args, indices, make, converter, cases_dir, glb_store, failures)
    finally:
        vaultcases.ENGINE.stop()


def run_campaign(args, indices, make, converter, cases_dir, glb_store, failures):
    started = time.monotonic()
    results, pending, validated, reported = [], [], {}, 0
    log = open(args.results, "a") if args.results else None
    with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
        def submit(i):
            case = make(i)
            return pool.submit(finish, case, cases_dir / str(i))

        def finish(case, folder):
            result = run_case(case, folder, converter, args.timeout, args.memory_gb * 2**30, glb_store, validated)
            if result["outcome"] in FAILURES:
                result["kept"] = str(keep_failure(case, result, folder, failures))
            shutil.rmtree(folder, ignore_errors=True)
            return result

        queue = iter(indices)
        running = {submit(i) for i in [next(queue) for _ in range(min(len(indices), args.workers * 2))]}
        while running:
            done, running = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                result = future.result()
                (pending if result["glbs"] else results).append(result)
                nxt = next(queue, None)
                if nxt is not None:
                    running.add(submit(nxt))
            if sum(len(r["glbs"]) for r in pending) >= 200 or (not running and pending):
                settle(pending, results, validated, glb_store, make, cases_dir, failures)
                pending = []
                if log:
                    flush_log(log, results)
            if len(results) // 500 > reported:
                reported = len(results) // 500
                print(f"{len(results)} cases, {time.monotonic() - started:.0f} s", file=sys.stderr, flush=True)
    if log:
        flush_log(log, results)
    failed = print_table(results, time.monotonic() - started)
    for r in sorted(results, key=lambda r: r["index"]):
        if r["outcome"] in FAILURES:
            print(f"failed {r['index']} {r['kind']}: {r['outcome']} {r['detail']}  -> {r.get('kept', '')}")
    if failed:
        print(f"replay: python3 {Path(__file__)} --replay {failures}/<case> --converter {converter}")
    return 1 if failed else 0


def settle(pending, results, validated, glb_store, make, cases_dir, failures):
    """Validates the GLBs of cases that converted, and fails the cases whose GLBs are invalid."""
    digests = sorted({d for r in pending for d in r["glbs"]} - set(validated))
    validated.update(validate_glbs([str(glb_store / f"{d}.glb") for d in digests]))
    for d in digests:
        (glb_store / f"{d}.glb").unlink(missing_ok=True)
    for r in pending:
        bad = [validated[d] for d in r["glbs"] if validated[d]]
        if bad:
            r["outcome"], r["detail"] = "package", f"GLB invalid: {bad[0]}"
            r["kept"] = str(keep_failure(make(r["index"]), r, cases_dir / str(r["index"]), failures))
        results.append(r)


def flush_log(log, results):
    for r in results[flush_log.written:]:
        log.write(json.dumps({k: v for k, v in r.items() if k != "glbs"}) + "\n")
    flush_log.written = len(results)
    log.flush()


flush_log.written = 0

if __name__ == "__main__":
    sys.exit(main())
