#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and end to end in the normal build,
# then all of them again in the sanitizer build, then the WAV loader's fuzzer for 60 seconds.
# Every part runs even when an earlier one fails; the status is non-zero if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

section() { printf '\n######## %s ########\n' "$*"; }
failed=()

section "Normal build and its tests"
scripts/setup.sh --test
(cd build && ctest --output-on-failure --timeout 900) || failed+=("tests of the normal build")

section "Sanitizer build (ASan, UBSan, LSan) and its tests"
scripts/ci-sanitize.sh build-asan || failed+=("sanitizer build")

section "Fuzzing the WAV loader for 60 seconds"
scripts/fuzz.sh 60 || failed+=("fuzzer")

section "Summary"
if [ "${#failed[@]}" -gt 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "All passed."
