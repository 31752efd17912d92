#!/usr/bin/env bash
# Shows a package folder in the viewer:
#   bash tools/view.sh <package-folder> [--no-open]    serves it on 127.0.0.1, prints the address first
#   bash tools/view.sh <package-folder> --png out.png  writes a 1200 x 800 picture and exits
# Installs the npm packages and builds the viewer first when they are missing or out of date.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! cmp -s "$root/package-lock.json" "$root/node_modules/.kestro-package-lock.json"; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error >&2 &&
    cp package-lock.json node_modules/.kestro-package-lock.json)
fi
out="$root/build/viewer"
if [ ! -f "$out/index.html" ] ||
   [ -n "$(find "$root/viewer" "$root/package-lock.json" -newer "$out/index.html" -print -quit)" ]; then
  node "$root/viewer/build.mjs" "$out" >&2
fi
exec node "$root/tools/view.mjs" "$@"
