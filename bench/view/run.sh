#!/usr/bin/env bash
# The live-view benchmark in one command: installs what is missing, builds the demo camera,
# corvane-host and the control into build/release, and runs bench/view/view_bench.mjs with the
# given options (see README.md beside this file).
#
#   bench/view/run.sh [--seconds 15] [--warmup 4] [--streams 704,1080] [--views 1,4,9]
#                     [--clients ours,mse,ffmpeg,gstreamer] [--repeat N] [--screenshots DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j 2 --target demo-camera corvane-host corvane
exec node bench/view/view_bench.mjs "$@"
