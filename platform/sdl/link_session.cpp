#if ORV_HAVE_LINK
#include "platform/sdl/link_session.h"

#include <ableton/Link.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/constants.h"
#include "platform/sdl/app_clock.h"

namespace orv::sdl {
namespace {

constexpr double kQuantum = audio::TempoFollower::kQuantumBeats;

std::chrono::microseconds micros(double us) {
  return std::chrono::microseconds(std::llround(us));
}

}  // namespace

struct LinkSession::Peer {
  ableton::Link link{audio::TempoFollower::kLoopTempo};
};

LinkSession::LinkSession(audio::AudioEngine& engine)
    : peer_(std::make_unique<Peer>()), follower_(engine) {}

LinkSession::~LinkSession() {
  peer_->link.enable(false);
}

void LinkSession::setEnabled(bool on) {
  peer_->link.enable(on);
  enabled_.store(on, std::memory_order_relaxed);
}

std::size_t LinkSession::peers() const {
  return peer_->link.numPeers();
}

double LinkSession::tempo() const {
  return peer_->link.captureAppSessionState().tempo();
}

bool LinkSession::takeTiming(Timing* timing) {
  if (timing_.available() == 0) return false;
  *timing = timing_.peek(0);
  timing_.pop(1);
  return true;
}

// wait-free; called on the audio thread
void LinkSession::HostTimeFilter::add(double frame, double us, double* hostUs, double* usPerFrame) {
  frames[next] = frame;
  micros[next] = us;
  next = (next + 1) % kPoints;
  count = std::min(count + 1, kPoints);
  // Least squares through the points, relative to the newest one.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = frames[i] - frame, y = micros[i] - us;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const auto n = static_cast<double>(count);
  const double d = n * sxx - sx * sx;
  const double nominal = 1e6 / kSampleRate;
  double slope = d > 0 ? (n * sxy - sx * sy) / d : nominal;
  // The first points say little; a device far off its rate (SDL's disk writer sleeps whole
  // milliseconds: 2 for a 2.7 ms block) is still followed.
  if (count < 16 || std::fabs(slope / nominal - 1) > 0.5) slope = nominal;
  const double intercept = (sy - slope * sx) / n;
  *hostUs = us + intercept;
  *usPerFrame = slope;
}

// wait-free; called on the audio thread
void LinkSession::render(float* interleaved, int frames, std::int64_t outputFrame) {
  ableton::Link& link = peer_->link;
  if (resetFilter_.exchange(false, std::memory_order_relaxed)) {
    filter_.reset();
    tracking_ = false;
  }
  const double now = static_cast<double>(link.clock().micros().count());
  double fitted = 0, usPerFrame = 0;
  filter_.add(static_cast<double>(outputFrame), now, &fitted, &usPerFrame);
  // The block's host time goes on from the last block's and moves towards the fitted line by
  // at most kMaxHostStepFrames a block, which the follower keeps up with; a line that jumped
  // far (a stall, a new device) is taken as it is.
  double hostUs = fitted;
  if (tracking_) {
    const double predicted =
        lastHostUs_ + lastUsPerFrame_ * static_cast<double>(outputFrame - lastFrame_);
    const double limit = kMaxHostStepFrames * usPerFrame;
    if (std::fabs(fitted - predicted) < kSnapUs)
      hostUs = predicted + std::clamp(fitted - predicted, -limit, limit);
  }
  tracking_ = filter_.count >= kSettlePoints;
  lastHostUs_ = hostUs;
  lastUsPerFrame_ = usPerFrame;
  lastFrame_ = outputFrame;
  // When the block's first frame is heard.
  hostUs += latencyUs_.load(std::memory_order_relaxed);
  const double endUs = hostUs + usPerFrame * frames;

  // The session is followed once the filter has seen the device for a while.
  const bool on = enabled_.load(std::memory_order_relaxed) && filter_.count >= kSettlePoints;
  if (on) {
    auto state = link.captureAudioSessionState();
    const double beat = follower_.loopBeat();
    const bool alone = link.numPeers() == 0;
    const bool far = std::fabs(follower_.phaseError()) > audio::TempoFollower::kRealignFrames;
    if (beat >= 0 && (!joined_ || (alone && far && !follower_.realigning()))) {
      // Alone, the session takes our tempo (first) and our loops' phase, whenever the loops
      // left it (a restart); with peers, requestBeatAtTime keeps theirs and the loops come to
      // it at the next quantum boundary.
      if (alone && !joined_) state.setTempo(audio::TempoFollower::kLoopTempo, micros(hostUs));
      state.requestBeatAtTime(beat, micros(hostUs), kQuantum);
      link.commitAudioSessionState(state);
      state = link.captureAudioSessionState();
      joined_ = true;
      follower_.forgetPhase();
    }
    audio::TempoFollower::Session session;
    session.beatAtStart = state.beatAtTime(micros(hostUs), kQuantum);
    session.beatAtEnd = state.beatAtTime(micros(endUs), kQuantum);
    session.alone = alone;
    follower_.render(interleaved, frames, &session);
    // The app's clock runs at the engine's pace: its frames per millisecond over 48.
    setAppClockRate(follower_.rate() * 1000.0 / (usPerFrame * kFramesPerMs));
  } else {
    follower_.render(interleaved, frames, nullptr);
    setAppClockRate(follower_.rate());
    joined_ = false;
  }

  const Timing t{outputFrame, std::llround(hostUs)};
  if (!timing_.pushAll(&t, 1)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace orv::sdl
#endif
