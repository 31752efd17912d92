# Sourced by the tools that need the built viewer: installs the npm packages and builds the viewer
# into build/viewer when they are missing or out of date. Expects $root, the repository.
if ! cmp -s "$root/package-lock.json" "$root/node_modules/.kestro-package-lock.json"; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error >&2 &&
    cp package-lock.json node_modules/.kestro-package-lock.json)
fi
out="$root/build/viewer"
if [ ! -f "$out/index.html" ] ||
   [ -n "$(find "$root/viewer" "$root/package-lock.json" -newer "$out/index.html" -print -quit)" ]; then
  node "$root/viewer/build.mjs" "$out" >&2
fi
