#!/usr/bin/env bash
# The Windows converter under wine on one CPU and on all CPUs, beside the native converter, on the
# same inputs, alternately, and a table of medians (wall and user CPU seconds) with the load
# average before and after. Expects a build (bash tools/setup.sh) with the Windows folder.
#   bash bench/wine-cores.sh [--rounds N] [model.step...]
# Without models: samtec-fmc-large and toroid-bspline-large from ../shared/models and the
# 1,000-placement assembly of the benchmark inputs.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3
if [ "${1:-}" = --rounds ]; then
  rounds=$2
  shift 2
fi
native=build/converter/kestro-convert
windows=build/windows-folder/kestro/kestro-convert.exe
[ -x "$native" ] && [ -f "$windows" ] || { echo "build first: bash tools/setup.sh" >&2; exit 2; }

models=("$@")
if [ ${#models[@]} -eq 0 ]; then
  for m in ../shared/models/samtec-fmc-large.step ../shared/models/toroid-bspline-large.step \
           build/bench-inputs/repeated-1000.step; do
    if [ -f "$m" ]; then models+=("$m"); else echo "$m is absent: not measured" >&2; fi
  done
fi

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
# Wine keeps its server running between runs, as on a desktop: no run pays for starting it.
wineserver -p

cpus=$(nproc)
first_cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')

# Prints "wall user" seconds of one run of the command line.
measure() {
  rm -rf "$work/out"
  /usr/bin/time -f '%e %U' -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  cat "$work/time"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $cpus CPUs, $rounds rounds"
declare -A walls users
for ((r = 1; r <= rounds; ++r)); do
  for m in "${models[@]}"; do
    winpath="Z:$(realpath "$m" | tr / '\\')"
    winout="Z:$(realpath "$work" | tr / '\\')\\out"
    for mode in native wine-1 wine-all; do
      case $mode in
        native) t=$(measure "$native" "$m" "$work/out") ;;
        wine-1) t=$(measure taskset -c "$first_cpu" wine "$windows" "$winpath" "$winout") ;;
        wine-all) t=$(measure wine "$windows" "$winpath" "$winout") ;;
      esac
      key="$(basename "$m")|$mode"
      walls[$key]+="${t% *} "
      users[$key]+="${t#* } "
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
printf '\n%-28s %16s %16s %16s\n' "model (wall s / user s)" native "wine 1 CPU" "wine $cpus CPUs"
for m in "${models[@]}"; do
  printf '%-28s' "$(basename "$m")"
  for mode in native wine-1 wine-all; do
    key="$(basename "$m")|$mode"
    printf ' %7s / %6s' "$(echo "${walls[$key]}" | median)" "$(echo "${users[$key]}" | median)"
  done
  echo
done
