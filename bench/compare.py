#!/usr/bin/env python3
"""Runs the converter, the import alone and the kernel's glTF path (DRAW in batch mode) on each
model, alternately for a number of rounds, and prints Markdown tables of medians: wall time, CPU
time (user + system) and peak resident memory of each child process as getrusage reports them,
the ratios, the longest silence between the converter's progress lines, and the converter's own
stage breakdown (its KESTRO_TIMING lines).
With --growth: the converter and the kernel's path on series of models named <series>-<N>.step,
and the exponent of each series' growth. With --cores: the converter alone, pinned to 1, 2, 4 and
8 CPUs, its import and export times and the export's speed-up."""
import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from measures import (cpu_seconds_of, fit_exponent, gap_limit, import_end, longest_gap, median,
                      series_of, stage_times)

DRAW_SCRIPT = """pload XDE MODELING
{names}
ReadStep D {{{model}}}
XGetOneShape s D
{mesh}
WriteGltf D {{{out}}}
exit
"""

# The converter meshes each body to a thousandth of its own diagonal. In one command the kernel's
# path can mesh the whole model to a thousandth of the model's diagonal (the same as the converter
# on a single body, coarser on assemblies) or each edge and face to a thousandth of its own size
# (close to the converter on assemblies, finer on single bodies).
MESH = {
    "absolute": """foreach {x0 y0 z0 x1 y1 z1} [bounding s] break
set d [expr {0.001 * sqrt(($x1 - $x0) ** 2 + ($y1 - $y0) ** 2 + ($z1 - $z0) ** 2)}]
if {$d < 0.005} { set d 0.005 }
incmesh s $d -a 17.19 -parallel""",
    "relative": "incmesh s 0.001 -a 17.19 -relative -parallel",
}

loads = []
# Each child is stopped past these: a model that takes the machine's memory takes the other
# processes' too.
limits = {"gb": 6.0, "s": 900.0}


def watch(child, start):
    """Kills the child (through a handle that cannot reach a later process of the same id) when
    its resident memory or its time passes the limits; the returned dict then says which."""
    pidfd = os.pidfd_open(child.pid)
    done = threading.Event()
    stopped = {}

    def check():
        while not done.wait(0.25):
            if resident_gb(child.pid) > limits["gb"]:
                stopped["why"] = f"stopped: over {limits['gb']:g} GB"
            elif time.monotonic() - start > limits["s"]:
                stopped["why"] = f"stopped: over {limits['s']:g} s"
            else:
                continue
            try:
                signal.pidfd_send_signal(pidfd, signal.SIGKILL)
            except ProcessLookupError:
                pass
            return

    thread = threading.Thread(target=check, daemon=True)
    thread.start()
    return stopped, done, thread, pidfd


def resident_gb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for text in f:
                if text.startswith("VmRSS:"):
                    return int(text.split()[1]) / 2 ** 20
    except OSError:
        pass
    return 0.0


def finish(child, start, watcher, err_of):
    err = err_of()
    _, status, usage = os.wait4(child.pid, 0)
    stopped, done, thread, pidfd = watcher
    done.set()
    thread.join()
    os.close(pidfd)
    r = {"wall": time.monotonic() - start, "cpu": usage.ru_utime + usage.ru_stime,
         "rss": usage.ru_maxrss / 1024.0, "err": err,
         "status": os.waitstatus_to_exitcode(status)}
    if stopped:
        r["note"] = f"{stopped['why']} after {r['wall']:.0f} s"
    elif r["status"] != 0:
        r["note"] = f"failed with status {r['status']}"
    return r


def run(command):
    """Wall seconds, CPU seconds, peak RSS in MB, standard error text and exit status, and a
    note when the run was stopped or failed."""
    loads.append(os.getloadavg()[0])
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL)
    return finish(child, start, watch(child, start),
                  lambda: child.stderr.read().decode(errors="replace"))


