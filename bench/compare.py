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
import subprocess
import tempfile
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


def finish(child, start, err):
    _, status, usage = os.wait4(child.pid, 0)
    return {"wall": time.monotonic() - start, "cpu": usage.ru_utime + usage.ru_stime,
            "rss": usage.ru_maxrss / 1024.0, "err": err,
            "status": os.waitstatus_to_exitcode(status)}


def run(command):
    """Wall seconds, CPU seconds, peak RSS in MB, standard error text and exit status."""
    loads.append(os.getloadavg()[0])
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL)
    return finish(child, start, child.stderr.read().decode(errors="replace"))


def run_converter(command, env):
    """As run, with the progress lines and the time they arrived, and the wall and CPU seconds
    spent up to the first "building" line: the import."""
    loads.append(os.getloadavg()[0])
    with tempfile.TemporaryFile() as err_file:
        start = time.monotonic()
        child = subprocess.Popen(command + ["--progress-json"], stdout=subprocess.PIPE,
                                 stderr=err_file, stdin=subprocess.DEVNULL, env=env)
        lines, import_cpu = [], None
        for raw in child.stdout:
            lines.append((time.monotonic() - start, raw.decode(errors="replace")))
            if import_cpu is None and import_end(lines[-1:]) is not None:
                import_cpu = cpu_seconds_of(child.pid)
        err_file.seek(0)
        r = finish(child, start, err_file.read().decode(errors="replace"))
    r["lines"] = lines
    r["stages"] = stage_times(r["err"])
    r["import_wall"] = import_end(lines)
    r["import_cpu"] = import_cpu
    if r["import_wall"] is not None:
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
    if not os.path.exists(glb):
        raise SystemExit(f"the kernel's glTF path wrote nothing for {model}: {r['err'].strip()}")
    return r


def convert(args, model, work, env, cpus=None):
    out = os.path.join(work, "package")
    shutil.rmtree(out, ignore_errors=True)
    pin = ["taskset", "-c", f"0-{cpus - 1}"] if cpus else []
    r = run_converter(pin + [args.converter, model, out], env)
    if r["status"] != 0:
        raise SystemExit(f"converter failed on {model} ({r['status']}): {r['err'].strip()}")
    return r


def triple(runs):
    """"wall / CPU s / RSS MB" medians of a list of runs."""
    return (f"{median(r['wall'] for r in runs):.2f} / {median(r['cpu'] for r in runs):.2f} / "
            f"{median(r['rss'] for r in runs):.0f}")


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
        ratios = [f"{median(c[key] / other[key] for c, other in pairs_of):.2f}"
                  for key, pairs_of in (("wall", [(c, i) for c, i, _ in pairs]),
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
        cells = [f"{median(r['stages'].get(n, 0.0) for r in runs):.2f}" for n in names]
        print(f"| {label} | {median(r['rss'] for r in runs):.0f} | " + " | ".join(cells) + " |")
    print()


def split(runs, part):
    """"wall / CPU" medians of the import or export part of the converter's runs."""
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
        wall = median(x["wall"] for x in r["convert"])
        series.setdefault(key, []).append((n, r["convert"]))
        local = ""
        if key in previous:
            local = f"{fit_exponent([previous[key], (n, wall)]):.2f}"
        previous[key] = (n, wall)
        kernel = triple(r["kernel"]) if r["kernel"] else "not run"
        ratio = (f"{median(c['wall'] / k['wall'] for c, k in zip(r['convert'], r['kernel'])):.2f}"
                 if r["kernel"] else "")
        print(f"| {name(model)} | {n:,} | {size_mb(model):.1f} | {triple(r['convert'])} | "
              f"{split(r['convert'], 'import')} | {split(r['convert'], 'export')} | {kernel} | "
              f"{ratio} | {local} |")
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
        base_export = median(r["export_wall"] for r in base)
        base_wall = median(r["wall"] for r in base)
        for k in cores:
            runs = results[model][k]
            export = median(r["export_wall"] for r in runs)
            wall = median(r["wall"] for r in runs)
            print(f"| {name(model)} | {k} | {triple(runs)} | {split(runs, 'import')} | "
                  f"{split(runs, 'export')} | {base_export / export:.2f} | "
                  f"{base_wall / wall:.2f} |")
    print()


def main_mode(args, work, env):
    results = {m: {"convert": [], "import": [], "kernel": []} for m in args.models}
    for _ in range(args.rounds):
        for model in args.models:
            results[model]["convert"].append(convert(args, model, work, env))
            r = run([args.import_only, model])
            if r["status"] != 0:
                raise SystemExit(f"import failed on {model} ({r['status']})")
            results[model]["import"].append(r)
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
    ap.add_argument("models", nargs="+")
    args = ap.parse_args()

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
