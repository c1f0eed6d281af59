#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
cd build
ctest --output-on-failure --timeout 900
