#!/bin/bash
# The live view of one 1080p H.265 session against ffmpeg decoding the same session: CPU seconds
# per stream-second over a window of S seconds that starts W seconds after the client started,
# and the pictures each decoded per second over its whole run. The stream is a pre-encoded clip
# (1920x1080, 25 frames a second, about 4 Mbit/s, key frame every second) served by the demo
# camera (the GStreamer RTSP server) on 127.0.0.1.
#   bench/live/run.sh [--seconds S] [--method udp|tcp]
# Prints a table, then one line per client:
#   live,h265-1080p,<client>,<pictures per s>,<cpu s per stream-second>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${CORVANE_BUILD:-$root/build/release}
seconds=20
method=udp
warmup=4
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --method) method=$2; shift 2 ;;
    *) echo "usage: bench/live/run.sh [--seconds S] [--method udp|tcp]" >&2; exit 2 ;;
  esac
done
cmake --build "$build" -j2 --target bench_live_receiver demo-camera >/dev/null
clip=$build/bench-live-h265-1080p.mkv
if [ ! -s "$clip" ]; then
  echo "making the 1080p H.265 clip..." >&2
  ffmpeg -v error -y -f lavfi -i 'testsrc2=size=1920x1080:rate=25,noise=alls=8:allf=t' -t 60 \
    -pix_fmt yuv420p -c:v libx265 -preset veryfast \
    -x265-params log-level=none:bframes=0:keyint=25:vbv-maxrate=4000:vbv-bufsize=2000:bitrate=4000 \
    "$clip"
fi
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

cpu_of() {  # user + system seconds of a process so far
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}

measure() {  # client, then its command; the camera's URL is $url
  local client=$1; shift
  local start; start=$(date +%s.%N)
  "$@" >"$tmp/$client.out" 2>"$tmp/$client.err" &
  local pid=$!
  pids+=("$pid")
  sleep "$warmup"
  local before; before=$(cpu_of "$pid")
  sleep "$seconds"
  local after; after=$(cpu_of "$pid")
  kill -INT "$pid"
  wait "$pid" || true
  local end; end=$(date +%s.%N)
  local pictures
  if [ "$client" = vantrel ]; then
    pictures=$(sed -n 's/^pictures=\([0-9]*\).*/\1/p' "$tmp/$client.out")
  else
    pictures=$(tr '\r' '\n' <"$tmp/$client.err" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1)
  fi
  awk -v c="$client" -v p="${pictures:-0}" -v s="$seconds" -v b="$before" -v a="$after" \
      -v t0="$start" -v t1="$end" \
      'BEGIN { printf "%s %.1f %.3f\n", c, p / (t1 - t0), (a - b) / s }' >>"$tmp/results"
}

"$build/bin/demo-camera" --port 0 --mount /live \
  "( filesrc location=$clip ! matroskademux ! h265parse config-interval=-1 ! rtph265pay name=pay0 pt=96 mtu=1400 )" \
  >"$tmp/camera.out" 2>"$tmp/camera.err" &
camera=$!
pids+=("$camera")
for _ in $(seq 100); do grep -q READY "$tmp/camera.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^READY \([0-9]*\)/\1/p' "$tmp/camera.out")
url="rtsp://127.0.0.1:$port/live"

measure vantrel "$build/bin/bench_live_receiver" "$url" "$method"
measure ffmpeg ffmpeg -nostdin -hide_banner -loglevel error -stats -rtsp_transport "$method" \
  -i "$url" -map 0:v -f null -

printf '%-10s %16s %28s\n' client 'pictures per s' 'cpu s per stream-second'
while read -r c p u; do printf '%-10s %16s %28s\n' "$c" "$p" "$u"; done <"$tmp/results"
while read -r c p u; do echo "live,h265-1080p,$c,$p,$u"; done <"$tmp/results"
