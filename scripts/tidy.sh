#!/bin/sh
# clang-tidy with the committed .clang-tidy over every source of the app, its backends, the
# sim harness and the build tools (not the tests or benchmarks), using the compile commands
# of a configured build (BUILD, default build), then the page's own sources with the browser
# build's. Fails on any finding.
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -f "$BUILD/compile_commands.json" ] || { echo "tidy: configure $BUILD first" >&2; exit 1; }
root=$(pwd)
run-clang-tidy -p "$BUILD" -j "$(nproc)" -quiet \
  "^$root/(app|audio|base|engine|generators|journal|keyboard|mixer|outbound|platform|screen|testing|tools)/" \
  >"$BUILD/tidy.log" 2>&1 || true
if grep -qE '(warning|error): ' "$BUILD/tidy.log"; then
  grep -E '(warning|error): ' "$BUILD/tidy.log" | sort -u >&2
  echo "tidy: findings above (the whole report: $BUILD/tidy.log)" >&2
  exit 1
fi
echo "tidy: $(grep -c '^clang-tidy' "$BUILD/tidy.log" 2>/dev/null || echo 0) files, no findings"

# The page's own sources, which only emscripten builds (platform/web and the window's host and
# runners for a page in app/cli): linted with the browser build's compile commands (made by
# make web and by make test's browser test), for the wasm target and emscripten's system
# headers, as the compiler sees them.
WEB_APP=${WEB_BUILD:-$root/build-web}/app
if [ ! -f "$WEB_APP/compile_commands.json" ]; then
  echo "tidy: no browser build in $WEB_APP; platform/web not linted"
  exit 0
fi
sysroot=$(dirname "$(readlink -f "$(command -v emcc)")")/cache/sysroot
[ -d "$sysroot" ] || sysroot=/usr/share/emscripten/cache/sysroot
page_sources="$root/platform/web/*.cpp $root/platform/web/worklet/*.cpp
  $root/app/cli/window_sound_page.cpp $root/app/cli/page_runners.cpp"
# shellcheck disable=SC2086
for f in $page_sources; do
  clang-tidy -p "$WEB_APP" --quiet --header-filter="^$root/(platform/web|app/cli)/" \
    --extra-arg-before=--target=wasm32-unknown-emscripten --extra-arg-before=--sysroot="$sysroot" \
    --extra-arg-before=-D__EMSCRIPTEN__ --extra-arg-before=-DEMSCRIPTEN \
    --extra-arg=-Xclang --extra-arg=-iwithsysroot/include/compat \
    --extra-arg=-D_LIBCPP_ABI_VERSION=2 --extra-arg=-Wno-unused-command-line-argument "$f"
done >"$BUILD/tidy-web.log" 2>&1 || true
if grep -qE '(warning|error): ' "$BUILD/tidy-web.log"; then
  grep -E '(warning|error): ' "$BUILD/tidy-web.log" | sort -u >&2
  echo "tidy: findings above in the page's sources (the whole report: $BUILD/tidy-web.log)" >&2
  exit 1
fi
# shellcheck disable=SC2086
echo "tidy: the page's sources, $(ls $page_sources | wc -l) files, no findings"
