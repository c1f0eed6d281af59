#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzzers (fuzz/, with clang) in build-fuzz/ and runs them side by side: the WAV
# loader's (wav_fuzzer) and the writers' (save_fuzzer: a load, then a save into a container).
#
#     scripts/fuzz.sh [SECONDS [LIBFUZZER OPTIONS...]]      default: 60 seconds
#     scripts/fuzz.sh --build-only
#
# Each fuzzer runs for three quarters of SECONDS, the two at once, so that both end within
# SECONDS, each in libFuzzer processes of its own (-jobs) that share its corpus. Each corpus grows in build-fuzz/ from one run
# to the next (corpus/ and corpus-save/), starting from the generated files in build-fuzz/seeds.
# A crash, a hang (10 s for one input), a leak, an allocation of more than 1 MB by the loader or
# a resident size over 1 GB stops a fuzzer with a non-zero status and leaves the input in
# build-fuzz/artifacts (or artifacts-save); replay it with build-fuzz/wav_fuzzer FILE (or
# save_fuzzer). Each process logs to build-fuzz/NAME-jobs/fuzz-N.log, shown at the end; the last
# lines say how many inputs each fuzzer ran in all.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
[ "${1:-}" = --build-only ] && exit 0
seconds=${1:-60}
shift || true
each=$((seconds * 3 / 4))
[ "$each" -ge 1 ] || each=1
# A save costs some ten times a load: the writers get a process for every three processors, the
# loader one for every six, each at least one.
save_processes=$(($(nproc) / 3))
[ "$save_processes" -ge 1 ] || save_processes=1
loader_processes=$(($(nproc) / 6))
[ "$loader_processes" -ge 1 ] || loader_processes=1

mkdir -p "$build/corpus" "$build/corpus-save"
rm -rf "$build/artifacts" "$build/artifacts-save"
mkdir -p "$build/artifacts" "$build/artifacts-save"

# Inputs are at most 64 KiB, so a loader that reserves what a header claims instead of what the
# file holds runs into the target's 1 MB limit on one allocation; the target also holds the loader
# to the input's size plus libsndfile's own state (fuzz/wav_fuzzer.cpp). libsndfile's decoders
# run in the process and may allocate more for a damaged compressed file, so libFuzzer's own
# limit on one allocation is left at the resident limit and the target checks the loader's.
# The writers' inputs are at most 16 KiB: their sound is cut to 4096 frames all the same.
# tests/lsan.supp names the leaks inside the system's audio libraries, for the sanitizer build
# and the fuzzers alike.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

# run_fuzzer NAME PROCESSES MAX_LEN CORPUS ARTIFACTS [OPTIONS...]: libFuzzer's processes for
# `each` seconds, each writing build-fuzz/NAME-jobs/fuzz-N.log; the status is non-zero when one
# failed.
run_fuzzer() {
    local name=$1 processes=$2 max_len=$3 corpus=$4 artifacts=$5
    shift 5
    rm -rf "$build/$name-jobs" && mkdir -p "$build/$name-jobs"
    local status=0
    (cd "$build/$name-jobs" && exec "../$name" -max_total_time="$each" -timeout=10 -rss_limit_mb=1024 \
         -print_final_stats=1 -max_len="$max_len" -jobs="$processes" -workers="$processes" \
         -artifact_prefix="../$artifacts/" "$@" "../$corpus" ../seeds) >"$build/$name.log" 2>&1 || status=$?
    # libFuzzer's own status for its processes is kept, and a failure any of them logged counts.
    if grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |deadly signal|^(wav|save)_fuzzer: ' "$build/$name-jobs"/fuzz-*.log \
        2>/dev/null; then
        [ "$status" -ne 0 ] || status=1
    fi
    return "$status"
}

# The inputs that NAME's processes ran, all together.
inputs_of() {
    cat "$build/$1-jobs"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' |
        awk '{ n += $1 } END { print n + 0 }'
}

run_fuzzer wav_fuzzer "$loader_processes" 65536 corpus artifacts "$@" &
loader=$!
save_status=0
run_fuzzer save_fuzzer "$save_processes" 16384 corpus-save artifacts-save "$@" || save_status=$?
loader_status=0
wait "$loader" || loader_status=$?

for name in wav_fuzzer save_fuzzer; do
    for log in "$build/$name-jobs"/fuzz-*.log; do
        [ -e "$log" ] || continue
        echo "---- $name, $(basename "$log")"
        cat "$log"
    done
done
echo "inputs fuzzed by the loader's fuzzer in ${each} s: $(inputs_of wav_fuzzer) ($loader_processes processes)"
echo "inputs fuzzed by the writers' fuzzer in ${each} s: $(inputs_of save_fuzzer) ($save_processes processes)"
[ "$loader_status" -eq 0 ] || echo "wav_fuzzer ended with status $loader_status"
[ "$save_status" -eq 0 ] || echo "save_fuzzer ended with status $save_status"
[ "$loader_status" -eq 0 ] && [ "$save_status" -eq 0 ]
