#!/usr/bin/env bash
# Builds the modelling kernel (Debian's OpenCASCADE 7.6.3 source, Debian's
# patches applied) for Windows x86-64 as static libraries, once per machine,
# and keeps it outside the work tree for the Windows build of the converter.
#
# Usage: tools/build-windows-kernel.sh [--check | --help]
#   (no option)  build the kernel unless the cache is already complete
#   --check      print the install prefix; exit 0 if complete, 1 if not
#
# Environment:
#   KESTRO_WINDOWS_KERNEL  cache folder (default ~/.cache/kestro/occt-7.6.3-mingw64-posix);
#                          the kernel is installed in its "install" subfolder
#   KESTRO_JOBS            parallel compile jobs (default: number of cores)
#
# The install folder has the Windows layout: headers in inc/, libraries in
# win64/gcc/lib/, CMake configuration in cmake/.  That configuration's
# OpenCASCADE_INCLUDE_DIR is wrong for this layout (Debian's packaging patch
# assumes the Unix one): use ${OpenCASCADE_INSTALL_PREFIX}/inc instead.
set -euo pipefail

repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain="$repo_dir/cmake/mingw-w64-x86_64-posix.cmake"

cache=${KESTRO_WINDOWS_KERNEL:-$HOME/.cache/kestro/occt-7.6.3-mingw64-posix}
prefix="$cache/install"
work="$cache/work"
stamp="$prefix/kestro-kernel.stamp"
jobs=${KESTRO_JOBS:-$(nproc)}

kernel_version=7.6.3

# The toolkits the converter links; the kernel's build adds what they depend on.
toolkits=(TKXDESTEP TKSTEP TKSTEPAttr TKSTEP209 TKSTEPBase TKXSBase TKXCAF
          TKLCAF TKCAF TKCDF TKVCAF TKMesh TKTopAlgo TKGeomAlgo TKShHealing
          TKPrim TKBRep TKGeomBase TKG3d TKG2d TKMath TKernel)

# Exceptions stay on in Release: the converter relies on the kernel's range
# checks and on faults becoming Standard_Failure.  No third-party library is
# used, so the program needs no DLL beyond the system's.
cmake_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_LIBRARY_TYPE=Static
    -DBUILD_RELEASE_DISABLE_EXCEPTIONS=OFF
    -DBUILD_MODULE_FoundationClasses=OFF
    -DBUILD_MODULE_ModelingData=OFF
    -DBUILD_MODULE_ModelingAlgorithms=OFF
    -DBUILD_MODULE_Visualization=OFF
    -DBUILD_MODULE_ApplicationFramework=OFF
    -DBUILD_MODULE_DataExchange=OFF
    -DBUILD_MODULE_Draw=OFF
    "-DBUILD_ADDITIONAL_TOOLKITS=$(IFS=';'; echo "${toolkits[*]}")"
    -DBUILD_DOC_Overview=OFF
    -DBUILD_SAMPLES_MFC=OFF
    -DBUILD_SAMPLES_QT=OFF
    -DBUILD_Inspector=OFF
    -DBUILD_USE_PCH=OFF
    -DBUILD_ENABLE_FPE_SIGNAL_HANDLER=OFF
    -DUSE_D3D=OFF
    -DUSE_DRACO=OFF
    -DUSE_EIGEN=OFF
    -DUSE_FFMPEG=OFF
    -DUSE_FREEIMAGE=OFF
    -DUSE_FREETYPE=OFF
    -DUSE_GLES2=OFF
    -DUSE_OPENGL=OFF
    -DUSE_OPENVR=OFF
    -DUSE_RAPIDJSON=OFF
    -DUSE_TBB=OFF
    -DUSE_TK=OFF
    -DUSE_VTK=OFF
)

# What the stamp records: a cache built with other settings is rebuilt.
stamp_text="opencascade $kernel_version mingw-w64 x86_64 posix; ${cmake_options[*]}"

cache_is_complete() {
    [[ -f $stamp && $(cat "$stamp") == "$stamp_text" ]]
}

as_root() {
    if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}

apt_install() {
    as_root apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "$@"
}

