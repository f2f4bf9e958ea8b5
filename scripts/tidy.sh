#!/bin/sh
# clang-tidy with the committed .clang-tidy over every source of the app, its backends, the
# sim harness and the build tools (not the tests or benchmarks), using the compile commands
# of a configured build (BUILD, default build). Fails on any finding.
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -f "$BUILD/compile_commands.json" ] || { echo "tidy: configure $BUILD first" >&2; exit 1; }
root=$(pwd)
run-clang-tidy -p "$BUILD" -j "$(nproc)" -quiet \
  "^$root/(app|audio|engine|generators|journal|keyboard|mixer|outbound|platform|screen|testing|tools)/" \
  >"$BUILD/tidy.log" 2>&1 || true
if grep -qE '(warning|error): ' "$BUILD/tidy.log"; then
  grep -E '(warning|error): ' "$BUILD/tidy.log" | sort -u >&2
  echo "tidy: findings above (the whole report: $BUILD/tidy.log)" >&2
  exit 1
fi
echo "tidy: $(grep -c '^clang-tidy' "$BUILD/tidy.log" 2>/dev/null || echo 0) files, no findings"
