#!/usr/bin/env bash
# Converts a folder of STEP files into a store, on this machine or through a job queue:
#   bash tools/vault.sh convert <input-folder> <store-folder> [--workers N]
#   bash tools/vault.sh submit <input-folder> --queue <address> --password-file <file> [--server-cert <file>]
#   bash tools/vault.sh worker --queue <address> --password-file <file> [--server-cert <file>] --store <store-folder>
#   bash tools/vault.sh engine start <data-folder> [--listen '*'] | engine stop <data-folder>
# The queue's password comes from a file of mode 0600 or from $KESTRO_VAULT_PASSWORD, never from
# the command line.
# Installs and builds what is missing first, through tools/setup.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if { [ -z "${KESTRO_CONVERTER:-}" ] && [ ! -x "$root/build/converter/kestro-convert" ]; } ||
   ! cmp -s "$root/vault/package-lock.json" "$root/vault/node_modules/.kestro-package-lock.json"; then
  bash "$root/tools/setup.sh" >&2
fi
exec node "$root/vault/cli.mjs" "$@"
