#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again.
set -euo pipefail

pkgs=(
  # build
  cmake g++ ninja-build pkg-config clang-format ccache
  # framework: Qt 6 with Chromium web views
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin libqt6svg6
  libgl-dev libx11-dev libxcb1-dev libxcb-shape0-dev
  # libraries
  nlohmann-json3-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev libcpp-httplib-dev
  libpulse-dev libsecret-1-dev libexpected-dev libidn2-dev
  # tests
  libgtest-dev libgmock-dev googletest libbenchmark-dev libsoxr-dev libspeexdsp-dev
  xvfb xauth xdotool trayer xcompmgr x11-utils openbox pulseaudio pulseaudio-utils dbus gnome-keyring libsecret-tools
  ffmpeg sox espeak-ng fonts-dejavu-core procps psmisc openssl
  # parser fuzzing (clang's libFuzzer) and the subtitle benchmark's baseline
  clang libclang-rt-14-dev python3-srt
  # drawing the app icon (scripts/icon.sh)
  librsvg2-bin
  # the player server's benchmark baseline (started by the bench itself)
  nginx-light
)
# Node.js ships npm on some machines (its own packaging) and separately on others.
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  # Packages that ship a service (nginx, dbus, ...) must not start it here: the tests and
  # benches start what they need themselves.
  guard=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    guard=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$guard" >/dev/null && $SUDO chmod 755 "$guard"
  fi
  status=0
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  [ -n "$guard" ] && $SUDO rm -f "$guard"
  [ $status -eq 0 ] || exit $status
fi

# Page-side packages (fonts, test driver) from package-lock.json.
cd "$(dirname "$0")/.."
# A linked node_modules is shared with other checkouts: `npm ci` would empty it under them.
if [ -f package.json ] && [ ! -L node_modules ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
