#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test:
#   - the normal build: every test, unit, package and end to end; the end-to-end tests two at a
#     time, each with X and sound servers of its own, the longest first;
#   - the sanitizer build (ASan, UBSan, LSan; scripts/ci-sanitize.sh): the unit tests and the
#     end-to-end tests of tests/e2e/sanitizer_set.txt, which run every line of src/ that the
#     whole end-to-end suite runs;
#   - the fuzzers of the WAV loader and of the writers, side by side within 60 seconds
#     (scripts/fuzz.sh);
#   - after the set-up, the structure check (tools/structure_check.py): the layers, no cycle between
#     modules, no overlong function or overwide struct.
# The sanitizer build and the fuzzer are built while the normal build's tests run, at the lowest
# priority for the processor (SCHED_IDLE: any other process that wants a core takes it at once)
# and the disk: the end-to-end tests mostly wait on the program and leave the time unused. The
# sanitizer build's tests then run at the normal priority beside the normal build's, with at
# most E2E_MAX_SESSIONS end-to-end sessions at once between the two (three on two cores: a
# fourth starved the sound and the screenshots of the others). The fuzzer has the machine to
# itself for its minute at the end.
# Every part runs even when an earlier one fails; the status is non-zero if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

section() { printf '\n######## %s ########\n' "$*"; }
began=$SECONDS
failed=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

section "Set-up and the normal build"
scripts/setup.sh --test
echo "(set-up and build: $((SECONDS - began)) s)"

section "The structure check"
python3 tools/structure_check.py || failed+=("structure check")

idle_prefix=()
chrt --idle 0 true 2>/dev/null && idle_prefix+=(chrt --idle 0) || idle_prefix+=(nice -n 19)
ionice -c 3 true 2>/dev/null && idle_prefix+=(ionice -c 3)
idle() { "${idle_prefix[@]}" "$@"; }

export E2E_SLOTS_DIR="$logs/sessions" E2E_MAX_SESSIONS=$(($(nproc) + 1))

# The sanitizer build, at the lowest priority, then its tests; once it is built, the fuzzer's
# build beside them, at the lowest priority too.
(
    lane_began=$SECONDS
    status=0
    idle scripts/ci-sanitize.sh build-asan --build-only >"$logs/sanitizer" 2>&1 || status=$?
    echo "(built in $((SECONDS - lane_began)) s)" >>"$logs/sanitizer"
    (
        status=0
        idle scripts/fuzz.sh --build-only >"$logs/fuzzer" 2>&1 || status=$?
        echo "$status" >"$logs/fuzzer-build.status"
    ) &
    # Their pictures and data to compare with come from the normal build's tools: slowed by
    # the sanitizers, the tools let a short play end before the window was compared.
    [ "$status" -ne 0 ] || E2E_ORACLE_DIR="$PWD/build" \
        scripts/ci-sanitize.sh build-asan >>"$logs/sanitizer" 2>&1 || status=$?
    echo "$status" >"$logs/sanitizer.status"
    echo "(sanitizer build and tests done at $((SECONDS - began)) s)" >>"$logs/sanitizer"
    wait
) &
sanitizer_lane=$!

section "The normal build's tests"
(cd build && ctest --output-on-failure --timeout 900 -j2) || failed+=("tests of the normal build")
echo "(normal build's tests done at $((SECONDS - began)) s)"

wait "$sanitizer_lane" || true

# The fuzzer's minute, alone.
fuzzer_status=unknown
if [ "$(cat "$logs/fuzzer-build.status" 2>/dev/null)" = 0 ]; then
    fuzzer_status=0
    scripts/fuzz.sh 60 >>"$logs/fuzzer" 2>&1 || fuzzer_status=$?
fi
echo "(fuzzer done at $((SECONDS - began)) s)" >>"$logs/fuzzer"

section "Sanitizer build (ASan, UBSan, LSan) and its tests"
cat "$logs/sanitizer"
[ "$(cat "$logs/sanitizer.status" 2>/dev/null || echo unknown)" = 0 ] || failed+=("sanitizer build")

section "Fuzzing the loader and the writers for 60 seconds"
cat "$logs/fuzzer"
if [ "$fuzzer_status" != 0 ]; then
    echo "scripts/fuzz.sh ended with status $fuzzer_status"
    failed+=("fuzzer")
fi
grep '^inputs fuzzed by' "$logs/fuzzer" || true

section "Summary ($((SECONDS - began)) s)"
if [ "${#failed[@]}" -gt 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "All passed."