def run_converter(command, env):
    """As run, with the progress lines and the time they arrived, and the wall and CPU seconds
    spent up to the first "building" line: the import."""
    loads.append(os.getloadavg()[0])
    with tempfile.TemporaryFile() as err_file:
        start = time.monotonic()
        child = subprocess.Popen(command + ["--progress-json"], stdout=subprocess.PIPE,
                                 stderr=err_file, stdin=subprocess.DEVNULL, env=env)
        watcher = watch(child, start)
        lines, import_cpu = [], None
        for raw in child.stdout:
            lines.append((time.monotonic() - start, raw.decode(errors="replace")))
            if import_cpu is None and import_end(lines[-1:]) is not None:
                try:
                    import_cpu = cpu_seconds_of(child.pid)
                except OSError:
                    pass
        child.stdout.close()

        def err_of():
            err_file.seek(0)
            return err_file.read().decode(errors="replace")
        r = finish(child, start, watcher, err_of)
    r["lines"] = lines
    r["stages"] = stage_times(r["err"])
    r["import_wall"] = import_end(lines)
    r["import_cpu"] = import_cpu
    if r["import_wall"] is not None:
        if import_cpu is None:
            # The process ended before its CPU time could be read: it did little but import.
            r["import_cpu"] = import_cpu = r["cpu"]
        r["export_wall"] = r["wall"] - r["import_wall"]
        r["export_cpu"] = r["cpu"] - import_cpu
    r["gap"], r["gap_where"] = longest_gap(lines, r["wall"])
    return r


def run_kernel(args, model, work):
    glb = os.path.join(work, "kernel.glb")
    if os.path.exists(glb):
        os.remove(glb)
    script = os.path.join(work, "kernel.tcl")
    with open(script, "w") as f:
        f.write(DRAW_SCRIPT.format(
            model=os.path.abspath(model), out=glb, mesh=MESH[args.kernel_deflection],
            names="param read.stepcaf.subshapes.name 1" if args.kernel_subshape_names else ""))
    r = run([args.draw, "-b", "-f", script])
    if "note" not in r and not os.path.exists(glb):
        r["note"] = "wrote no glTF file"
    return r


def convert(args, model, work, env, cpus=None):
    out = os.path.join(work, "package")
    shutil.rmtree(out, ignore_errors=True)
    pin = ["taskset", "-c", f"0-{cpus - 1}"] if cpus else []
    return run_converter(pin + [args.converter, model, out], env)


def ok(runs):
    return bool(runs) and all("note" not in r for r in runs)


def note(runs):
    """What went wrong in the first run that was stopped or failed, with its peak memory."""
    bad = next(r for r in runs if "note" in r)
    return f"{bad['note']}, {bad['rss']:.0f} MB"


def triple(runs):
    """"wall / CPU s / RSS MB" medians of a list of runs."""
    if not ok(runs):
        return note(runs)
    return (f"{median(r['wall'] for r in runs):.2f} / {median(r['cpu'] for r in runs):.2f} / "
            f"{median(r['rss'] for r in runs):.0f}")


def ratio(pairs, key):
    """The median of the per-round ratios of key, blank unless every run of both completed."""
    if not pairs or not ok([a for a, _ in pairs]) or not ok([b for _, b in pairs]):
        return ""
    return f"{median(a[key] / b[key] for a, b in pairs):.2f}"


def size_mb(model):
    return os.path.getsize(model) / 1e6


def name(model):
    return os.path.basename(model)


def print_header(args, load_before, mode):
    names = ", sub-shape names" if args.kernel_subshape_names else ""
    load_after = os.getloadavg()
    print(f"{mode}: {os.cpu_count()} CPUs, {args.rounds} rounds, kernel deflection "
          f"{args.kernel_deflection}{names}; load average {load_before[0]:.1f} before, "
          f"{load_after[0]:.1f} after, {min(loads):.1f} to {max(loads):.1f} at the runs' starts")
    print()


