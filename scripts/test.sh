#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and end to end in the normal build,
# then again in the sanitizer build, and the WAV loader's fuzzer for 60 seconds. Each of the two
# long end-to-end tests runs in one build only (see CMakeLists.txt): the session of 200 rounds
# in the normal build, the thousand presses of play and stop in the sanitizer build.
# Every part runs even when an earlier one fails; the status is non-zero if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

section() { printf '\n######## %s ########\n' "$*"; }
failed=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

section "Normal build and its tests"
scripts/setup.sh --test

# While the normal build's tests run, the sanitizer build is made and then the fuzzer built and
# run, in the background at the lowest priority for the processor (SCHED_IDLE: any other process
# that wants a core takes it at once) and the disk (idle class). The end-to-end tests mostly wait
# on the program, so this takes the time they leave unused. The output is shown in the parts
# below; the sanitizer's part builds again (nothing is left to do then, unless this failed).
idle_prefix=()
chrt --idle 0 true 2>/dev/null && idle_prefix+=(chrt --idle 0) || idle_prefix+=(nice -n 19)
ionice -c 3 true 2>/dev/null && idle_prefix+=(ionice -c 3)
idle() { "${idle_prefix[@]}" "$@"; }
(
    status=0
    idle scripts/ci-sanitize.sh build-asan --build-only >"$logs/sanitizer-build" 2>&1 || status=$?
    echo "(status $status)" >>"$logs/sanitizer-build"
    status=0
    idle scripts/fuzz.sh 60 >"$logs/fuzzer" 2>&1 || status=$?
    echo "$status" >"$logs/fuzzer.status"
) &
background=$!

# Unit and package tests side by side, one per core; each end-to-end test runs alone (RUN_SERIAL).
(cd build && ctest --output-on-failure --timeout 900 -j"$(nproc)" -LE sanitizer_build_only) ||
    failed+=("tests of the normal build")
wait "$background"

section "Sanitizer build (ASan, UBSan, LSan) and its tests"
echo "(the build, made in the background during the normal build's tests:)"
cat "$logs/sanitizer-build"
scripts/ci-sanitize.sh build-asan || failed+=("sanitizer build")

section "Fuzzing the WAV loader for 60 seconds (run during the normal build's tests)"
cat "$logs/fuzzer"
fuzzer_status=$(cat "$logs/fuzzer.status" 2>/dev/null || echo "unknown")
if [ "$fuzzer_status" != 0 ]; then
    echo "scripts/fuzz.sh ended with status $fuzzer_status"
    failed+=("fuzzer")
fi

section "Summary"
if [ "${#failed[@]}" -gt 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "All passed."
