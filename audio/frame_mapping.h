// The render-clock policy every audio output shares: how event times (milliseconds on the
// app's one clock) become the frames their batches take effect on. A batch for an event at t
// takes effect on llround(t * 48) plus an offset; the offset is the output's render clock
// (its frames minus the app clock in frames, as far ahead as it was seen over the current and
// the last window: the reading right after a render) plus the latency. The offset stays put
// within kSlewDeadband of that, so batches keep their relative timing to the sample; beyond
// the output's follow band it follows a bounded step at a time until it is back within the
// dead band; beyond its re-anchor bands it is taken again at once.
//
// DeviceClock (a device whose callbacks the audio thread sees) and ContextClock (a browser's
// audio context read from the page's thread) learn the render clock each their own way and
// hand it here. Pure code on the event thread: no allocation, no clock of its own.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/constants.h"

namespace orv::audio {

// The largest of a clock's readings over the current and the last window.
class WindowedMax {
 public:
  // Forgets every reading: `reading` is the only one.
  void reset(double reading) { current_ = last_ = reading; }
  void add(double reading) { current_ = std::max(current_, reading); }
  // The current window ends; the next one starts with `reading`.
  void roll(double reading) {
    last_ = current_;
    current_ = reading;
  }
  double value() const { return std::max(current_, last_); }

 private:
  double current_ = 0;
  double last_ = 0;
};

class FrameMapping {
 public:
  // A quarter of a millisecond, above the noise of a window's furthest reading.
  static constexpr std::int64_t kSlewDeadband = 12;

  // Where the offset wanted now may lie from the offset in force (frames; wanted above the
  // offset is "ahead"): beyond `aheadAnchor` or `behindAnchor` it is taken at once; beyond
  // `aheadFollow` or `behindFollow` it is followed, a step at a time, until it is within the
  // dead band again.
  struct Bands {
    std::int64_t aheadAnchor;
    std::int64_t behindAnchor;
    std::int64_t aheadFollow;
    std::int64_t behindFollow;
  };

  // How one update went.
  enum class Move { kStay, kFollow, kAnchor };

  // Takes `wanted` (the render clock plus the latency) into account. The mapping anchors on it
  // where it is not anchored yet, where `retake` says the clock is a new one (a device's
  // first reading), or beyond the anchor bands; a re-anchoring is counted where `counted`.
  // Otherwise it follows by at most `maxStep` frames. Where the output's engine stood still
  // since the last update (`stoodStill`: a suspended context while the app clock went on)
  // and the offset falls back on re-anchoring, *skip is set to the frames it fell back by:
  // the engine moves on by as much, unheard, so that the loops keep the phase of the app
  // clock; else *skip is 0.
  struct Update {
    std::int64_t wanted = 0;
    std::int64_t maxStep = 1;
    bool retake = false;
    bool counted = true;
    bool stoodStill = false;
  };
  Move update(const Update& u, const Bands& bands, std::int64_t* skip);

  bool anchored() const { return anchored_; }
  // frame = llround(t * 48) + offset().
  std::int64_t offset() const { return offset_; }
  std::int64_t frameFor(double eventTimeMs) const;
  // Times the offset was taken again (counted ones), frames it was moved by following.
  std::uint64_t reanchors() const { return reanchors_; }
  std::uint64_t slews() const { return slews_; }
  // Frames skipped in all.
  std::int64_t skipped() const { return skipped_; }

 private:
  bool anchored_ = false;
  bool following_ = false;
  std::int64_t offset_ = 0;
  std::uint64_t reanchors_ = 0;
  std::uint64_t slews_ = 0;
  std::int64_t skipped_ = 0;
};

// The render clock of a browser's audio context, read from the page's thread: the context's
// frames against the page's clock, polled (every frame and every batch), its furthest reading
// over one-second windows, and the FrameMapping over it. A reading far below the clock means
// the context fell behind for good (a stall of its thread): the windows start anew. A context
// that stands still (suspended while the page is hidden) is skipped ahead on its return by
// the time it stood still: at the latest when the page asks it to run again (update() then,
// before resumes()), so that the engine has moved on before its first quantum back; a hidden
// page gets no frames, so no reading at all may fall in the spell. Pure code on the page's
// thread.
class ContextClock {
 public:
  static constexpr double kWindowMs = 1000;
  // Ahead: beyond 1 ms the mapping follows a frame per batch, and beyond the latency less 1 ms
  // (batches would miss their frames) at once. Behind: within 6 ms (reading noise, a quantum
  // or two the device lost; sounds come that much later meanwhile) it stays, beyond it follows
  // at once. So timers keep their spacing to the frame while the context renders at its pace.
  static constexpr auto kFramesInMs = static_cast<std::int64_t>(kFramesPerMs);
  static constexpr std::int64_t kAheadBand = kFramesInMs;
  static constexpr std::int64_t kBehindBand = 6 * kFramesInMs;
  // A reading this far below the render clock: the context fell behind for good.
  static constexpr double kFallBackFrames = 20 * kFramesPerMs;

  // A reading: the context's frames (its currentTime in frames) at page time `nowMs`, and
  // whether it renders.
  void observe(double nowMs, double contextFrames, bool running);

  // The reading `observe(nowMs, contextFrames, running)`, and the mapping brought up to it
  // with the latency `latencyMs`. *skip: frames the engine must move on by first (see
  // FrameMapping::update).
  void update(double latencyMs, double nowMs, double contextFrames, bool running,
              std::int64_t* skip);

  // The context frame for an event at `eventTimeMs` (the page's clock), after
  // `update(latencyMs, nowMs, contextFrames, running, skip)`.
  std::int64_t frameFor(double eventTimeMs, double latencyMs, double nowMs, double contextFrames,
                        bool running, std::int64_t* skip);

  // The page has asked the context, standing still, to run again (after an update() that
  // skipped the time it stood still). Until it renders, it is starting, not standing still
  // unheard: the engine has moved on already, and a skip now would cut into the sound it
  // has begun to play. What the start takes is taken like a stall, behind.
  void resumes();

  const FrameMapping& mapping() const { return mapping_; }
  double renderClock() const { return renderClock_; }

 private:
  FrameMapping mapping_;
  WindowedMax window_;
  double windowStartMs_ = 0;
  double renderClock_ = 0;
  bool running_ = false;
  bool ranOnce_ = false;     // the context has rendered at some time
  bool stoodStill_ = false;  // it has stood still since, and since the mapping last ran
  bool resuming_ = false;    // asked to run again, and not rendering yet
};

}  // namespace orv::audio
