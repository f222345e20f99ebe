#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need. Safe to run again.
# The program opens libcurl at its first web request (libcurl.so, libcurl.so.4 or libcurl.so.3): libcurl4
# is the package a user's machine needs for it.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache git lld
    juce-modules-source
    libasound2-dev libcurl4-gnutls-dev libcurl4 libflac-dev libvorbis-dev libogg-dev
    libpng-dev libjpeg-dev zlib1g-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
    libgtk-3-dev libwebkit2gtk-4.0-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth x11-apps x11-utils imagemagick libxtst6 openbox
    xdotool curl
    clang libclang-rt-14-dev llvm-14
    python3 xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
