#!/usr/bin/env bash
# Builds the Windows x86-64 programs and their distribution folder: the kernel for Windows first
# (tools/build-windows-kernel.sh, once per machine), then the launcher and the converter, then
# the folder, zipped, with its SHA-256 sum.
#
# Usage: tools/build-windows.sh [output-dir]      (default: out/windows)
#   <output-dir>/kestro/                    the distribution folder
#   <output-dir>/kestro-windows-x64.zip     the folder zipped
#   <output-dir>/kestro-windows-x64.zip.sha256
#   <output-dir>/build/                     the build trees
#
# Environment: KESTRO_WINDOWS_KERNEL and KESTRO_JOBS as for tools/build-windows-kernel.sh.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(mkdir -p "${1:-$repo/out/windows}" && cd "${1:-$repo/out/windows}" && pwd)
jobs=${KESTRO_JOBS:-$(nproc)}
dist="$out/kestro"
zip_file="$out/kestro-windows-x64.zip"

as_root() {
    if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}

# The kernel script installs the posix-threads compilers; the launcher is built with the win32 ones.
missing=()
command -v zip >/dev/null || missing+=(zip)
command -v x86_64-w64-mingw32-g++-win32 >/dev/null || missing+=(g++-mingw-w64-x86-64-win32)
if ((${#missing[@]})); then
    echo "Installing ${missing[*]}"
    as_root apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi

bash "$repo/tools/build-windows-kernel.sh"
kernel=$(bash "$repo/tools/build-windows-kernel.sh" --check)

echo "Building the launcher"
cmake -S "$repo/launcher" -B "$out/build/launcher" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64-win32.cmake" >/dev/null
cmake --build "$out/build/launcher" -j "$jobs"

echo "Building the converter"
cmake -S "$repo/cmake/windows-converter" -B "$out/build/converter" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64-posix.cmake" \
    -DKESTRO_WINDOWS_KERNEL="$kernel" >/dev/null
cmake --build "$out/build/converter" -j "$jobs"

# Only DLLs that every Windows installation has may be imported.
system_dlls='^(ADVAPI32|KERNEL32|USER32|GDI32|msvcrt|ole32|WS2_32)\.dll$'
for exe in "$out/build/launcher/launcher.exe" "$out/build/converter/converter/kestro-convert.exe"; do
    others=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -Eiv "$system_dlls" || true)
    if [[ -n $others ]]; then
        echo "$(basename "$exe") imports DLLs that Windows does not have: $others" >&2
        exit 1
    fi
done

echo "Assembling $dist"
rm -rf "$dist" "$zip_file" "$zip_file.sha256"
mkdir -p "$dist/runtime" "$dist/app" "$dist/licenses"
cp "$out/build/launcher/launcher.exe" "$dist/"
cp "$out/build/converter/converter/kestro-convert.exe" "$dist/"
cp "$kernel/LICENSE_LGPL_21.txt" "$dist/licenses/OpenCASCADE-LGPL-2.1.txt"
cp "$kernel/OCCT_LGPL_EXCEPTION.txt" "$dist/licenses/OpenCASCADE-LGPL-exception.txt"
# The thread library of the mingw-w64 runtime is linked in statically and asks for its notice.
cp /usr/share/doc/mingw-w64-common/copyright "$dist/licenses/mingw-w64-runtime.txt"
# Notepad on older Windows shows a text with bare line feeds as one line.
sed 's/$/\r/' >"$dist/README.txt" <<'EOF'
KESTRO for Windows x86-64

launcher.exe        Starts the KESTRO desktop application: runs runtime\node.exe
                    with app\launch.mjs, from this folder, without a console.
kestro-convert.exe  Converts a STEP model into a package for the 3D viewer:
                    kestro-convert <input.step> <output-dir> [--progress-json]
runtime\            Place of the Node.js runtime (node.exe) of the desktop application.
app\                Place of the desktop application (launch.mjs and its files).
licenses\           Licences of the OpenCASCADE modelling kernel and of the mingw-w64
                    runtime, both built into kestro-convert.exe.
README.txt          This text.

Both programs are 64-bit and need no DLL beyond those of Windows itself.
EOF

(cd "$out" && zip -q -r -X "$(basename "$zip_file")" kestro)
(cd "$out" && sha256sum "$(basename "$zip_file")" >"$(basename "$zip_file").sha256")

echo "Distribution folder: $dist"
ls -l "$dist"
echo "Zipped: $zip_file ($(du -h "$zip_file" | cut -f1)), SHA-256 in $zip_file.sha256"
