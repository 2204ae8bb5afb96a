#!/usr/bin/env bash
# Installs what is missing, builds the program (not the tests or benchmarks, which the test
# command and the bench script build) and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh zorvan-velisto
# The web engine's sandbox does not run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec ./build/zorvan-velisto "$@"
