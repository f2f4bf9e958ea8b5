// Audio output in a browser: the engine renders in the page's audio worklet, from a
// WebAssembly module of its own (platform/web/worklet, web/worklet.js), off the page's thread.
// This is the app's side of it, the EngineLink its AudioCommandQueue publishes through: each batch
// goes to the worklet as it is published, stamped on the audio context's frame clock a fixed
// latency after its event; the meters come back from the worklet every few render quanta.
// The page's part (web/orv_audio.js, the global OrvAudio) holds the context and the node.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"
#include "audio/engine_link.h"
#include "audio/frame_mapping.h"
#include "audio/sound_bank.h"
#include "platform/audio_output.h"

namespace orv::web {

class WebAudioOutput final : public audio::EngineLink, public AudioOutput {
 public:
  // Time from an event to the frame its batch takes effect on. The page's thread posts a batch
  // within a millisecond of its event, and the worklet takes messages only as it wakes for a
  // quantum, every 2.7 ms, rendering that quantum right after: 5 ms leaves over a
  // millisecond to spare. Timers run up to 6 ms early (the browser loop's lead), and a batch
  // that is late all the same plays on the next quantum.
  static constexpr double kDefaultLatencyMs = 5.0;

  // The event loop's clock, in milliseconds (the backend's clockMs()): performance.now() from
  // another start, the difference between the two taken once.
  using Clock = std::function<double()>;

  // Takes the app's sounds: their samples go to the page's audio (OrvAudio.addSound) and only
  // their names stay here, unless the page was handed them already.
  WebAudioOutput(audio::SoundBank&& sounds, const Clock& clock);
  ~WebAudioOutput() override;
  WebAudioOutput(const WebAudioOutput&) = delete;
  WebAudioOutput& operator=(const WebAudioOutput&) = delete;

  // Makes the page's audio context (suspended until a gesture resumes it) and worklet, and
  // has the worklet start its engine over the sounds. False when the page has no OrvAudio.
  bool open() override;
  // Closes the context: no more sound.
  void close() override;
  bool hasSound() const { return open_; }

  // EngineLink
  const audio::SoundBank& bank() const override { return *eventBank_; }
  std::int64_t soundFrames(int id) const override {
    return id >= 0 && static_cast<std::size_t>(id) < frames_.size()
               ? frames_[static_cast<std::size_t>(id)]
               : 0;
  }
  bool pushBatch(const audio::Command* commands, std::size_t count) override;
  // Another pack: `bank` names its sounds (no samples of its own); the samples the page's
  // audio staged for them, taken into the worklet's engine already, are registered there as
  // bank `index`, ahead of the batch with the swap. False unless the page has staged every
  // one of them and the worklet has taken them in.
  bool prepareSwap(int index, const audio::SoundBank& bank) override;
  // As the worklet last reported: every bank handed over registered there, and `index` not
  // read by its engine.
  bool bankFree(int index) const override;
  std::uint32_t endedVoice(int slot) const override;
  float peak(int slot, std::uint32_t voice, bool right) const override;
  bool origin(int slot, std::uint32_t voice, std::int64_t* frame) const override;
  float outputPeak() const override { return outputPeak_; }

  // Context frame on which a batch for an event at `eventTimeMs` (the loop's clock) takes
  // effect, by audio::ContextClock's policy: llround(t * 48) plus an offset that stays put
  // while the context renders at its pace, so batches keep their relative timing to the
  // sample. What the offset falls back by after the context stood still (the page hidden),
  // the worklet's engine skips, unheard: the loops stay at the phase of the app's clock, as
  // its timers expect.
  std::int64_t frameFor(double eventTimeMs) override;
  // Takes a reading of the render clock; the more readings, the closer the estimate of where
  // the context renders (every frame and every batch take one).
  void observe();
  // The page is about to resume a context it held while hidden (from the page's glue, before
  // it asks the context to run): the time it stood still is skipped now, so that the engine
  // has moved on before its first quantum back and no skip cuts into the sound later.
  void beforeResume();
  void setLatencyMs(double ms) { latencyMs_ = ms; }
  double latencyMs() const { return latencyMs_; }
  // Times the offset was taken again because the render clock moved away from it, and
  // frames it moved towards it one at a time.
  std::uint64_t reanchors() const { return clock_.mapping().reanchors(); }
  std::uint64_t slews() const { return clock_.mapping().slews(); }
  std::int64_t offset() const { return clock_.mapping().offset(); }
  // Frames the worklet's engine was told to skip, in all.
  std::int64_t skippedFrames() const { return clock_.mapping().skipped(); }
  // Where the loops' frame 0 played, as a frame of the page's clock (48 a millisecond) within
  // a loop's length: the phase of the loops against the app's clock. -1 while none plays.
  std::int64_t loopPhase() const;
  // The offsets the mapping took, oldest first (the last kOffsetHistory of them): two batches'
  // frames differ from their events' spacing by the difference of two of these.
  static constexpr std::size_t kOffsetHistory = 256;
  const std::deque<std::int64_t>& offsetHistory() const { return offsetHistory_; }

  // Estimated time from an event to its first changed sample leaving the device: the
  // latency, the limiter's look-ahead, a quantum, and the context's and the device's buffers.
  double inputToSoundMs() const override;
  // The context frame the listener hears at an event time (for the screen's beat): the frame
  // its batch would take effect on, less inputToSoundMs().
  std::int64_t heardFrame(double eventTimeMs) override;
  std::string describe() const override;

  // The worklet's report (from the page's glue): `count` MeterEntry records in `words`, the
  // mix's peak since the last report, the frames it has rendered, the batches it applied late.
  void applyMeters(const std::uint32_t* words, int count, float outputPeak, double renderedFrames,
                   double late);
  // The worklet's banks as it last reported them: the indexes free, the banks registered.
  void applyBanks(std::uint32_t freeIndexes, std::uint32_t prepared) {
    banksFree_ = freeIndexes;
    banksRegistered_ = prepared;
  }
  // Where the glue writes a report of `words` words first.
  std::uint32_t* inbox(int words);
  double renderedFrames() const { return rendered_; }

  // Runs before the sound closes (a take still running must be finished first).
  void setBeforeClose(std::function<void()> fn) { beforeClose_ = std::move(fn); }
  std::uint64_t lateBatches() const override { return static_cast<std::uint64_t>(late_); }

 private:
  audio::SoundBank bank_;
  const audio::SoundBank* eventBank_ = &bank_;  // the bank the commands name sounds of
  std::vector<std::int64_t> frames_;  // of each sound, by id: the bank here holds no samples
  std::uint32_t banksPrepared_ = 0;
  std::uint32_t banksRegistered_ = 0;
  std::uint32_t banksFree_ = 0b1110;  // bank 0 plays
  double pageMinusLoopMs_;            // performance.now() minus the event loop's clock
  bool open_ = false;
  double latencyMs_ = kDefaultLatencyMs;
  std::vector<std::uint32_t> inbox_;
  std::function<void()> beforeClose_;
  // The meters as last reported, per slot.
  std::vector<std::uint32_t> meterVoice_;
  std::vector<std::uint32_t> ended_;
  std::vector<float> peaks_;
  std::vector<std::int64_t> origins_;  // context frames
  float outputPeak_ = 0;
  double rendered_ = 0;
  double late_ = 0;

  // The mapping brought up to a reading of the render clock; a skip it takes goes to the
  // worklet.
  void updateMapping();

  // The render clock and the mapping onto it, on the page's clock.
  audio::ContextClock clock_;
  std::deque<std::int64_t> offsetHistory_;
};

}  // namespace orv::web
