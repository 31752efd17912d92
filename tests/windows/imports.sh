#!/bin/sh
# Checks that a Windows program is a 64-bit console program that imports no DLL beyond those of
# Windows itself, so that it runs from its folder alone.
# Usage: imports.sh <objdump> <program.exe>
set -eu
headers=$("$1" -p "$2")
echo "$headers" | grep -q '^Magic[[:space:]]*020b' || { echo "$2: not a 64-bit (PE32+) program"; exit 1; }
echo "$headers" | grep -q '^Subsystem[[:space:]]*00000003' || { echo "$2: not a console program"; exit 1; }
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "imports: $(echo $dlls)"
others=$(echo "$dlls" | grep -Eiv '^(ADVAPI32|KERNEL32|USER32|GDI32|msvcrt|ole32|WS2_32)\.dll$' || true)
[ -z "$others" ] || { echo "$2 imports DLLs that Windows does not have: $others"; exit 1; }
