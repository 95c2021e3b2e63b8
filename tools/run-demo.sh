#!/usr/bin/env bash
# The main job: starts the bundled demo camera (the GStreamer RTSP server with a moving test
# pattern, on 127.0.0.1) and corvane-host, and prints the address of the demo page, where the
# control connects to the camera.
#   tools/run-demo.sh [--open] [--grid]   --open: open the page with xdg-open when there is one
#                                          --grid: the page of several views (web/grid.html,
#                                          2x2; 3x3 and one mount for all through its links)
#   tools/run-demo.sh --cli [vantrel-cli options...] [/mount]
#                                          a session of the camera in the terminal instead,
#                                          e.g. --cli --method http --frames /jpeg
# Stop it with Ctrl-C; both programs end with it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

mode=page
open_page=0
page_name=demo.html
if [ "${1:-}" = "--cli" ]; then
  mode=cli
  shift
else
  for a in "$@"; do
    case "$a" in
      --open) open_page=1 ;;
      --grid) page_name=grid.html ;;
      *) echo "usage: tools/run-demo.sh [--open] [--grid] | --cli [vantrel-cli options...] [/mount]" >&2; exit 2 ;;
    esac
  done
fi

tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$mode" = cli ]; then
  cmake --build build/release -j "$(nproc)" --target demo-camera vantrel-cli
else
  cmake --build build/release -j "$(nproc)" --target demo-camera corvane-host corvane
fi

work=$(mktemp -d)
camera_pid=
host_pid=
cleanup() {
  local status=$?
  for pid in $host_pid $camera_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_ready() {  # file, pid: waits for the READY line of a starting program
  for _ in $(seq 100); do
    grep -q READY "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# MPEG-4 is served from a short clip made here; the other formats are encoded live.
ffmpeg -v error -y -f lavfi -i testsrc=size=704x480:rate=25 -t 10 -c:v mpeg4 -g 25 -b:v 1500k \
  -f m4v "$work/clip.m4v"
build/release/bin/demo-camera --port 0 --mpeg4-file "$work/clip.m4v" >"$work/camera.out" 2>"$work/camera.err" &
camera_pid=$!
wait_ready "$work/camera.out" "$camera_pid" || { echo "demo camera did not start"; cat "$work/camera.err"; exit 1; }
port=$(awk '/READY/ {print $2}' "$work/camera.out")
echo "demo camera: rtsp://127.0.0.1:$port/{h264,mpeg4,jpeg,h264-l16,h264-pcmu,h264-pcma}"
export VANTREL_LOG_ROOT=${VANTREL_LOG_ROOT:-$top/build/release/log}

if [ "$mode" = cli ]; then
  # Options are passed on; without an address of its own the session plays /h264 for 10 s.
  args=("$@")
  [ ${#args[@]} -gt 0 ] || args=(--seconds 10)
  url="rtsp://127.0.0.1:$port/h264"
  for a in "${args[@]}"; do
    case "$a" in
      /*) url="rtsp://127.0.0.1:$port$a"; args=("${args[@]/$a}") ;;
    esac
  done
  build/release/bin/vantrel-cli ${args[@]} "$url"
  exit 0
fi

# --register: the page gets this build's control, also where another build's was registered.
build/release/bin/corvane-host --port 0 --register >"$work/host.out" &
host_pid=$!
wait_ready "$work/host.out" "$host_pid" || { echo "corvane-host did not start"; exit 1; }
# The host prints the demo page's address (with the token); the grid page sits beside it.
page="$(awk '/READY/ {print $3}' "$work/host.out")&camera=$port"
page="${page/\/demo.html\?//$page_name?}"
echo "page: $page"
if [ "$open_page" = 1 ]; then
  if command -v xdg-open >/dev/null; then
    # The address holds the token and a command line is readable by every local user: the
    # browser is given a file that only this user can read, which goes on to the page.
    opener="$work/open-page.html"
    (umask 077 && printf '<!doctype html><meta charset="utf-8"><meta name="referrer" content="no-referrer">\n<meta http-equiv="refresh" content="0;url=%s">\n' "$page" >"$opener")
    xdg-open "$opener" >/dev/null 2>&1 || echo "xdg-open could not open the page"
  else
    echo "no xdg-open here: open the page in a browser"
  fi
fi
echo "Ctrl-C stops the demo."
wait "$host_pid"
