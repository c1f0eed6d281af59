#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sanitizer build:
#
#     scripts/ci-sanitize.sh [BUILD_DIR [--build-only]]          default: build-asan
#
# configures BUILD_DIR with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer,
# builds what the tests start (the target test_programs: not the benchmarks, for one) and,
# unless --build-only, runs the tests in it: the unit tests, the demo sound's check, and the
# end-to-end tests of tests/e2e/sanitizer_set.txt (label sanitizer_set): the fewest that run every
# line of src/ that the whole end-to-end suite runs, as scripts/e2e-coverage.sh measured. A test
# that names a file of the build that is not there fails the run before any test starts.
#
# Any sanitizer report fails the run. Every report ends the process that made it with a non-zero
# status, which fails a unit test. The end-to-end tests run the program in the background, where
# a test might not look at its status at the moment it fails (a leak found as the program quits,
# say), so the reports are also looked for after the tests:
#   - AddressSanitizer and LeakSanitizer write theirs to BUILD_DIR/sanitizer-logs;
#   - UndefinedBehaviorSanitizer's runtime, a library of its own beside AddressSanitizer's in a
#     g++ build, ignores log_path and writes to standard error; the harness keeps each program's
#     standard error in its session folder, and the sessions are kept (E2E_KEEP) under
#     BUILD_DIR/e2e-sessions (TMPDIR) until they have been read.
# Any report found fails the run and is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-asan}
build_only=0
case ${2:-} in
    "") ;;
    --build-only) build_only=1 ;;
    *) echo "usage: $0 [BUILD_DIR [--build-only]]" >&2; exit 2 ;;
esac
jobs=$(nproc)

# The tests this pass runs: ctest's options that choose them.
selection=(-L '^(unit|package|sanitizer_set)$')

cmake -S . -B "$build" -DTWIRLIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target test_programs
[ "$build_only" -eq 0 ] || exit 0

# Every file in the build tree that a chosen test names, in its command or its environment, must
# be there: a test of a program that was not built must fail, not pass or skip.
(cd "$build" && ctest --show-only=json-v1 "${selection[@]}") | /usr/bin/python3 -c '
import json, os, sys
build = os.path.realpath(sys.argv[1])
tests = json.load(sys.stdin)["tests"]
if not tests:
    sys.exit("ci-sanitize: ctest chose no test")
missing = []
for test in tests:
    if test["name"].endswith("_NOT_BUILT"):  # gtest_discover_tests: the program is missing
        missing.append(test["name"])
    words = list(test.get("command", []))
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            words += [value.partition("=")[2] for value in prop["value"]]
    for word in words:
        path = os.path.realpath(word) if os.path.isabs(word) else None
        if path and path.startswith(build + os.sep) and not os.path.exists(path):
            missing.append("%s: %s" % (test["name"], word))
for line in missing:
    print("ci-sanitize: not built, but a test needs it: " + line, file=sys.stderr)
sys.exit(1 if missing else 0)
' "$root/$build"

logs=$root/$build/sanitizer-logs
sessions=$root/$build/e2e-sessions
rm -rf "$logs" "$sessions"
mkdir -p "$logs" "$sessions"

# What a report looks like on standard error.
report_pattern='runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: [A-Za-z]*Sanitizer'

# halt_on_error: the first report ends the process. fast_unwind_on_malloc=0: full stacks for
# allocations, which the suppressions of system libraries need (see tests/lsan.supp).
sanitizer_options() {  # $1: the folder for the reports
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$1/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
}

# First, that these settings do make reports seen: built as the tree is, a program that leaks
# must end with a non-zero status and leave a report in the folder, and one that overflows a
# signed integer must end with a non-zero status and say so on standard error.
canary=$root/$build/sanitizer-canary
mkdir -p "$canary"
cat >"$canary/leak.cpp" <<'CPP'
#include <cstdio>
#include <cstdlib>
int main() { void *volatile p = std::malloc(77); std::printf("%p\n", p); p = nullptr; return 0; }
CPP
cat >"$canary/overflow.cpp" <<'CPP'
#include <climits>
#include <cstdio>
int main(int argc, char **) { volatile int n = INT_MAX; int m = n + argc; std::printf("%d\n", m); return 0; }
CPP
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
canary_ok=1
for name in leak overflow; do
    "$cxx" -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=all "$canary/$name.cpp" -o "$canary/$name"
    rm -rf "$canary/logs-$name" && mkdir -p "$canary/logs-$name"
    status=0
    (sanitizer_options "$canary/logs-$name"; "$canary/$name" >/dev/null 2>"$canary/$name.stderr") || status=$?
    seen=0
    case $name in
        leak) [ -n "$(ls -A "$canary/logs-$name")" ] && seen=1 ;;
        overflow) grep -Eq "$report_pattern" "$canary/$name.stderr" && seen=1 ;;
    esac
    if [ "$status" -eq 0 ] || [ "$seen" -eq 0 ]; then
        echo "ci-sanitize: the $name check ended with status $status, seen: $seen; reports would go unnoticed" >&2
        canary_ok=0
    fi
done
[ "$canary_ok" -eq 1 ] || exit 1

sanitizer_options "$logs"
status=0
(cd "$build" && E2E_KEEP=1 TMPDIR="$sessions" \
    ctest --output-on-failure --timeout 900 -j"$jobs" "${selection[@]}") || status=$?

found=0
for f in $(find "$logs" -type f | sort); do
    echo "----- sanitizer report $f" >&2
    cat "$f" >&2
    found=1
done
e2e_tests=$(cd "$build" && ctest -N "${selection[@]}" | grep -c ' e2e_' || true)
stderr_files=$(find "$sessions" -name program.stderr | sort)
if [ "${e2e_tests:-0}" -gt 0 ] && [ -z "$stderr_files" ]; then
    echo "ci-sanitize: the end-to-end sessions left no program.stderr in $sessions: they cannot be checked for reports" >&2
    found=1
fi
for f in $stderr_files; do
    if grep -Eq "$report_pattern" "$f"; then
        echo "----- sanitizer report on the program's standard error, $f" >&2
        cat "$f" >&2
        found=1
    fi
done
if [ "$found" -ne 0 ]; then
    echo "ci-sanitize: sanitizer reports found (above); end-to-end sessions kept in $sessions" >&2
    status=1
elif [ "$status" -eq 0 ]; then
    rm -rf "$sessions"
fi
exit "$status"
