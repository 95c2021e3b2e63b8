#!/usr/bin/env bash
# Runs the demo camera with multicast in one network namespace and vantrel-cli in another,
# joined by a veth pair with link-local addresses. The group traffic exists only on that pair:
# nothing reaches the machine's own network. Needs root (ip netns).
#   multicast_netns.sh BINDIR [vantrel-cli options...]
set -euo pipefail
bin=$1; shift
tag=corvane$$
srv=${tag}s
cli=${tag}c
work=$(mktemp -d)
camera_pid=
cleanup() {
  local status=$?
  if [ -n "$camera_pid" ]; then
    kill "$camera_pid" 2>/dev/null || true
    wait "$camera_pid" 2>/dev/null || true
  fi
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

ip netns add "$srv"
ip netns add "$cli"
ip link add "${tag}a" type veth peer name "${tag}b"
ip link set "${tag}a" netns "$srv"
ip link set "${tag}b" netns "$cli"
ip -n "$srv" addr add 169.254.213.1/30 dev "${tag}a"
ip -n "$cli" addr add 169.254.213.2/30 dev "${tag}b"
for ns in "$srv" "$cli"; do
  ip -n "$ns" link set lo up
done
ip -n "$srv" link set "${tag}a" up
ip -n "$cli" link set "${tag}b" up
ip -n "$srv" route add 224.0.0.0/4 dev "${tag}a"
ip -n "$cli" route add 224.0.0.0/4 dev "${tag}b"

ip netns exec "$srv" "$bin/demo-camera" --port 0 --multicast --listen 169.254.213.1 \
  >"$work/camera.out" 2>"$work/camera.err" &
camera_pid=$!
for _ in $(seq 100); do
  grep -q READY "$work/camera.out" && break
  sleep 0.1
done
port=$(awk '/READY/ {print $2}' "$work/camera.out")
[ -n "$port" ] || { echo "demo camera did not start" >&2; cat "$work/camera.err" >&2; exit 3; }
ip netns exec "$cli" "$bin/vantrel-cli" "$@" "rtsp://169.254.213.1:$port/h264"
