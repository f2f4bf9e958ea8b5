#include "audio/device_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/sound_bank.h"

namespace orv::audio {

// Wait-free; called on the audio thread.
void DeviceClock::onCallback(std::int64_t firstFrame, double nowMs) {
  // How far the device's frame clock stands ahead of the app clock at this callback.
  const double observed = static_cast<double>(firstFrame) - nowMs * kFramesPerMs;
  if (forget_.exchange(false, std::memory_order_acquire)) {
    earliest_.reset(observed);
    windowCallbacks_ = 0;
  }
  earliest_.add(observed);
  deviceClock_.store(earliest_.value(), std::memory_order_relaxed);
  if (++windowCallbacks_ == kWindowCallbacks) {
    earliest_.roll(observed);
    windowCallbacks_ = 0;
  }
  callbacks_.fetch_add(1, std::memory_order_release);
}

void DeviceClock::deviceChanged() {
  callbacksAtOpen_ = callbacks_.load(std::memory_order_relaxed);
  anchoredToDevice_ = false;
  forget_.store(true, std::memory_order_release);
}

std::int64_t DeviceClock::frameFor(double eventTimeMs, std::int64_t renderedFrames, double nowMs) {
  const std::int64_t latency = std::llround(latencyMs_ * kFramesPerMs);
  const std::uint64_t count = callbacks_.load(std::memory_order_acquire);
  const bool fresh = count > callbacksAtOpen_;
  const double deviceClock = fresh ? deviceClock_.load(std::memory_order_relaxed)
                                   : static_cast<double>(renderedFrames) - nowMs * kFramesPerMs;
  // The first reading of a device's own clock, or a clock that drifted more than half the
  // latency, is taken as it is. Beyond the dead band the mapping follows the device clock a
  // frame per device block since it last moved: the first reading of a device is rough, and
  // a latency just above a block leaves no room for its error. Two batches then differ from
  // their events' spacing by a frame at most per block between them.
  FrameMapping::Update u;
  u.wanted = std::llround(deviceClock) + latency;
  u.maxStep = static_cast<std::int64_t>(count - slewedAt_);
  u.retake = fresh && !anchoredToDevice_;
  u.counted = anchoredToDevice_;
  const FrameMapping::Bands bands{latency / 2, latency / 2, kSlewDeadband, kSlewDeadband};
  std::int64_t skip = 0;  // the device never stands still: nothing to skip
  const FrameMapping::Move move = mapping_.update(u, bands, &skip);
  if (move == FrameMapping::Move::kAnchor) anchoredToDevice_ = fresh;
  if (move != FrameMapping::Move::kStay) slewedAt_ = count;
  return mapping_.frameFor(eventTimeMs);
}

// Wait-free; called on the audio thread.
void CallbackMeter::record(double busySeconds, int frames) {
  const double blockSeconds = frames / static_cast<double>(kSampleRate);
  const double load = blockSeconds > 0 ? busySeconds / blockSeconds : 0.0;
  busyNs_.fetch_add(static_cast<std::uint64_t>(busySeconds * 1e9), std::memory_order_relaxed);
  blockNs_.fetch_add(static_cast<std::uint64_t>(blockSeconds * 1e9), std::memory_order_relaxed);
  if (load > 1.0) overruns_.fetch_add(1, std::memory_order_relaxed);
  // Only the audio thread writes the peak: a plain load and store keep it wait-free.
  if (load > peakLoad_.load(std::memory_order_relaxed))
    peakLoad_.store(load, std::memory_order_relaxed);
  callbacks_.fetch_add(1, std::memory_order_release);
}

CallbackMeter::Reading CallbackMeter::read() const {
  Reading r;
  r.callbacks = callbacks_.load(std::memory_order_acquire);
  r.overruns = overruns_.load(std::memory_order_relaxed);
  const std::uint64_t block = blockNs_.load(std::memory_order_relaxed);
  r.meanLoad = block > 0 ? static_cast<double>(busyNs_.load(std::memory_order_relaxed)) /
                               static_cast<double>(block)
                         : 0.0;
  r.peakLoad = peakLoad_.load(std::memory_order_relaxed);
  return r;
}

}  // namespace orv::audio
