#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the project.
# apt-get runs only when a package is missing, through sudo unless we are root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config
  libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev
  libocct-ocaf-dev libocct-data-exchange-dev libocct-visualization-dev
  libtbb-dev libfontconfig-dev libfl-dev
  googletest libgtest-dev nlohmann-json3-dev
  nodejs
  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 wine wine64 python3
  chromium
  postgresql-15 openssl dosfstools
)
# A Node.js installed from outside Debian brings its own npm, which Debian's npm conflicts with.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}"
fi

# The npm packages of the lock file: three.js, the bundler, the glTF validator
# and the browser driver.  A copy of the lock file kept in node_modules tells
# whether what is installed is what the lock file asks for.
if ! cmp -s package-lock.json node_modules/.kestro-package-lock.json; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.kestro-package-lock.json
fi
# The vault's own lock file: the PostgreSQL client of its job queue.
if ! cmp -s vault/package-lock.json vault/node_modules/.kestro-package-lock.json; then
  (cd vault && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.kestro-package-lock.json)
fi
