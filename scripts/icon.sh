#!/usr/bin/env bash
# Draws renderer/icon.png (256 px) from renderer/favicon.svg. The PNG is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
rsvg-convert -w 256 -h 256 renderer/favicon.svg -o renderer/icon.png
