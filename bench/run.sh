#!/usr/bin/env bash
# The conversion benchmark: installs what it needs, builds, makes the large inputs with the
# fixture program, then runs the converter, the import alone and the kernel's own glTF path
# (DRAW in batch mode) on every input, alternately, and prints tables of medians.
#   bash bench/run.sh [--rounds N] [--kernel-deflection absolute|relative] [--kernel-subshape-names]
#                     [--growth | --growth-100k [--kernel-up-to-mb M] | --cores]
#                     [--limit-gb G] [--limit-s S] [model.step...]
# Without models: the generated inputs and every file over 1 MB in ../shared/models; with --growth
# the series of one part placed 1,000 to 30,000 times (to 100,000 with --growth-100k) and of 100 to
# 10,000 distinct parts; with --cores, 300 distinct parts and samtec-fmc-large on 1, 2, 4 and 8 CPUs.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for p in occt-draw libocct-draw-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=900 \
    --no-install-recommends "${missing[@]}"
fi
bash tools/setup.sh >/dev/null

options=()
mode=models
placements=(1000 3000 10000 30000)
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --kernel-subshape-names) options+=("$1"); shift ;;
    --growth) mode=growth; options+=(--growth); shift ;;
    --growth-100k) mode=growth; placements+=(100000); options+=(--growth); shift ;;
    --cores) mode=cores; options+=(--cores 1,2,4,8); shift ;;
    *) options+=("$1" "$2"); shift 2 ;;
  esac
done

inputs=build/bench-inputs
shared=../shared/models
mkdir -p "$inputs"
# One generated part placed n times, the distinct solids of four shared models (105 parts) placed
# n times, n distinct generated parts, the board of n placements.
one_part() {
  [ -s "$inputs/one-part-$1.step" ] ||
    build/fixtures/make-fixtures --repeated "$1" "$inputs/one-part-$1.step" >/dev/null
  models+=("$inputs/one-part-$1.step")
}
repeated() {
  local parts=("$shared/hall-endstop-pcb.step" "$shared/qfn76-79-solids.step"
               "$shared/latin1-name-inductor.step" "$shared/transformer-15-solids.step")
  if [ ! -d "$shared" ]; then
    echo "$shared is absent: repeated-$1.step is not measured" >&2
    return
  fi
  [ -s "$inputs/repeated-$1.step" ] ||
    build/fixtures/make-fixtures --repeated "$1" "$inputs/repeated-$1.step" "${parts[@]}" >/dev/null
  models+=("$inputs/repeated-$1.step")
}
distinct() {
  [ -s "$inputs/distinct-$1.step" ] ||
    build/fixtures/make-fixtures --distinct "$1" "$inputs/distinct-$1.step" >/dev/null
  models+=("$inputs/distinct-$1.step")
}
board() {
  [ -s "$inputs/board-$1.step" ] ||
    build/fixtures/make-fixtures --board "$inputs/board-$1.step" "$1" >/dev/null
  models+=("$inputs/board-$1.step")
}

models=("$@")
if [ ${#models[@]} -eq 0 ]; then
  case "$mode" in
    growth)
      for n in "${placements[@]}"; do one_part "$n"; done
      for n in 100 300 1000 3000 10000; do distinct "$n"; done ;;
    cores)
      distinct 300
      if [ -s "$shared/samtec-fmc-large.step" ]; then
        models+=("$shared/samtec-fmc-large.step")
      else
        echo "$shared/samtec-fmc-large.step is absent: only distinct-300.step is measured" >&2
      fi ;;
    models)
      repeated 1000
      repeated 10000
      board 10000
      distinct 300
      if [ -d "$shared" ]; then
        while IFS= read -r f; do models+=("$f"); done < <(find "$shared" -maxdepth 1 -size +1M -type f \( -name '*.step' -o -name '*.stp' \) | sort)
      else
        echo "$shared is absent: only the generated inputs are measured" >&2
      fi
      one_part 30000 ;;
  esac
fi

python3 bench/compare.py "${options[@]}" --converter build/converter/kestro-convert \
  --import-only build/bench/import-only "${models[@]}"
