// The SDL audio output: on SDL's dummy driver the engine runs on the device's clock, a missing
// driver falls back to running without sound, and a removed device is replaced without
// losing the frame clock. (The mapping of event times onto the device's frames is
// audio_device_clock_test's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/audio_command_queue.h"
#include "platform/sdl/app_clock.h"
#include "platform/sdl/sdl_audio.h"

namespace orv {
namespace {

using namespace orv::audio;
using namespace orv::sdl;

SoundBank oneLoop() {
  SoundBank bank;
  bank.add("b1", std::vector<float>(2 * 4800, 0.25f), false);
  return bank;
}

// Waits until the device's thread has rendered past `frames`, for as long as a busy machine
// may take to schedule it; whether it did is for the caller to check.
void waitForFrames(const AudioEngine& engine, std::int64_t frames) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine.renderedFrames() <= frames && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(AudioSdl, RunsTheEngineOnTheDeviceAndMapsEventTimesToTheSample) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  const SoundBank bank = oneLoop();
  AudioEngine engine(bank);
  SdlAudioOutput out(engine);
  ASSERT_TRUE(out.open());
  EXPECT_FALSE(out.hasSound());
  const std::string text = out.describe();
  EXPECT_NE(text.find("48000 Hz"), std::string::npos) << text;
  EXPECT_NE(text.find("block"), std::string::npos) << text;
  EXPECT_GT(out.inputToSoundMs(), SdlAudioOutput::kDefaultLatencyMs);

  AudioCommandQueue audio(engine);
  const VoiceId v = audio.play(audio.makeSound("b1"), 0, 9999);
  const std::int64_t at = out.frameFor(appClockMs());
  audio.publishAt(at);
  // Past the batch's frame and a block of the loop after it.
  waitForFrames(engine, at + AudioEngine::kOutputDelay + 4096);
  EXPECT_GT(engine.renderedFrames(), at);
  EXPECT_GT(audio.peakLeft(v), 0.0f);
  // The callback's cost, measured on the audio thread: one loop takes a sliver of a block.
  const CallbackMeter::Reading load = out.callbackLoad();
  EXPECT_GT(load.callbacks, 0u);
  EXPECT_GT(load.meanLoad, 0.0);
  EXPECT_GE(load.peakLoad, load.meanLoad);
  // Real-time figures, which a busy machine may spoil: said, not asserted.
  std::printf("callback load mean %.3f, peak %.3f; late batches %llu\n", load.meanLoad,
              load.peakLoad, static_cast<unsigned long long>(engine.lateBatches()));
  out.close();
  // Ticks 3750 ms apart map exactly one loop length apart, wherever they fall.
  for (double t : {1000.0, 1234.567, 98765.4321, appClockMs()})
    EXPECT_EQ(out.frameFor(t + 3750.0) - out.frameFor(t), 180000) << t;
}

TEST(AudioSdl, ARemovedDeviceIsReplacedAndTheFrameClockCarriesOn) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  const SoundBank bank = oneLoop();
  AudioEngine engine(bank);
  SdlAudioOutput out(engine);
  ASSERT_TRUE(out.open());
  waitForFrames(engine, 0);
  const std::int64_t before = engine.renderedFrames();
  EXPECT_GT(before, 0);
  SDL_Event removed;
  SDL_zero(removed);
  removed.type = SDL_AUDIODEVICEREMOVED;
  removed.adevice.which = out.device();
  out.handleEvent(removed);
  ASSERT_NE(out.device(), 0u);
  waitForFrames(engine, before);
  EXPECT_GT(engine.renderedFrames(), before);
  out.close();
  EXPECT_EQ(out.frameFor(5000.0 + 3750.0) - out.frameFor(5000.0), 180000);
}

TEST(AudioSdl, WithoutAUsableDriverItSaysSoOnceAndRunsSilently) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
  const SoundBank bank = oneLoop();
  AudioEngine engine(bank);
  SdlAudioOutput out(engine);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(out.open());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("running without sound"), std::string::npos) << said;
  EXPECT_EQ(said.find("running without sound"), said.rfind("running without sound"));
  EXPECT_FALSE(out.hasSound());
  waitForFrames(engine, 0);
  EXPECT_GT(engine.renderedFrames(), 0);  // time still runs
  out.close();
}

// The app clock runs at the rate the audio thread sets (the loops' pace while a Link session
// at another tempo is followed) without a step, read meanwhile by another thread, and runs
// at steady_clock's rate again once set back to 1.
TEST(AppClock, ChangesItsRateWithoutAStepWhileAnotherThreadReadsIt) {
  std::atomic<bool> done{false};
  double worstStep = 0;
  std::thread reader([&] {
    double last = appClockMs();
    while (!done.load()) {
      const double now = appClockMs();
      worstStep = std::max(worstStep, last - now);
      last = now;
    }
  });
  std::thread audio([] {
    for (int i = 0; i < 2000; ++i) {
      setAppClockRate(i % 2 == 0 ? 0.96875 : 1.03);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const double a = appClockMs(), s = steadyClockMs();
    setAppClockRate(0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double b = appClockMs(), t = steadyClockMs();
    EXPECT_NEAR((b - a) / (t - s), 0.5, 0.05);
    setAppClockRate(1.0);
  });
  audio.join();
  done = true;
  reader.join();
  EXPECT_LT(worstStep, 0.001) << "the clock went back";
  EXPECT_EQ(appClockRate(), 1.0);
}

}  // namespace
}  // namespace orv
