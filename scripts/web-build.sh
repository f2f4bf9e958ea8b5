#!/bin/sh
# Builds the app for the browser into $WEB_BUILD/www (index.html, orvane.js, orvane.wasm,
# orvane.data). Usage: scripts/web-build.sh [NATIVE_BUILD]
# The loop pack and the glyph atlas are made by native tools: they come from NATIVE_BUILD
# (default: build), whose target orv_assets is built first unless ORV_WEB_SKIP_ASSETS=1 says
# they are already there. Exits 77 when what it needs cannot be downloaded.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NATIVE=${1:-$ROOT/build}
case $NATIVE in /*) ;; *) NATIVE=$ROOT/$NATIVE ;; esac
export WEB_BUILD=${WEB_BUILD:-$ROOT/build-web}
export NODE_PATH=/usr/share/nodejs
JOBS=${JOBS:-$(nproc)}

sh "$ROOT/scripts/web-setup.sh" || exit $?

if [ "${ORV_WEB_SKIP_ASSETS:-0}" != 1 ]; then
  [ -f "$NATIVE/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$NATIVE" -G Ninja >/dev/null
  cmake --build "$NATIVE" --target orv_assets -j "$JOBS"
fi

SDL_SRC=$(ls -d "$WEB_BUILD"/sdl2-src/SDL2-*/ | head -n 1)
FLAC_SRC=$(ls -d "$WEB_BUILD"/flac-src/flac-*/ | head -n 1)
OPUS_SRC=$(ls -d "$WEB_BUILD"/opus-src/opus-*/ | head -n 1)
OGG_SRC=$(ls -d "$WEB_BUILD"/ogg-src/libogg-*/ | head -n 1)
OPUSFILE_SRC=$(ls -d "$WEB_BUILD"/opusfile-src/opusfile-*/ | head -n 1)
ZLIB_SRC=$(ls -d "$WEB_BUILD"/zlib-src/zlib-*/ | head -n 1)
SOURCES="-DORV_SDL2_SOURCE=${SDL_SRC%/} -DORV_FLAC_SOURCE=${FLAC_SRC%/} \
-DORV_OPUS_SOURCE=${OPUS_SRC%/} -DORV_OGG_SOURCE=${OGG_SRC%/} -DORV_OPUSFILE_SOURCE=${OPUSFILE_SRC%/} \
-DORV_ZLIB_SOURCE=${ZLIB_SRC%/}"
APP=$WEB_BUILD/app
if [ ! -f "$APP/CMakeCache.txt" ]; then
  emcmake cmake -S "$ROOT/web" -B "$APP" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_WERROR=ON \
    $SOURCES -DORV_NATIVE_BUILD="$NATIVE" -DORV_WEB_OUT="$WEB_BUILD/www" \
    >/dev/null
else
  cmake "$APP" $SOURCES -DORV_NATIVE_BUILD="$NATIVE" >/dev/null
fi
cmake --build "$APP" -j "$JOBS"
echo "web: built $WEB_BUILD/www"
