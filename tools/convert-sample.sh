#!/usr/bin/env bash
# Sets up and builds, then converts the bundled sample model into out/sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build/converter/kestro-convert samples/gripper.step out/sample --progress-json
