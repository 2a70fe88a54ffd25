#!/usr/bin/env bash
# Installs whatever Debian 12 packages the build, the program and the tests
# need and are missing. Quick when everything is there already.
#
#   scripts/deps.sh          everything
#   scripts/deps.sh build    only what building the default preset needs
set -euo pipefail

# What the default build compiles and links against.
build_packages=(
    cmake ninja-build g++ pkg-config
    # the linker the build uses when it is there (faster than the default)
    lld
    qt6-base-dev qt6-webengine-dev qt6-svg-dev libqt6svg6 libmpv-dev libcurl4-openssl-dev
    # the code page of stream titles (libmpv links it already)
    libuchardet-dev
    googletest libgtest-dev libbenchmark-dev
    # the tests' virtual pointer on the Wayland compositor (a Wayland client)
    libwayland-dev
)

packages=("${build_packages[@]}")
if [[ ${1:-} != build ]]; then
    packages+=(
        # the fuzz build: clang, its sanitizer and libFuzzer runtimes
        clang libclang-rt-14-dev
        # run: audio, fonts
        pulseaudio pulseaudio-utils fonts-wine fontconfig
        # tests: display, window manager, tray host, input, sound and page tools
        xvfb xauth xdotool openbox x11-utils trayer imagemagick
        sox libsox-fmt-mp3 lame mpv openssl nginx-light python3 appstream desktop-file-utils
        # the kept-song tests: their station's songs are encoded, and kept files
        # decoded, with ffmpeg
        ffmpeg
        # native Wayland: a headless compositor, its screenshots, Qt's platform
        sway grim qt6-wayland
        # the store's test on a full ext4 file system: mkfs.ext4, losetup
        e2fsprogs mount
        # the desktop's media controls: a private session bus, gdbus, playerctl
        dbus libglib2.0-bin playerctl
        # dbus-launch, which a start without a session bus on an X display would
        # use to autolaunch one: present, so the tests see that nothing does
        dbus-x11
        # the accessibility bus and registry that the screen-reader test reads
        # the window through
        at-spi2-core
        # the Debian package and its checks
        dpkg-dev fakeroot file lintian
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]} == 0)); then
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    SUDO=sudo
else
    SUDO=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
