#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and run the project.
# Only missing packages are installed; a machine that has them all does nothing.
set -euo pipefail

packages=(
  # build
  cmake make g++ pkg-config clang libclang-rt-14-dev
  libboost1.74-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavutil-dev libswscale-dev libturbojpeg0-dev libsdl2-dev libyuv-dev
  libgstreamer1.0-dev libgstrtspserver-1.0-dev
  # test peers and tools
  ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-rtsp
  gir1.2-gst-rtsp-server-1.0 openssl glib-networking iproute2 util-linux procps
  # the page side: the browser of the browser tests (driven by playwright-core from npm)
  chromium
)
# Node with npm for the browser tests; a machine that has a node of its own keeps it.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests' node packages, from the committed lock file; again only when missing or
# older than the lock file. No browser is downloaded: the tests use the Debian one.
top=$(cd "$(dirname "$0")/.." && pwd)
web_tests="$top/tests/web"
if [ -f "$web_tests/package-lock.json" ] && command -v npm >/dev/null; then
  stamp="$web_tests/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$web_tests/package-lock.json" -nt "$stamp" ]; then
    echo "installing node packages of tests/web"
    (cd "$web_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null)
  fi
fi
