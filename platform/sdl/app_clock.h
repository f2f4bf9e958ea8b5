// The SDL app's one clock: milliseconds since the program started, on
// std::chrono::steady_clock. The event loop's time, the microsecond stamps of input events and
// the audio output's mapping of event times onto frames all read it, so no constant bridges
// two clocks.
//
// It is the loops' time: while the sound follows a Link session at another tempo than the
// loops' own (platform/sdl/link_session), the audio thread sets its rate to the engine's frames
// per millisecond over 48, so timers and events keep their loop frames; otherwise its rate is
// 1 and it is steady_clock's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orv::sdl {

// Taken during static initialisation, before any thread reads it.
inline const std::chrono::steady_clock::time_point kAppClockEpoch =
    std::chrono::steady_clock::now();

// steady_clock's milliseconds since the epoch. Any thread: wait-free.
inline double steadyClockMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                   kAppClockEpoch)
      .count();
}

// The app clock's line: appClockMs = at + (steadyClockMs - since) * rate, changed by one
// writer (the audio thread) under a sequence number that readers check.
struct AppClockLine {
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<double> since{0.0};
  std::atomic<double> at{0.0};
  std::atomic<double> rate{1.0};
  static_assert(std::atomic<double>::is_always_lock_free);
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};
inline AppClockLine gAppClockLine;

// Any thread, the audio thread too: no allocation, no lock; a reader retries only while the
// audio thread changes the rate (a few stores), and the audio thread itself never does.
inline double appClockMs() {
  for (;;) {
    const std::uint64_t before = gAppClockLine.sequence.load(std::memory_order_acquire);
    // Acquire loads: the sequence's second reading below cannot come before them.
    const double since = gAppClockLine.since.load(std::memory_order_acquire);
    const double at = gAppClockLine.at.load(std::memory_order_acquire);
    const double rate = gAppClockLine.rate.load(std::memory_order_acquire);
    // Read within the sequence: a reading of steady_clock from after a change began is
    // retried, so no reader ever sees the clock go back.
    const double steady = steadyClockMs();
    if ((before & 1) == 0 && gAppClockLine.sequence.load(std::memory_order_relaxed) == before)
      return at + (steady - since) * rate;
  }
}

// The rate the app clock runs at against steady_clock.
inline double appClockRate() {
  return gAppClockLine.rate.load(std::memory_order_relaxed);
}

// Audio thread (the one writer): the clock runs on at `rate` from now, without a step.
// Wait-free, no allocation.
inline void setAppClockRate(double rate) {
  if (rate == gAppClockLine.rate.load(std::memory_order_relaxed)) return;
  const std::uint64_t s = gAppClockLine.sequence.load(std::memory_order_relaxed);
  // A full barrier (a locked exchange): the odd sequence is seen by every reader before "now"
  // is read below. With a plain store the processor may read the clock first, and a reader
  // whose own reading came after it would pass its check on the old line: the clock back by
  // the time between them times the change of rate.
  gAppClockLine.sequence.exchange(s + 1, std::memory_order_seq_cst);
  // The new line starts where the old one stands now, "now" taken once the change began.
  const double steady = steadyClockMs();
  const double at = gAppClockLine.at.load(std::memory_order_relaxed) +
                    (steady - gAppClockLine.since.load(std::memory_order_relaxed)) *
                        gAppClockLine.rate.load(std::memory_order_relaxed);
  // Release stores: a reader that sees any of them sees the odd sequence before them.
  gAppClockLine.since.store(steady, std::memory_order_release);
  gAppClockLine.at.store(at, std::memory_order_release);
  gAppClockLine.rate.store(rate, std::memory_order_release);
  gAppClockLine.sequence.store(s + 2, std::memory_order_release);
}

}  // namespace orv::sdl
