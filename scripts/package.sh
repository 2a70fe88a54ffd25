#!/usr/bin/env bash
# Builds the Debian package build/tunelark_VERSION_ARCH.deb from the install
# rules (CPack's DEB generator; cmake/Packaging.cmake). Extra arguments go to
# the configure step, e.g. -DSiteHost=radio.example.org. Then, as root:
#   apt install ./build/tunelark_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh "$@"
rm -f build/tunelark_*.deb
(cd build && cpack --config CPackConfig.cmake >/dev/null)
ls build/tunelark_*.deb