def print_main_table(models, results):
    print("| model | MB | converter wall / CPU s / RSS MB | import | kernel glTF path "
          "| conv/import wall | conv/kernel wall | conv/kernel CPU | conv/kernel RSS "
          "| conv/import RSS |")
    print("|---|---:|---|---|---|---:|---:|---:|---:|---:|")
    for model in models:
        r = results[model]
        pairs = list(zip(r["convert"], r["import"], r["kernel"]))
        ratios = [ratio(pairs_of, key) for key, pairs_of in (("wall", [(c, i) for c, i, _ in pairs]),
                                        ("wall", [(c, k) for c, _, k in pairs]),
                                        ("cpu", [(c, k) for c, _, k in pairs]),
                                        ("rss", [(c, k) for c, _, k in pairs]),
                                        ("rss", [(c, i) for c, i, _ in pairs]))]
        cells = [triple(r[tool]) for tool in ("convert", "import", "kernel")]
        print(f"| {name(model)} | {size_mb(model):.1f} | {' | '.join(cells)} | "
              f"{' | '.join(ratios)} |")
    print()


def print_progress_table(rows):
    """rows: (label, the converter's runs)."""
    print("Longest time without a progress line (start and exit count as lines), against "
          "max(1.5 s, 8 % of the run); the worst round:")
    print()
    print("| model | run s | RSS MB | longest gap s | between | limit s | meets |")
    print("|---|---:|---:|---:|---|---:|---|")
    for label, runs in rows:
        if not ok(runs):
            print(f"| {label} | | | | {note(runs)} | | |")
            continue
        worst = max(runs, key=lambda r: r["gap"] / gap_limit(r["wall"]))
        meets = all(r["gap"] <= gap_limit(r["wall"]) for r in runs)
        print(f"| {label} | {worst['wall']:.2f} | {worst['rss']:.0f} | {worst['gap']:.2f} | "
              f"{worst['gap_where']} | {gap_limit(worst['wall']):.2f} | "
              f"{'yes' if meets else 'no'} |")
    print()


def print_stage_table(rows):
    """rows: (label, the converter's runs)."""
    names = []
    for _, runs in rows:
        for r in runs:
            names += [n for n in r["stages"] if n not in names]
    print("Converter stages, median seconds (stages on several threads add up every thread's "
          "time):")
    print()
    print("| model | RSS MB | " + " | ".join(names) + " |")
    print("|---|---:|" + "---:|" * len(names))
    for label, runs in rows:
        if not ok(runs):
            continue
        cells = [f"{median(r['stages'].get(n, 0.0) for r in runs):.2f}" for n in names]
        print(f"| {label} | {median(r['rss'] for r in runs):.0f} | " + " | ".join(cells) + " |")
    print()


def split(runs, part):
    """"wall / CPU" medians of the import or export part of the converter's runs."""
    if not ok(runs):
        return ""
    return (f"{median(r[part + '_wall'] for r in runs):.2f} / "
            f"{median(r[part + '_cpu'] for r in runs):.2f}")


def print_growth_table(models, results):
    print("| model | N | MB | converter wall / CPU s / RSS MB | import wall / CPU | "
          "export wall / CPU | kernel glTF path | conv/kernel wall | exponent to here |")
    print("|---|---:|---:|---|---|---|---|---:|---:|")
    previous = {}
    series = {}
    for model in models:
        r = results[model]
        key, n = series_of(model)
        local = ""
        if ok(r["convert"]):
            wall = median(x["wall"] for x in r["convert"])
            series.setdefault(key, []).append((n, r["convert"]))
            if key in previous:
                local = f"{fit_exponent([previous[key], (n, wall)]):.2f}"
            previous[key] = (n, wall)
        kernel = triple(r["kernel"]) if r["kernel"] else "not run"
        print(f"| {name(model)} | {n:,} | {size_mb(model):.1f} | {triple(r['convert'])} | "
              f"{split(r['convert'], 'import')} | {split(r['convert'], 'export')} | {kernel} | "
              f"{ratio(list(zip(r['convert'], r['kernel'])), 'wall')} | {local} |")
    print()
    print("Exponents of growth, least-squares slope of log(seconds) against log(N) "
          "(1 = linear), over the whole series and without its largest model:")
    print()
    print("| series | N | wall | CPU | import wall | export wall |")
    print("|---|---|---:|---:|---:|---:|")
    for key, points in series.items():
        spans = [points, points[:-1]] if len(points) > 3 else [points]
        for span in spans:
            cells = []
            for field in ("wall", "cpu", "import_wall", "export_wall"):
                e = fit_exponent([(n, median(r[field] for r in runs)) for n, runs in span])
                cells.append("" if e is None else f"{e:.2f}")
            print(f"| {key} | {span[0][0]:,} to {span[-1][0]:,} | " + " | ".join(cells) + " |")
    print()


