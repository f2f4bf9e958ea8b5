#!/bin/sh
# Runs the benchmarks of a build folder (default: build); each prints its figures next to
# their targets. Add one `run` line per benchmark.
set -e
BUILD=${1:-build}
run() {
  name=$1
  shift
  echo "== $name"
  "$BUILD/bench/$name" "$@"
}

# Mixer: 600 s of thirty loops, per-block cost, and sox mixing the same files.
run bench_mixer

# Headless runner: ten virtual minutes with the song generator, in process and through the
# orvane binary rendering to WAV.
run bench_headless
