#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent:
# packages already present are skipped, and apt is not touched when nothing is missing.
set -euo pipefail

# clang and its sanitizer and libFuzzer runtimes compile the test build and the fuzz targets.
packages=(
    build-essential clang libclang-rt-14-dev cmake ninja-build ccache pkg-config lld
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libasound2-dev
    libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
    libpixman-1-dev
    libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
    libogg-dev libvorbis-dev libopus-dev libopusfile-dev libmpg123-dev
    libtheora-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
    libopusenc-dev libmp3lame-dev
    libsamplerate0-dev libsoundtouch-dev
    libfluidsynth-dev timgm6mb-soundfont
    nlohmann-json3-dev
    libfreetype-dev libfontconfig-dev libharfbuzz-dev fonts-ipafont-gothic fonts-dejavu-core
    libcurl4-openssl-dev libminizip-dev
    libbullet-dev
    python3 openssl
    # exFAT through FUSE: the zip downloads' tests on a file system that makes no hard links.
    exfat-fuse exfatprogs
    xvfb xauth libx11-dev xdotool openbox x11-utils
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
