"""The arithmetic of the benchmark, apart from the runs: medians of rounds, the split of a
conversion into import and export at its first "building" progress line, the longest silence
between progress lines, and the exponent of a time's growth with the size of the model."""
import json
import math
import os
import re
import statistics

# A host may see no progress line for this long, or for this share of the whole run if longer.
GAP_FLOOR_S = 1.5
GAP_SHARE = 0.08


def median(values):
    return statistics.median(list(values))


def stage_times(err):
    """The converter's KESTRO_TIMING lines, "timing: <stage> <seconds> s", as a dict."""
    times = {}
    for line in err.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0] == "timing:" and parts[3] == "s":
            times[parts[1]] = float(parts[2])
    return times


def progress_label(line):
    """"building 31" for a progress line, "body" or "component" for the lines that tell a finished
    body or a component (they carry whole tree nodes), or the line itself when it is none of them."""
    try:
        record = json.loads(line)
        if "stage" not in record and len(record) == 1:
            return next(iter(record))
        return f"{record['stage']} {record['percent']}"
    except (ValueError, KeyError, TypeError):
        return line.strip()


def longest_gap(lines, end):
    """The longest silence a host reading the progress lines saw: lines holds (seconds since the
    start, text) in arrival order, end the seconds at exit; the start and the exit count as
    events. Returns (seconds, "<before> → <after>")."""
    events = [(0.0, "start")] + [(t, progress_label(text)) for t, text in lines] + [(end, "exit")]
    gap, where = 0.0, ""
    for (t0, a), (t1, b) in zip(events, events[1:]):
        if t1 - t0 > gap:
            gap, where = t1 - t0, f"{a} → {b}"
    return gap, where


def gap_limit(run_seconds):
    return max(GAP_FLOOR_S, GAP_SHARE * run_seconds)


def import_end(lines):
    """Seconds at the first "building" progress line (the import is over), or None."""
    for t, text in lines:
        if progress_label(text).startswith("building "):
            return t
    return None


def fit_exponent(points):
    """The slope of the least-squares line through (log n, log seconds) for (n, seconds) pairs:
    1 for time proportional to n, 2 for its square. None for fewer than two sizes."""
    xs = [math.log(n) for n, _ in points]
    ys = [math.log(t) for _, t in points]
    if len(set(xs)) < 2:
        return None
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return (sum((x - mx) * (y - my) for x, y in zip(xs, ys)) /
            sum((x - mx) ** 2 for x in xs))


def series_of(path):
    """("one-part", 30000) for ".../one-part-30000.step": a growth series and its size."""
    m = re.fullmatch(r"(.+)-(\d+)\.(step|stp)", os.path.basename(path))
    return (m.group(1), int(m.group(2))) if m else (os.path.basename(path), None)


def cpu_seconds_of(pid):
    """User plus system seconds of a running process and all its threads so far (Linux)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
