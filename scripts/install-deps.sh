#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need. Idempotent and
# non-interactive; runs apt-get update only when something is missing. Run as root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    libgtkmm-2.4-dev libgtk2.0-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    ffmpeg mplayer pulseaudio-utils
    xvfb xauth locales-all fonts-dejavu-core
    python3 clang-format
    xdotool imagemagick x11-utils
    dvdauthor genisoimage xorriso
    clang libclang-rt-14-dev libavutil-dev
    desktop-file-utils librsvg2-bin man-db groff-base dpkg-dev file lintian appstream
    libmysofa1
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
