#!/usr/bin/env bash
# Shows a package folder in the viewer:
#   bash tools/view.sh <package-folder> [--no-open]    serves it on 127.0.0.1, prints the address first
#   bash tools/view.sh <package-folder> --png out.png  writes a 1200 x 800 picture and exits
# Installs the npm packages and builds the viewer first when they are missing or out of date.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/ensure-viewer.sh"
exec node "$root/tools/view.mjs" "$@"
