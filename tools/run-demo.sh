#!/usr/bin/env bash
# The main job: starts the bundled demo camera (the GStreamer RTSP server with a moving test
# pattern, on 127.0.0.1) and shows a live session of it with vantrel-cli.
#   tools/run-demo.sh [vantrel-cli options...] [/mount]   e.g. --method http --frames /jpeg
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target demo-camera vantrel-cli

work=$(mktemp -d)
camera_pid=
cleanup() {
  local status=$?
  if [ -n "$camera_pid" ]; then
    kill "$camera_pid" 2>/dev/null || true
    wait "$camera_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# MPEG-4 is served from a short clip made here; the other formats are encoded live.
ffmpeg -v error -y -f lavfi -i testsrc=size=704x480:rate=25 -t 10 -c:v mpeg4 -g 25 -b:v 1500k \
  -f m4v "$work/clip.m4v"
build/release/bin/demo-camera --port 0 --mpeg4-file "$work/clip.m4v" >"$work/camera.out" 2>"$work/camera.err" &
camera_pid=$!
for _ in $(seq 100); do
  grep -q READY "$work/camera.out" && break
  sleep 0.1
done
port=$(awk '/READY/ {print $2}' "$work/camera.out")
[ -n "$port" ] || { echo "demo camera did not start"; cat "$work/camera.err"; exit 1; }
echo "demo camera: rtsp://127.0.0.1:$port/{h264,mpeg4,jpeg,h264-l16,h264-pcmu,h264-pcma}"

# Options are passed on; without an address of its own the session plays /h264 for 10 s.
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--seconds 10)
url="rtsp://127.0.0.1:$port/h264"
for a in "${args[@]}"; do
  case "$a" in
    /*) url="rtsp://127.0.0.1:$port$a"; args=("${args[@]/$a}") ;;
  esac
done
export VANTREL_LOG_ROOT=${VANTREL_LOG_ROOT:-$top/build/release/log}
build/release/bin/vantrel-cli ${args[@]} "$url"
