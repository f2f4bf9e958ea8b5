// The event-thread side of the audio engine: the orv::Audio the core talks to. Hands out
// voice ids and slots without waiting, gathers the commands of one handler into a batch and
// publishes it to the real-time side, stamped with the frame it must take effect on.
//
// Threads: every member runs on the event thread, never on the audio thread, and never waits
// for it. Nothing allocates once constructed, except publishAt() and flushOverflow() while the
// ring is full: a batch that does not fit is copied into the overflow queue (see
// flushOverflow).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/engine_link.h"
#include "platform/audio.h"

namespace orv::audio {

// Left and right gains of a setting: a balance, not a constant-power pan. Any thread.
void balanceGains(const SoundSetting& setting, float* left, float* right);

class AudioCommandQueue final : public Audio {
 public:
  // Takes every slot's and the batch's memory up front. `engine` is the real-time side the
  // batches go to (an AudioEngine, or a link to one rendered elsewhere); it must outlive the
  // queue.
  explicit AudioCommandQueue(EngineLink& engine);

  // The Audio the core sees: each call queues at most one command per slot into the batch
  // being gathered (a later command for a slot replaces the earlier one), and reads of the
  // peaks are relaxed atomic loads of what the audio thread last metered. No allocation.
  SoundId makeSound(std::string_view className) override;
  VoiceId play(SoundId sound, double offsetMs, int repeatCount) override;
  void apply(VoiceId voice, const SoundSetting& setting) override;
  void stop(VoiceId voice) override;
  float peakLeft(VoiceId voice) const override;
  float peakRight(VoiceId voice) const override;
  double heardPhase(VoiceId voice, double timeMs) const override;
  float outputLevel() const override { return engine_.outputPeak(); }

  // The frame of the bus the listener hears at an event time: the frame its batch would take
  // effect on, less the output's latency, the limiter's look-ahead and the block in the
  // device's buffer (offline, where a frame is heard as it is rendered, less the look-ahead).
  // Without it heardPhase() tells nothing.
  using HeardClock = std::function<std::int64_t(double eventTimeMs)>;
  void setHeardClock(HeardClock heardFrame) { heardFrame_ = std::move(heardFrame); }

  // Publishes the commands queued since the last publish as one batch taking effect on
  // output `frame` (routeEvents maps each handler's event time to it). Called after every
  // handler; does nothing but flushOverflow() when the handler issued no command. Allocates
  // only when the ring is full.
  void publishAt(std::int64_t frame);

  // Sees every publish as it is made, on the event thread: the frame, and the batch (its
  // kBatch header first) or, when the handler issued nothing, no commands. For a journal of
  // the session; it must not wait.
  using PublishObserver =
      std::function<void(std::int64_t frame, const Command* commands, std::size_t count)>;
  void setPublishObserver(PublishObserver observer) { observer_ = std::move(observer); }

  // Moves batches that found the ring full into it, oldest first, as far as they fit.
  //
  // The ring holds dozens of full batches, so it only fills when the audio thread is not
  // running (a device being replaced) or a test queues many handlers without rendering. The
  // producer never waits then: a batch that does not fit goes whole into an event-thread
  // queue (allocating its copy) and enters the ring whole, in order, on a later publish or
  // flush. Its target frame is kept; if that frame has passed by then, it takes effect on the
  // next block.
  void flushOverflow();
  std::size_t overflowBatches() const { return overflow_.size(); }

  // The mix recording: a take starts, or the running one ends, on the frame of the batch
  // being gathered, with the handler's other commands. At most two such commands go into
  // one batch: later ones replace the second.
  void recordStart(std::uint32_t take);
  void recordStop();

  // A bank swap: from the frame of the batch being gathered on, `bank` plays in place of the
  // one playing, every voice going on at its place (AudioEngine's kSwapBank), and sounds are
  // named in it. `index` must be free in the engine (bankFree). False, queuing nothing, where
  // the engine cannot swap banks. A second swap in one batch replaces the first.
  bool swapBank(int index, const SoundBank& bank);

  // The engine slot of a live voice (its slot's current voice), or -1: with
  // AudioEngine::voiceView, what the renderer does with a voice the core holds.
  int slotOf(VoiceId voice) const;

  EngineLink& engine() { return engine_; }

 private:
  struct SlotState {
    VoiceId current = 0;           // last voice given this slot
    bool stopped = false;          // stop issued for it
    std::uint64_t started = 0;     // order of the start, for replacing the oldest one-shot
    std::uint64_t stoppedAt = 0;   // order of the stop, for reusing the longest-stopped slot
    int pending = -1;              // its command in the pending batch, or -1
    std::int64_t soundFrames = 0;  // length of one play of the sound it was given
  };
  bool free(int slot) const;
  int takeLoopSlot();
  int takeOneShotSlot();
  void queue(int slot, const Command& c);
  void queueRecording(const Command& c);

  EngineLink& engine_;
  std::vector<SlotState> slots_;
  std::vector<Command> pending_;  // header first
  std::deque<std::vector<Command>> overflow_;
  std::uint32_t serial_ = 0;
  std::uint64_t order_ = 0;
  int nextLoopSlot_ = 0;
  int recordCommands_ = 0;  // in the pending batch
  int swapCommand_ = -1;    // its place in the pending batch, or -1
  HeardClock heardFrame_;
  PublishObserver observer_;
};

}  // namespace orv::audio
