#!/usr/bin/env bash
# Coverage-guided fuzzing of the converter with libFuzzer for a given time:
#   bash fuzz/run.sh [seconds=3600] [jobs=1]
# Builds build-fuzz/ with clang, seeds the corpus with our fixtures, and keeps the corpus in
# build-fuzz/corpus and anything that crashed, hung or ran out of memory in build-fuzz/findings/<time>.
# At the end every finding is run again by the converter in a process of its own and checked as
# the mutation campaign checks its cases: a hang or crash that only shows after many inputs in one
# process is the kernel's state, not the input's.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
jobs=${2:-1}

need=()
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DKESTRO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j 4 --target step-fuzzer make-fixtures kestro-convert

findings=findings/$(date -u +%Y%m%d-%H%M%S)
mkdir -p build-fuzz/corpus build-fuzz/seeds "build-fuzz/$findings" build-fuzz/scratch
export TMPDIR=$PWD/build-fuzz/scratch
build-fuzz/fixtures/make-fixtures build-fuzz/seeds >/dev/null
# The entity names of the seeds, so that mutations can splice in whole keywords.
grep -ohE '\b[A-Z_][A-Z0-9_]{3,}\(' build-fuzz/seeds/*.step | sort -u | sed 's/.*/"&"/' > build-fuzz/step.dict

# The kernel's STEP reader reads uninitialised memory on some malformed files: in a fresh process,
# as the converter runs, that memory is zero and the read ends; in a process that has run many
# inputs it holds old data and the read can go on for ever. The C library's malloc is told to hand
# out zeroed memory (and to fill freed memory), so that each input meets the heap as a fresh
# process would.
export GLIBC_TUNABLES=glibc.malloc.perturb=255
# Fork mode: inputs run in child processes, so a crash or hang is recorded and fuzzing goes on. A
# hang is cut at 20 s here and judged by the fresh run at the end, with the full 60 s.
# The closing lines give executions, coverage and the crash, timeout and out-of-memory counts.
(cd build-fuzz && fuzz/step-fuzzer corpus seeds -dict=step.dict -max_total_time="$seconds" -fork="$jobs" \
  -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=20 -rss_limit_mb=6144 -max_len=200000 \
  -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/") || true

# A fuzzing process that ended without libFuzzer's knowing left its scratch folder and last input.
for left in build-fuzz/scratch/kestro-fuzz-*; do
  [ -f "$left/in.step" ] && mv "$left/in.step" "build-fuzz/$findings/ended-${left##*-}.step"
  rm -rf "$left"
done
if [ -n "$(ls "build-fuzz/$findings")" ]; then
  python3 campaign/campaign.py --converter build-fuzz/converter/kestro-convert --work build-fuzz/replay \
    --inputs "build-fuzz/$findings"/*
fi
