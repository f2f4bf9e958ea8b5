// Audio rendered offline on the simulated clock: the engine's frame clock is virtual time,
// so a batch published for an event at t ms takes effect on output frame llround(t * 48).
//
// The master output lags the bus by the limiter's look-ahead (AudioEngine::kOutputDelay);
// offline that lag is taken out: output frame f here is the output of bus frame f, so a
// batch for an event at t ms shows on captured output frame llround(t * 48) exactly, as in
// the WAV the headless runner writes. Rendered up to frame F, the output is final up to
// F - kOutputDelay; the last kOutputDelay frames are what the limiter would give if the
// render ended at F (the voices falling silent), and are replaced as rendering goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"
#include "audio/sound_bank.h"
#include "platform/audio_output.h"

namespace orv::audio {

// The sim's and the headless runner's AudioOutput: nothing to open or close, event time t
// is output frame llround(t * 48), and no batch is ever late.
class OfflineAudio final : public AudioOutput {
 public:
  // Size of the blocks rendered; peaks are those of the last block.
  static constexpr int kBlockFrames = 256;

  // The bank must outlive this object.
  explicit OfflineAudio(const SoundBank& bank);

  // The Audio the core is given.
  AudioCommandQueue& audio() { return *audio_; }
  AudioEngine& engine() { return *engine_; }

  // Publishes the handler's batch on the frame of its event time, frameOf(eventTimeMs).
  void publish(double eventTimeMs) { audio_->publishAt(frameOf(eventTimeMs)); }

  // Renders every frame before llround(timeMs * 48), in blocks of kBlockFrames aligned to the
  // frame clock. Call it before delivering events at timeMs.
  void renderUntil(double timeMs);
  // Renders up to (not including) output frame `frame`.
  void renderToFrame(std::int64_t frame);

  // Keeps the master output (interleaved stereo) from the frame rendered next on, forgetting
  // what was kept before, or stops keeping it (soaks): what was kept then stays, ending where
  // rendering stands.
  void setCapture(bool on);
  // The kept output, interleaved: frames [captureStart(), framesRendered()), the last
  // kOutputDelay of them as if the render ended now.
  const std::vector<float>& captured() const;
  // Output frame of captured()[0].
  std::int64_t captureStart() const { return captureStart_; }
  // Frames at the start of captured() that later rendering leaves as they are.
  std::int64_t finalFrames() const;
  // Forgets the kept output; keeping goes on from framesRendered().
  void clearCapture();
  // Forgets the first `frames` frames kept (at most finalFrames()), keeping the rest.
  void dropCaptured(std::int64_t frames);

  // Bus frames rendered; output is known up to the same frame.
  std::int64_t framesRendered() const { return engine_->frame(); }

  // Output frame of an event time: llround(timeMs * 48).
  static std::int64_t frameOf(double timeMs);

  // AudioOutput
  bool open() override { return true; }
  void close() override {}
  std::int64_t frameFor(double eventTimeMs) override { return frameOf(eventTimeMs); }
  // The frame its engine's output plays at t, the limiter's look-ahead before frameOf(t).
  std::int64_t heardFrame(double eventTimeMs) override {
    return frameOf(eventTimeMs) - AudioEngine::kOutputDelay;
  }
  double inputToSoundMs() const override { return 0; }
  std::string describe() const override;
  std::uint64_t lateBatches() const override { return engine_->lateBatches(); }

 private:
  // Output frame of the first frame the engine's next render writes.
  std::int64_t outputFrame() const { return engine_->frame() - AudioEngine::kOutputDelay; }

  std::unique_ptr<AudioEngine> engine_;
  std::unique_ptr<AudioCommandQueue> audio_;
  std::vector<float> block_;
  // Final output from captureStart_, then the last tailFrames_ frames as of now (0: the tail
  // is made when asked for).
  mutable std::vector<float> captured_;
  mutable std::size_t tailFrames_ = 0;
  std::int64_t captureStart_ = 0;
  bool capture_ = false;
};

}  // namespace orv::audio