def print_cores_table(models, cores, results):
    print("Export = everything after the import (from the first \"building\" progress line to "
          "the exit); speed-ups of median wall times against the fewest CPUs:")
    print()
    print("| model | CPUs | wall / CPU s / RSS MB | import wall / CPU | export wall / CPU | "
          "export speed-up | whole speed-up |")
    print("|---|---:|---|---|---|---:|---:|")
    for model in models:
        base = results[model][cores[0]]
        for k in cores:
            runs = results[model][k]
            speedups = ["", ""]
            if ok(base) and ok(runs):
                speedups = [f"{median(r[f] for r in base) / median(r[f] for r in runs):.2f}"
                            for f in ("export_wall", "wall")]
            print(f"| {name(model)} | {k} | {triple(runs)} | {split(runs, 'import')} | "
                  f"{split(runs, 'export')} | {' | '.join(speedups)} |")
    print()


def main_mode(args, work, env):
    results = {m: {"convert": [], "import": [], "kernel": []} for m in args.models}
    for _ in range(args.rounds):
        for model in args.models:
            results[model]["convert"].append(convert(args, model, work, env))
            results[model]["import"].append(run([args.import_only, model]))
            results[model]["kernel"].append(run_kernel(args, model, work))
    return results


def growth_mode(args, work, env):
    results = {m: {"convert": [], "kernel": []} for m in args.models}
    for _ in range(args.rounds):
        for model in args.models:
            results[model]["convert"].append(convert(args, model, work, env))
            if size_mb(model) <= args.kernel_up_to_mb:
                results[model]["kernel"].append(run_kernel(args, model, work))
    return results


def cores_mode(args, work, env):
    results = {m: {k: [] for k in args.cores} for m in args.models}
    for _ in range(args.rounds):
        for model in args.models:
            for k in args.cores:
                results[model][k].append(convert(args, model, work, env, k))
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--converter", required=True)
    ap.add_argument("--import-only", required=True)
    ap.add_argument("--draw", default="occt-draw")
    ap.add_argument("--kernel-deflection", choices=sorted(MESH), default="absolute")
    # The converter reads sub-shape names, which makes the kernel's transfer several times slower
    # on models of many instances; the kernel's path can be asked to read them too.
    ap.add_argument("--kernel-subshape-names", action="store_true")
    ap.add_argument("--growth", action="store_true")
    ap.add_argument("--kernel-up-to-mb", type=float, default=30,
                    help="with --growth, the largest model the kernel's path runs on")
    ap.add_argument("--cores", type=lambda s: [int(k) for k in s.split(",")])
    ap.add_argument("--limit-gb", type=float, default=limits["gb"],
                    help="stop a run whose resident memory passes this")
    ap.add_argument("--limit-s", type=float, default=limits["s"],
                    help="stop a run that takes longer than this")
    ap.add_argument("models", nargs="+")
    args = ap.parse_args()
    limits.update(gb=args.limit_gb, s=args.limit_s)

    work = tempfile.mkdtemp(prefix="kestro-bench-")
    env = dict(os.environ, KESTRO_TIMING="1")
    load_before = os.getloadavg()
    try:
        if args.cores:
            results = cores_mode(args, work, env)
        elif args.growth:
            results = growth_mode(args, work, env)
        else:
            results = main_mode(args, work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.cores:
        print_header(args, load_before, "Cores")
        print_cores_table(args.models, args.cores, results)
        rows = [(f"{name(m)} on {k}", results[m][k]) for m in args.models for k in args.cores]
    else:
        print_header(args, load_before, "Growth" if args.growth else "Models")
        if args.growth:
            print_growth_table(args.models, results)
        else:
            print_main_table(args.models, results)
        rows = [(name(m), results[m]["convert"]) for m in args.models]
    print_progress_table(rows)
    print_stage_table(rows)


if __name__ == "__main__":
    main()
