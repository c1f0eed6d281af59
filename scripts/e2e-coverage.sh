#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Which end-to-end tests the sanitizer build runs:
#
#     scripts/e2e-coverage.sh [BUILD_DIR]          default: build-cov
#
# Run it again whenever tests or src/ change, and commit what it writes. It takes as long as the
# whole end-to-end suite, two tests at a time (E2E_COVERAGE_JOBS to change that).
#
# It builds the program with gcov (cmake -DTWIRLIX_COVERAGE=ON: the program only, not the tools
# the tests compare it with) in BUILD_DIR and runs every end-to-end test once, each with a folder
# of its own for the program's counts. From those, gcov gives the lines of src/ that each test
# made the program run; the suite's lines are those run by any test. Then it looks, among all
# sets of 1 test, then of 2, and so on, for the smallest set that runs every one of the suite's
# lines (the quickest such set by the run times just measured, then the first by name), and
# writes it to tests/e2e/sanitizer_set.txt, one test a line after comments on how it was made.
# CMakeLists.txt gives those tests the label sanitizer_set.
#
# A test that fails, or whose program never wrote its counts (they are written when it exits
# normally), fails the run: its lines would be missing. Program runs of a test that ended without
# writing them (ended by a signal, say, as a test ends a program it leaves running) are counted
# and reported; their lines are not in the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-cov}

nice cmake -S . -B "$build" -DTWIRLIX_COVERAGE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice cmake --build "$build" -j"$(nproc)" --target twirlix e2e_render e2e_expect
exec /usr/bin/python3 scripts/e2e-coverage.py "$PWD" "$build" tests/e2e/sanitizer_set.txt \
    "scripts/e2e-coverage.sh${1:+ $1}"
