#!/usr/bin/env bash
# Configures and builds the default preset (build/). Extra arguments go to
# the configure step, e.g. -DSiteHost=radio.example.org
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default "$@" >/dev/null
cmake --build --preset default -- -j"$(nproc)"
