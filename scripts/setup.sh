#!/bin/sh
# Installs the Debian packages the build, the app and the tests need; does nothing when all
# are present. Uses sudo when not root.
set -e
PKGS="cmake ninja-build g++ clang clang-format clang-tidy libclang-rt-14-dev pkg-config libsdl2-dev libsndfile1-dev libsoxr-dev libsdl2-ttf-dev \
fonts-dejavu-core libgtest-dev libgmock-dev libbenchmark-dev libstb-dev xvfb xauth xdotool \
sox ffmpeg espeak-ng pocketsphinx pocketsphinx-en-us libflac-dev libfftw3-dev zlib1g-dev ableton-link-dev libasio-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "setup: installing$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
