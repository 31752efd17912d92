#!/usr/bin/env bash
# Sets up and builds, then runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
status=0
(cd build && ctest --output-on-failure -j "$(nproc)") || status=$?
if ! bash tools/build-windows-kernel.sh --check >/dev/null; then
  echo "Windows converter and Windows folder tests skipped: the Windows kernel is not cached (tools/build-windows-kernel.sh builds it)"
fi
exit $status
