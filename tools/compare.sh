#!/usr/bin/env bash
# Compares two revisions of a model and prints the report as one line of JSON:
#   bash tools/compare.sh <older> <newer> [--threshold <mm>]
# Each of <older> and <newer> is a STEP file or a package folder (a store's models/<key>/ too).
# Builds the converter first through tools/setup.sh when it is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${KESTRO_CONVERTER:-}" ] && [ ! -x "$root/build/converter/kestro-convert" ]; then
  bash "$root/tools/setup.sh" >&2
fi
exec node "$root/tools/compare.mjs" "$@"
