#!/bin/sh
# ThreadSanitizer over what the event thread and the audio thread share: the command ring,
# the engine rendering on a thread of its own, the device clock and SDL's audio device, and
# the command queue under load, the mix recorder's writer thread, and the session journal's
# writer and SAVE LAST threads against the event thread. Builds only those tests, in BUILD
# (default build-tsan).
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build-tsan}
TESTS="audio_ring_test audio_engine_test audio_device_clock_test audio_sdl_test robust_command_ring_test"
TESTS="$TESTS audio_mix_recorder_test journal_writer_test"
cmake -S . -B "$BUILD" -G Ninja -DORV_TSAN=ON -DORV_WERROR=ON -DORV_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$(nproc)" --target $TESTS
labels=$(echo "$TESTS" | sed 's/ /|/g')
cd "$BUILD"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j "$(nproc)" -L "^($labels)\$"