install_tools() {
    local missing=()
    command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
    command -v cmake >/dev/null || missing+=(cmake)
    command -v ninja >/dev/null || missing+=(ninja-build)
    command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
    if ((${#missing[@]})); then
        echo "Installing ${missing[*]}"
        apt_install "${missing[@]}"
    fi
}

debian_codename() {
    sed -n 's/^VERSION_CODENAME=//p' /etc/os-release
}

# Prints the deb822 stanzas (files *.sources) whose Types include $1 and whose
# Suites include the release or one of its -updates/-security suites.
deb822_stanzas_of_type() {
    local type=$1 codename
    codename=$(debian_codename)
    shopt -s nullglob
    local files=(/etc/apt/sources.list.d/*.sources)
    shopt -u nullglob
    ((${#files[@]})) || return 0
    awk -v type="$type" -v codename="$codename" '
        function flush() {
            if (stanza != "" && has_type && has_suite && enabled) printf "%s\n", stanza
            stanza = ""; has_type = 0; has_suite = 0; enabled = 1
        }
        BEGIN { enabled = 1 }
        FNR == 1 { flush() }
        /^[ \t]*$/ { flush(); next }
        /^#/ { next }
        {
            line = $0
            if (line ~ /^[A-Za-z-]+:/) {
                field = tolower(substr(line, 1, index(line, ":") - 1))
                value = substr(line, index(line, ":") + 1)
                n = split(value, words, /[ \t]+/)
                if (field == "types") {
                    for (i = 1; i <= n; i++) if (words[i] == type) has_type = 1
                    next
                }
                if (field == "suites")
                    for (i = 1; i <= n; i++)
                        if (words[i] == codename || index(words[i], codename "-") == 1) has_suite = 1
                if (field == "enabled" && value ~ /no/) enabled = 0
            }
            stanza = stanza line "\n"
        }
        END { flush() }
    ' "${files[@]}"
}

# Prints the one-line entries of type $1 (sources.list and *.list) for the release.
one_line_entries_of_type() {
    local type=$1 codename
    codename=$(debian_codename)
    local files=() file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] && files+=("$file")
    done
    ((${#files[@]})) || return 0
    awk -v type="$type" -v codename="$codename" '
        $1 == type {
            rest = $0
            sub(/^[ \t]*[^ \t]+[ \t]+/, "", rest)
            options = ""
            if (rest ~ /^\[/) {
                options = substr(rest, 1, index(rest, "]"))
                rest = substr(rest, index(rest, "]") + 1)
                sub(/^[ \t]+/, "", rest)
            }
            split(rest, words, /[ \t]+/)
            if (words[2] == codename || index(words[2], codename "-") == 1)
                print (options == "" ? "" : options " ") rest
        }
    ' "${files[@]}"
}

# apt-get source needs a deb-src entry; it mirrors the machine's Debian deb
# entries (same mirror, suites, components and key) in the format they use.
ensure_source_entry() {
    if [[ -n $(deb822_stanzas_of_type deb-src) || -n $(one_line_entries_of_type deb-src) ]]; then
        return
    fi
    local stanzas lines
    stanzas=$(deb822_stanzas_of_type deb)
    lines=$(one_line_entries_of_type deb)
    if [[ -n $stanzas ]]; then
        local target=/etc/apt/sources.list.d/kestro-deb-src.sources
        echo "Adding source entries to $target"
        printf '%s\n' "$stanzas" | awk 'BEGIN { RS = ""; ORS = "\n\n" } { print "Types: deb-src\n" $0 }' |
            as_root tee "$target" >/dev/null
    elif [[ -n $lines ]]; then
        local target=/etc/apt/sources.list.d/kestro-deb-src.list
        echo "Adding source entries to $target"
        printf '%s\n' "$lines" | sed 's/^/deb-src /' | as_root tee "$target" >/dev/null
    else
        echo "No Debian $(debian_codename) deb entry found in the apt sources to mirror." >&2
        exit 1
    fi
}

fetch_source() {
    [[ -f $work/src/adm/cmake/occt_toolkit.cmake ]] && return
    if ! apt-cache showsrc opencascade 2>/dev/null | grep -q "^Version: $kernel_version"; then
        ensure_source_entry
        as_root apt-get -o DPkg::Lock::Timeout=900 update
    fi
    rm -rf "$work/fetch" "$work/src"
    mkdir -p "$work/fetch"
    local version
    version=$(apt-cache showsrc opencascade | sed -n "s/^Version: \($kernel_version.*\)/\1/p" | sort -V | tail -n 1)
    [[ -n $version ]] || { echo "No opencascade $kernel_version source package found." >&2; exit 1; }
    echo "Fetching opencascade $version source"
    (cd "$work/fetch" && apt-get source -q "opencascade=$version")
    local tree
    tree=$(find "$work/fetch" -mindepth 1 -maxdepth 1 -type d -name "opencascade-$kernel_version*")
    mv "$tree" "$work/src"
    rm -rf "$work/fetch"
}

build_kernel() {
    rm -f "$stamp"
    cmake -S "$work/src" -B "$work/build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DINSTALL_DIR="$prefix" \
        "${cmake_options[@]}"
    cmake --build "$work/build" -j "$jobs"
    rm -rf "$prefix"
    cmake --install "$work/build"
    local toolkit
    for toolkit in "${toolkits[@]}"; do
        if [[ ! -f $prefix/win64/gcc/lib/lib$toolkit.a ]]; then
            echo "lib$toolkit.a is missing from $prefix/win64/gcc/lib" >&2
            exit 1
        fi
    done
}

case ${1:-} in
    --check)
        echo "$prefix"
        cache_is_complete
        exit
        ;;
    --help | -h)
        sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
        exit
        ;;
    "") ;;
    *)
        echo "Unknown option: $1 (try --help)" >&2
        exit 2
        ;;
esac

if cache_is_complete; then
    echo "Windows kernel already built: $prefix"
    exit 0
fi

echo "Building the Windows kernel into $prefix"
install_tools
mkdir -p "$work"
fetch_source
build_kernel
rm -rf "$work"
printf '%s\n' "$stamp_text" >"$stamp"
echo "Windows kernel built: $prefix"
