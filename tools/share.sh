#!/usr/bin/env bash
# Hands a model on as one HTML file that opens in any current browser with no network:
#   bash tools/share.sh <STEP file or package folder> <out.html>
# A STEP file is converted first (with $KESTRO_CONVERT, else build/converter/kestro-convert). A
# model too big for one file is written as <out>.zip, the package with the viewer, and a sentence
# on standard error says so. Installs the npm packages and builds the viewer when out of date.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/ensure-viewer.sh"
exec node "$root/tools/share.mjs" "$@"
