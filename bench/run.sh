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

# Master bus: true peak of rendered mixes (our own 4x and ffmpeg's ebur128), three loops left
# of thirty back to their own loudness, and the limiter's cost.
run bench_master_bus

# Headless runner: ten virtual minutes with the song generator, in process and through the
# orvane binary rendering to WAV.
run bench_headless

# Session journal: a busy hour's size, its cost on the event thread, and a 10-minute session
# exported through the orvane binary (speed and resident memory).
run bench_journal

# Pack figures: top end of full and busy mixes, phone-speaker loss, mono low end, kick pitch,
# key, DC and peaks of the pack the build made, each beside its target; the render time.
run bench_pack_figures || echo "pack figures: a target was missed (see above)"

# Pack switch: from a tap on a pack item to the new pack sounding, the pack read on the
# window's thread and swapped through the command ring, round the built packs.
run bench_pack_switch

# Link: the clicks of a loop in a window joined to a session, within 1 ms of a reference
# peer's beats (the test suite's run of it checks only that they are on the beats).
if [ -x "$BUILD/tests/link_session_test" ]; then
  echo "== link session"
  ORV_LINK_BOUNDS=1 "$BUILD/tests/link_session_test" || echo "link session: a bound was missed (see above)"
fi

# Start-up: process start to the first presented frame, thirty voices started, median of 10
# runs under Xvfb (one is started when there is no display).
echo "== startup"
sh "$(dirname "$0")/startup.sh" "$BUILD"

# Frame cost: the frame callback, and the callback plus drawing every control through the
# real painter, thirty loops on and thirty stutter gates running. The window renderer needs a
# display: run under Xvfb.
echo "== bench_frame"
(. "$(dirname "$0")/xvfb.sh" && orv_start_xvfb && "$BUILD/bench/bench_frame" --benchmark_repetitions=5)

# Input to sound: touches pushed into the running window app, the first changed output
# sample found as a null device paced like a sound card takes its blocks.
echo "== bench_latency"
(. "$(dirname "$0")/xvfb.sh" && orv_start_xvfb && "$BUILD/bench/bench_latency")

# Memory: resident set of the window app over a song-generator run (MEMORY_SECONDS, ten
# minutes by default).
echo "== memory"
sh "$(dirname "$0")/memory.sh" "$BUILD"

# Memory with three packs known: the window app switched round every pack by clicks.
echo "== pack memory"
sh "$(dirname "$0")/pack_memory.sh" "$BUILD"

# The browser build in chromium (make bench-web): page start, a render quantum's cost, touch
# to sound and frames a second at a phone's size, the worklet's timing, first load and time
# to playable, play again, the slip over a hidden spell.
echo "== browser"
sh "$(dirname "$0")/../scripts/web-test.sh" "$BUILD" bench || echo "browser: not measured (exit $?)"
