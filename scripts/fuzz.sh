#!/usr/bin/env bash
# Builds the WAV loader's fuzzer (fuzz/, with clang) in build-fuzz/ and runs it.
#
#     scripts/fuzz.sh [SECONDS [LIBFUZZER OPTIONS...]]      default: 60 seconds
#     scripts/fuzz.sh --build-only
#
# The corpus grows in build-fuzz/corpus from one run to the next, starting from the generated
# files in build-fuzz/seeds. A crash, a hang (10 s for one input), a leak, an allocation of more
# than 1 MB by the loader or a resident size over 1 GB stops the run with a non-zero status and leaves the input
# in build-fuzz/artifacts; replay it with build-fuzz/wav_fuzzer FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
[ "${1:-}" = --build-only ] && exit 0
seconds=${1:-60}
shift || true

mkdir -p "$build/corpus"
rm -rf "$build/artifacts"
mkdir -p "$build/artifacts"

# Inputs are at most 64 KiB, so a loader that reserves what a header claims instead of what the
# file holds runs into the target's 1 MB limit on one allocation; the target also holds the loader
# to the input's size plus libsndfile's own state (fuzz/wav_fuzzer.cpp). libsndfile's decoders
# run in the process and may allocate more for a damaged compressed file, so libFuzzer's own
# limit on one allocation is left at the resident limit and the target checks the loader's.
# tests/lsan.supp names the leaks inside the system's audio libraries, for the sanitizer build
# and the fuzzer alike.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
exec "$build/wav_fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=65536 \
     -rss_limit_mb=1024 -print_final_stats=1 \
     -artifact_prefix="$build/artifacts/" "$@" "$build/corpus" "$build/seeds"
