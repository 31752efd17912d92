#!/usr/bin/env python3
"""Runs the converter, the import alone and the kernel's glTF path (DRAW in batch mode) on each
model, alternately for a number of rounds, and prints Markdown tables of medians: wall time, CPU
time (user + system) and peak resident memory of each child process as getrusage reports them,
the ratios, and the converter's own stage breakdown (its KESTRO_TIMING lines)."""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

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


def run(command, env=None):
    """Wall seconds, CPU seconds, peak RSS in MB, standard error text and exit status."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, env=env)
    err = child.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    cpu = usage.ru_utime + usage.ru_stime
    return wall, cpu, usage.ru_maxrss / 1024.0, err, child.returncode


def stage_times(err):
    times = {}
    for line in err.splitlines():
        if line.startswith("timing: "):
            _, name, seconds, _ = line.split()
            times[name] = float(seconds)
    return times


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
    ap.add_argument("models", nargs="+")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="kestro-bench-")
    env = dict(os.environ, KESTRO_TIMING="1")
    results = {m: {"convert": [], "import": [], "kernel": [], "stages": []} for m in args.models}
    load_before = os.getloadavg()
    try:
        for _ in range(args.rounds):
            for model in args.models:
                out = os.path.join(work, "package")
                shutil.rmtree(out, ignore_errors=True)
                wall, cpu, rss, err, status = run([args.converter, model, out], env)
                if status != 0:
                    raise SystemExit(f"converter failed on {model} ({status}): {err.strip()}")
                results[model]["convert"].append((wall, cpu, rss))
                results[model]["stages"].append(stage_times(err))

                wall, cpu, rss, err, status = run([args.import_only, model])
                if status != 0:
                    raise SystemExit(f"import failed on {model} ({status})")
                results[model]["import"].append((wall, cpu, rss))

                glb = os.path.join(work, "kernel.glb")
                if os.path.exists(glb):
                    os.remove(glb)
                script = os.path.join(work, "kernel.tcl")
                with open(script, "w") as f:
                    f.write(DRAW_SCRIPT.format(
                        model=os.path.abspath(model), out=glb, mesh=MESH[args.kernel_deflection],
                        names="param read.stepcaf.subshapes.name 1" if args.kernel_subshape_names else ""))
                wall, cpu, rss, err, status = run([args.draw, "-b", "-f", script])
                if not os.path.exists(glb):
                    raise SystemExit(f"the kernel's glTF path wrote nothing for {model}: {err.strip()}")
                results[model]["kernel"].append((wall, cpu, rss))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    names = ", sub-shape names" if args.kernel_subshape_names else ""
    print(f"{os.cpu_count()} CPUs, {args.rounds} rounds, kernel deflection {args.kernel_deflection}{names}; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    print()
    print("| model | MB | converter wall / CPU s / RSS MB | import | kernel glTF path "
          "| conv/import wall | conv/kernel wall | conv/import RSS |")
    print("|---|---:|---|---|---|---:|---:|---:|")
    med = statistics.median
    for model in args.models:
        r = results[model]
        cells = []
        for tool in ("convert", "import", "kernel"):
            runs = r[tool]
            cells.append(f"{med(x[0] for x in runs):.2f} / {med(x[1] for x in runs):.2f} / "
                         f"{med(x[2] for x in runs):.0f}")
        pairs = list(zip(r["convert"], r["import"], r["kernel"]))
        ratio_import = med(c[0] / i[0] for c, i, _ in pairs)
        ratio_kernel = med(c[0] / k[0] for c, _, k in pairs)
        ratio_rss = med(c[2] / i[2] for c, i, _ in pairs)
        size = os.path.getsize(model) / 1e6
        print(f"| {os.path.basename(model)} | {size:.1f} | {' | '.join(cells)} | "
              f"{ratio_import:.2f} | {ratio_kernel:.2f} | {ratio_rss:.2f} |")
    print()
    names = []
    for model in args.models:
        for stages in results[model]["stages"]:
            names += [n for n in stages if n not in names]
    print("Converter stages, median seconds (stages on several threads add up every thread's time):")
    print()
    print("| model | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    for model in args.models:
        stages = results[model]["stages"]
        cells = [f"{med(s.get(n, 0.0) for s in stages):.2f}" for n in names]
        print(f"| {os.path.basename(model)} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
