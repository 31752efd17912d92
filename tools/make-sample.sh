#!/usr/bin/env bash
# Regenerates the bundled sample model samples/gripper.step with our fixture program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build/fixtures/make-fixtures --sample samples/gripper.step
