#!/usr/bin/env python3
"""How long the progress bar stands still: runs the converter with --progress-json on each model,
time-stamps every line as it arrives and prints, per model, the run time, the longest silence
(from the start to the first line, between two lines, or from the last line to the exit), the
percents on either side of it, and whether it stays within max(1.5 s, 8 % of the run).

  python3 bench/progress-gaps.py [--converter PATH] [--rounds N] [--lines] [model.step...]

Without models: a 10,000-placement board, 1,000 placements of four real parts and 300 distinct
parts made by the fixture program, and every shared model over 1 MB.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

from measures import gap_limit, longest_gap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.join(os.path.dirname(ROOT), "shared", "models")


def default_models(fixtures, folder):
    made = [
        (["--board", "board-10000.step", "10000"], "board-10000.step"),
        (["--repeated", "1000", "repeated-1000.step",
          os.path.join(SHARED, "hall-endstop-pcb.step"),
          os.path.join(SHARED, "qfn76-79-solids.step")], "repeated-1000.step"),
        (["--distinct", "300", "distinct-300.step"], "distinct-300.step"),
    ]
    models = []
    for args, name in made:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            if "--repeated" in args and not os.path.isdir(SHARED):
                continue
            args = [os.path.join(folder, a) if a == name else a for a in args]
            subprocess.run([fixtures] + args, check=True, stdout=subprocess.DEVNULL)
        models.append(path)
    if os.path.isdir(SHARED):
        for name in sorted(os.listdir(SHARED)):
            path = os.path.join(SHARED, name)
            if name.lower().endswith((".step", ".stp")) and os.path.getsize(path) > 1 << 20:
                models.append(path)
    else:
        print(f"{SHARED} is absent: only the generated models are measured", file=sys.stderr)
    return models


def run_once(converter, model, out):
    """Returns (seconds, cpu seconds, [(time, line)], status)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    child = subprocess.Popen([converter, model, out, "--progress-json"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    lines = []
    for raw in child.stdout:
        lines.append((time.monotonic() - start, raw.decode().rstrip("\n")))
    status = child.wait()
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, cpu, lines, status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--converter", default=os.path.join(ROOT, "build/converter/kestro-convert"))
    parser.add_argument("--fixtures", default=os.path.join(ROOT, "build/fixtures/make-fixtures"))
    parser.add_argument("--inputs", default=os.path.join(ROOT, "build/bench-inputs"))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--lines", action="store_true", help="print every line with its time")
    parser.add_argument("models", nargs="*")
    a = parser.parse_args()
    os.makedirs(a.inputs, exist_ok=True)
    models = a.models or default_models(a.fixtures, a.inputs)

    print(f"load {open('/proc/loadavg').read().split()[0:3]}")
    print(f"{'model':34} {'MB':>6} {'run s':>7} {'cpu s':>7} {'lines':>5} {'gap s':>6} "
          f"{'between':>28} {'limit':>6}  ok")
    failed = 0
    for model in models:
        for _ in range(a.rounds):
            with tempfile.TemporaryDirectory() as out:
                seconds, cpu, lines, status = run_once(a.converter, model, os.path.join(out, "p"))
            gap, between = longest_gap(lines, seconds)
            limit = gap_limit(seconds)
            ok = gap <= limit and status == 0
            failed += not ok
            print(f"{os.path.basename(model)[:34]:34} {os.path.getsize(model) / 1e6:6.1f} "
                  f"{seconds:7.2f} {cpu:7.2f} {len(lines):5} {gap:6.2f} {between:>28} {limit:6.2f}  "
                  f"{'yes' if ok else 'NO'}{'' if status == 0 else f' (status {status})'}")
            if a.lines:
                for t, line in lines:
                    print(f"    {t:7.2f} {line}")
            sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
