#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs whatever this machine lacks to build and test Twirlix (Debian 12, as root), then
# configures the tree in build/ and builds it: everything, or only the targets named.
#
#     scripts/setup.sh [--test] [TARGET...]      --test: the test tools too
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(build-essential cmake pkg-config python3 liballegro4-dev libsndfile1-dev libasound2-dev libx11-dev libgtest-dev)
test_packages=(xvfb xdotool x11-apps x11-utils sox pulseaudio pulseaudio-utils libasound2-plugins appstream alsa-utils
               python3 python3-numpy clang libclang-rt-14-dev desktop-file-utils man-db lintian)

wanted=("${build_packages[@]}")
if [ "${1:-}" = "--test" ]; then
    wanted+=("${test_packages[@]}")
    shift
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" "${targets[@]}"
