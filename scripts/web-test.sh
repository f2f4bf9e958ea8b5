#!/bin/sh
# Builds the app for the browser and runs web/browser_test.js on it in chromium, or with
# `bench` web/browser_bench.js (the real-time figures beside their targets).
# Usage: scripts/web-test.sh [NATIVE_BUILD] [bench]   (the native build supplies the assets)
# Exits 77 when emscripten, chromium, the SDL2 source or playwright-core are missing and
# cannot be downloaded; a build or test failure exits non-zero otherwise.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NATIVE=${1:-$ROOT/build}
export WEB_BUILD=${WEB_BUILD:-$ROOT/build-web}
# Built by the native build already (the tests depend on them): no second build of that tree
# while its other tests run.
if [ -f "$NATIVE/assets/manifest.tsv" ] && [ -f "$NATIVE/assets/glyphs.bmp" ]; then
  export ORV_WEB_SKIP_ASSETS=1
fi
sh "$ROOT/scripts/web-build.sh" "$NATIVE" || exit $?
cd "$ROOT/web"
if [ "${2:-}" = bench ]; then
  exec node browser_bench.js "$WEB_BUILD/www"
fi
exec node browser_test.js "$WEB_BUILD/www" "$NATIVE/assets"
