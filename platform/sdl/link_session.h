// Playing with others: an Ableton Link session (tempo and beat phase shared with every peer on
// the local network) that the SDL audio output follows. Each block the audio thread maps its
// output frames to Link's host time (a filter over the device's callbacks plus the output
// latency), captures the session state and has the tempo follower (audio/tempo_follower)
// play the engine's loops so that their two-bar start lies on beat 0 of the session's 8-beat
// quantum, at the session's tempo. Orvane proposes 128 BPM, and its own phase, when it is
// alone; start/stop sync stays off (the loops always run).
//
// Built only where Ableton Link's headers are (ORV_HAVE_LINK); a browser has no UDP.
//
// Threads: the constructor, destructor, setEnabled, setOutputLatencyMs, peers, tempo and
// takeTiming run on the event thread; render on the audio thread, wait-free.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/audio_engine.h"
#include "audio/spsc_ring.h"
#include "audio/tempo_follower.h"
#include "platform/sdl/sdl_audio.h"

namespace orv::sdl {

class LinkSession final : public SdlAudioOutput::Stage {
 public:
  // Callbacks the host-time filter sees before the session is followed (0.34 s of 128-frame
  // blocks): its first line is rough.
  static constexpr std::size_t kSettlePoints = 128;
  // How far a block's host time may move off the last block's a block: one frame.
  static constexpr double kMaxHostStepFrames = 1.0;
  // Beyond this the fitted line is taken as it is (the loops then jump to the session).
  static constexpr double kSnapUs = 50000;
  // Blocks whose timing waits for the event thread to write it: 11 s of 128-frame blocks.
  static constexpr std::size_t kTimingCapacity = 4096;

  // Makes the Link peer (not yet joined) and the tempo follower over `engine`. Allocates;
  // before the device starts.
  explicit LinkSession(audio::AudioEngine& engine);
  ~LinkSession() override;
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // Event thread: joins or leaves the session.
  void setEnabled(bool on);
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Event thread: the output latency assumed beyond the callback: the device's buffer and
  // whatever the user adds (--output-latency).
  void setOutputLatencyMs(double ms) { latencyUs_.store(ms * 1000.0, std::memory_order_relaxed); }
  double outputLatencyMs() const { return latencyUs_.load(std::memory_order_relaxed) / 1000.0; }
  // Event thread: the other peers in the session, and its tempo.
  std::size_t peers() const;
  double tempo() const;
  // Event thread: how often the loops jumped to the session's phase.
  std::uint64_t realigns() const { return follower_.realigns(); }

  // One block's timing: its first output frame since the device started and the Link host
  // time, in microseconds, at which that frame is due at the output.
  struct Timing {
    std::int64_t frame = 0;
    std::int64_t hostUs = 0;
  };
  // Event thread: the next block's timing, oldest first; false when none waits.
  bool takeTiming(Timing* timing);
  // Any thread: blocks whose timing found the queue full and was dropped.
  std::uint64_t timingDropped() const { return dropped_.load(std::memory_order_relaxed); }

  // SdlAudioOutput::Stage. Audio thread; wait-free, no allocation.
  void render(float* interleaved, int frames, std::int64_t outputFrame) override;
  void deviceChanged() override { resetFilter_.store(true, std::memory_order_relaxed); }

 private:
  struct Peer;
  // A line through the last callbacks' (output frame, host time) points, taken relative to
  // the newest so that the sums keep their precision. Audio thread only.
  struct HostTimeFilter {
    static constexpr std::size_t kPoints = 512;
    std::array<double, kPoints> frames{};
    std::array<double, kPoints> micros{};
    std::size_t count = 0, next = 0;
    void reset() { count = next = 0; }
    // Adds a callback's point; gives the host time of `frame` and microseconds per frame.
    void add(double frame, double us, double* hostUs, double* usPerFrame);
  };

  std::unique_ptr<Peer> peer_;
  audio::TempoFollower follower_;
  HostTimeFilter filter_;
  audio::SpscRing<Timing> timing_{kTimingCapacity};
  std::atomic<bool> enabled_{false};
  std::atomic<bool> resetFilter_{false};
  std::atomic<double> latencyUs_{0.0};
  std::atomic<std::uint64_t> dropped_{0};
  bool tracking_ = false;  // audio thread: the host times below go on from block to block
  double lastHostUs_ = 0, lastUsPerFrame_ = 0;
  std::int64_t lastFrame_ = 0;
  bool joined_ = false;  // audio thread: the session has had our proposal since enabled
  static_assert(std::atomic<double>::is_always_lock_free);
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace orv::sdl
