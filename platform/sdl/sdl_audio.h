// Audio output through SDL: opens the default device at 48 kHz float stereo, drives the
// engine from the device callback and maps the event loop's clock onto the engine's frames
// (audio::DeviceClock).
//
// Threads: every member runs on the event thread unless it says otherwise; renderBlock and
// the tap run on the audio thread (SDL's, or a harness's). Only open(), close(),
// handleEvent() and describe() allocate, and they never run while the audio thread renders
// under them: SDL pauses and joins its thread around opening and closing a device.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/audio_engine.h"
#include "audio/device_clock.h"
#include "platform/audio_output.h"
#include "platform/sdl/app_clock.h"

namespace orv::sdl {

// (A browser does not use this: its sound comes from an audio worklet, platform/web/web_audio.)
class SdlAudioOutput final : public AudioOutput {
 public:
  // Block size asked of the device; it may choose another. 128 frames (2.7 ms): with the
  // limiter's look-ahead (1.46 ms) a touch is heard within 8 ms.
  static constexpr int kBlockFrames = 128;
  // Time from an event to the frame its batch takes effect on, by default: one block (2.7 ms),
  // which a batch may miss by up to a block when it lands just as the device takes one, and
  // the lateness with which the event loop runs a handler: about a millisecond, since it wakes
  // for input and for every timer rather than once per displayed frame.
  static constexpr double kDefaultLatencyMs = 3.9;

  // What plays the engine's output on another clock's beat and tempo (a Link session), in
  // place of the engine's own render: it renders each block the device asks for.
  class Stage {
   public:
    virtual ~Stage() = default;
    // Audio thread: renders `frames` interleaved stereo output frames, the first of them the
    // device's output frame `outputFrame` (frames since the device started). Wait-free.
    virtual void render(float* interleaved, int frames, std::int64_t outputFrame) = 0;
    // Event thread: a new device opens; its clock is another.
    virtual void deviceChanged() = 0;
  };

  // The clock that event times are read on; appClockMs unless a harness brings its own. It is
  // called on both threads, so it must be wait-free.
  using Clock = double (*)();
  explicit SdlAudioOutput(audio::AudioEngine& engine, Clock clock = &appClockMs);
  ~SdlAudioOutput() override;
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  // Initialises SDL audio and opens the default device. Without a usable device it says so
  // once on stderr and runs on SDL's dummy driver, so that time and the engine still run.
  // False only when not even that works. Allocates.
  bool open() override;
  // Stops the device and joins the audio thread; the engine may be read freely afterwards.
  void close() override;
  // True while a real device (not the dummy driver) is playing.
  bool hasSound() const { return hasSound_; }

  // Output frame on which a batch for an event at `eventTimeMs` (on the clock) takes effect:
  // llround(t * 48) plus the device clock's offset, which keeps batches' relative timing to
  // the sample. Wait-free.
  std::int64_t frameFor(double eventTimeMs) override {
    return deviceClock_.frameFor(eventTimeMs, engine_.renderedFrames(), clock_());
  }
  // The frame heard at an event time: the frame its batch would take effect on, less the
  // input-to-sound time (the latency and the block in the device's buffer).
  std::int64_t heardFrame(double eventTimeMs) override;

  // Feed it the SDL main loop's audio device events: a removed output device is replaced by
  // the default one; the engine's frame clock and every voice carry on. Allocates.
  void handleEvent(const SDL_Event& event);

  void setLatencyMs(double ms) { deviceClock_.setLatencyMs(ms); }
  // Device, rate, block size and output latency, for --verbose. Allocates.
  std::string describe() const override;
  // The audio callback's load and overruns so far, for --verbose. Wait-free.
  audio::CallbackMeter::Reading callbackLoad() const { return meter_.read(); }
  // Estimated time from an event to its first changed sample leaving the device: the
  // latency, the limiter's look-ahead, and the block in the device's buffer.
  double inputToSoundMs() const override;
  SDL_AudioDeviceID device() const { return device_; }
  // Times the mapping's offset was taken again because the clocks drifted apart.
  std::uint64_t reanchors() const { return deviceClock_.reanchors(); }
  // Batches that reached the engine after their frame had been rendered: applied late, on
  // the first frame of the next block. Any thread.
  std::uint64_t lateBatches() const override { return engine_.lateBatches(); }

  // Event thread, before open(): plays the engine through `stage`, which must outlive the
  // device (null: the engine straight to the device).
  void setStage(Stage* stage) { stage_ = stage; }
  // Frames in the device's buffer: the block it plays while the next is rendered.
  int blockFrames() const { return block_; }

  // What the device's callback does for each block it takes: notes the device clock, renders
  // the engine into `interleaved`, measures the time that took and shows the block to the
  // tap. A harness may call it from a clock of its own while the device is paused.
  // Audio thread; wait-free, no allocation.
  void renderBlock(float* interleaved, int frames);

  // Sees every block right after it is rendered: its samples, the output frame of its first
  // one (the engine's frame before the block less the limiter's look-ahead: a batch for frame
  // f is first heard on output frame f), and the clock when the device asked for it. For
  // harnesses that measure the output.
  // Set from the event thread; called on the audio thread, so it must be wait-free.
  using Tap = void (*)(void* user, const float* interleaved, int frames, std::int64_t firstFrame,
                       double timeMs);
  void setTap(Tap tap, void* user) {
    tapUser_.store(user, std::memory_order_relaxed);
    tap_.store(tap, std::memory_order_release);
  }

 private:
  static void SDLCALL callback(void* self, Uint8* stream, int len);
  bool openDevice();
  bool fallBackToDummy(const std::string& why);

  audio::AudioEngine& engine_;
  const Clock clock_;
  audio::DeviceClock deviceClock_{kDefaultLatencyMs};
  audio::CallbackMeter meter_;
  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
  bool hasSound_ = false;
  std::string driver_;
  std::string deviceName_;
  int block_ = kBlockFrames;
  Stage* stage_ = nullptr;
  std::int64_t outputFrames_ = 0;  // audio thread: device frames rendered since it started
  std::atomic<Tap> tap_{nullptr};
  std::atomic<void*> tapUser_{nullptr};
  static_assert(std::atomic<Tap>::is_always_lock_free);
  static_assert(std::atomic<void*>::is_always_lock_free);
};

}  // namespace orv::sdl
