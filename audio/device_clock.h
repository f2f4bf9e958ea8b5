// The mapping of event times onto the output frames of an engine that an audio device drives,
// learnt from the device's callbacks, and what those callbacks cost. Pure code: the device
// output (platform/sdl/sdl_audio) feeds it from its callback and asks it for every batch. The
// policy over the clock it learns is FrameMapping's (audio/frame_mapping.h), shared with the
// browser's output.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/frame_mapping.h"

namespace orv::audio {

// Event times are milliseconds on the app's one clock (the event loop's); frames are the
// engine's output frames. A batch for an event at t takes effect on llround(t * 48) plus an
// offset: the device clock, as the audio thread sees it at its earliest callback of the last
// one or two windows of kWindowCallbacks (a late callback only shows its thread woke late),
// plus the latency. The offset stays put within kSlewDeadband of that, so batches keep their
// relative timing to the sample; beyond it, it follows by at most a frame per device block,
// and a device change or a drift of more than half the latency takes it again.
class DeviceClock {
 public:
  static constexpr int kWindowCallbacks = 128;
  static constexpr std::int64_t kSlewDeadband = FrameMapping::kSlewDeadband;

  // Event thread, before the device starts. Allocates nothing, here or anywhere below.
  explicit DeviceClock(double latencyMs) : latencyMs_(latencyMs) {}

  // Audio thread, at the start of every callback: the frame its block starts on and the app
  // clock when the device asked for it. Wait-free.
  void onCallback(std::int64_t firstFrame, double nowMs);

  // Event thread: a device opens; the mapping is taken again from its first callback. Call it
  // before the device's callbacks start.
  void deviceChanged();
  // Event thread: the output frame for an event at `eventTimeMs`. `renderedFrames` and `nowMs`
  // stand in for the device clock until the device's first callback (the engine stands where
  // it stopped, as of now). Wait-free.
  std::int64_t frameFor(double eventTimeMs, std::int64_t renderedFrames, double nowMs);

  // Event thread.
  void setLatencyMs(double ms) { latencyMs_ = ms; }
  double latencyMs() const { return latencyMs_; }
  // Event thread: times the offset was taken again because the clocks drifted apart.
  std::uint64_t reanchors() const { return mapping_.reanchors(); }

 private:
  // Written by the audio thread, read by the event thread.
  std::atomic<double> deviceClock_{0.0};  // frame minus app clock in frames
  std::atomic<std::uint64_t> callbacks_{0};
  std::atomic<bool> forget_{true};  // set by the event thread for a new device
  static_assert(std::atomic<double>::is_always_lock_free);
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  static_assert(std::atomic<bool>::is_always_lock_free);

  // Audio thread only: the earliest callback is the one with the largest frame for its time.
  WindowedMax earliest_;
  int windowCallbacks_ = 0;

  // Event thread only.
  double latencyMs_;
  std::uint64_t callbacksAtOpen_ = 0;
  bool anchoredToDevice_ = false;  // anchored on a callback of the current device
  FrameMapping mapping_;
  std::uint64_t slewedAt_ = 0;  // callback count when the offset last moved
};

// The audio callback's health: how much of each block's time rendering it took, and how
// often it took longer than the block lasts (an overrun: the device ran dry, or nearly).
class CallbackMeter {
 public:
  // Audio thread, after every callback: rendering a block of `frames` took `busySeconds`.
  // Wait-free, no allocation.
  void record(double busySeconds, int frames);

  struct Reading {
    std::uint64_t callbacks = 0;
    std::uint64_t overruns = 0;
    double meanLoad = 0;  // busy time over block time, all callbacks together
    double peakLoad = 0;  // the largest of one callback
  };
  // Any thread. Wait-free.
  Reading read() const;

 private:
  std::atomic<std::uint64_t> callbacks_{0};
  std::atomic<std::uint64_t> overruns_{0};
  std::atomic<std::uint64_t> busyNs_{0};
  std::atomic<std::uint64_t> blockNs_{0};
  std::atomic<double> peakLoad_{0.0};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  static_assert(std::atomic<double>::is_always_lock_free);
};

}  // namespace orv::audio
