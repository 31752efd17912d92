#!/usr/bin/env bash
# The conversion benchmark: installs what it needs, builds, makes the large inputs with the
# fixture program, then runs the converter, the import alone and the kernel's own glTF path
# (DRAW in batch mode) on every input, alternately, and prints a table of medians.
#   bash bench/run.sh [--rounds N] [--kernel-deflection absolute|relative] [--kernel-subshape-names]
#                     [model.step...]
# Without models: the generated inputs and every file over 1 MB in ../shared/models.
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
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --kernel-subshape-names) options+=("$1"); shift ;;
    *) options+=("$1" "$2"); shift 2 ;;
  esac
done

models=("$@")
if [ ${#models[@]} -eq 0 ]; then
  inputs=build/bench-inputs
  mkdir -p "$inputs"
  shared=../shared/models
  parts=("$shared/hall-endstop-pcb.step" "$shared/qfn76-79-solids.step"
         "$shared/latin1-name-inductor.step" "$shared/transformer-15-solids.step")
  for n in 1000 10000; do
    [ -s "$inputs/repeated-$n.step" ] ||
      build/fixtures/make-fixtures --repeated "$n" "$inputs/repeated-$n.step" "${parts[@]}" >/dev/null
    models+=("$inputs/repeated-$n.step")
  done
  [ -s "$inputs/distinct-300.step" ] ||
    build/fixtures/make-fixtures --distinct 300 "$inputs/distinct-300.step" >/dev/null
  models+=("$inputs/distinct-300.step")
  if [ -d "$shared" ]; then
    while IFS= read -r f; do models+=("$f"); done < <(find "$shared" -maxdepth 1 -size +1M -type f \( -name '*.step' -o -name '*.stp' \) | sort)
  else
    echo "$shared is absent: only the generated inputs are measured" >&2
  fi
fi

python3 bench/compare.py "${options[@]}" --converter build/converter/kestro-convert \
  --import-only build/bench/import-only "${models[@]}"
