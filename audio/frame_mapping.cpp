#include "audio/frame_mapping.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/constants.h"

namespace orv::audio {

FrameMapping::Move FrameMapping::update(const Update& u, const Bands& bands, std::int64_t* skip) {
  *skip = 0;
  const std::int64_t away = u.wanted - offset_;  // > 0: the render clock moved ahead
  if (!anchored_ || u.retake || away > bands.aheadAnchor || -away > bands.behindAnchor) {
    if (anchored_ && u.counted) ++reanchors_;
    if (anchored_ && u.stoodStill && u.wanted < offset_) {
      *skip = offset_ - u.wanted;
      skipped_ += *skip;
    }
    offset_ = u.wanted;
    anchored_ = true;
    following_ = false;
    return Move::kAnchor;
  }
  const bool follow = following_ || away > bands.aheadFollow || -away > bands.behindFollow;
  if (!follow || std::llabs(away) <= kSlewDeadband) {
    following_ = false;
    return Move::kStay;
  }
  // Two batches then differ from their events' spacing by at most the steps taken between
  // them, and only while the mapping follows.
  following_ = true;
  const std::int64_t step = std::min<std::int64_t>(std::llabs(away), u.maxStep);
  if (step <= 0) return Move::kStay;
  offset_ += away > 0 ? step : -step;
  ++slews_;
  return Move::kFollow;
}

std::int64_t FrameMapping::frameFor(double eventTimeMs) const {
  return std::llround(eventTimeMs * kFramesPerMs) + offset_;
}

void ContextClock::observe(double nowMs, double contextFrames, bool running) {
  const double observed = contextFrames - nowMs * kFramesPerMs;
  if (!running) {
    // Standing still: the next quantum rendered will be the one at the frame it stands on.
    running_ = false;
    // Before the first gesture nothing has played yet; once asked to run again, the context
    // is starting.
    stoodStill_ = ranOnce_ && !resuming_;
    renderClock_ = observed;
    return;
  }
  ranOnce_ = true;
  resuming_ = false;
  if (!running_ || observed < renderClock_ - kFallBackFrames) {
    running_ = true;
    windowStartMs_ = nowMs;
    window_.reset(observed);
  }
  window_.add(observed);
  if (nowMs - windowStartMs_ >= kWindowMs) {
    window_.roll(observed);
    windowStartMs_ = nowMs;
  }
  renderClock_ = window_.value();
}

void ContextClock::update(double latencyMs, double nowMs, double contextFrames, bool running,
                          std::int64_t* skip) {
  observe(nowMs, contextFrames, running);
  const std::int64_t latency = std::llround(latencyMs * kFramesPerMs);
  FrameMapping::Update u;
  u.wanted = std::llround(renderClock_) + latency;
  u.maxStep = 1;  // a frame per batch
  // Back from standing still, the mapping is taken anew from the first reading: the whole
  // time it stood still is skipped, none of it left within the bands.
  u.retake = running_ && stoodStill_;
  u.counted = running_;
  u.stoodStill = stoodStill_;
  const FrameMapping::Bands bands{latency - kAheadBand, kBehindBand, kAheadBand,
                                  std::numeric_limits<std::int64_t>::max()};
  mapping_.update(u, bands, skip);
  if (running_) stoodStill_ = false;
}

std::int64_t ContextClock::frameFor(double eventTimeMs, double latencyMs, double nowMs,
                                    double contextFrames, bool running, std::int64_t* skip) {
  update(latencyMs, nowMs, contextFrames, running, skip);
  return mapping_.frameFor(eventTimeMs);
}

void ContextClock::resumes() {
  if (running_) return;
  resuming_ = true;
  stoodStill_ = false;
}

}  // namespace orv::audio
