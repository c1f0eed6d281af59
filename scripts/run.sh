#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the program (and nothing else: not the tests) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh twirlix
exec build/twirlix "$@"
