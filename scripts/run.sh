#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tunelark with its shipped
# station list (build/bin/Tunelark beside build/bin/Tunelark.dll).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Tunelark needs a graphical desktop and none was found (DISPLAY is not set); on a machine without one, try: xvfb-run -a scripts/run.sh" >&2
    exit 1
fi
exec build/bin/Tunelark
