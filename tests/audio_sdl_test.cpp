// The SDL audio output on SDL's dummy driver: the engine runs on the device's clock, event
// times map onto frames keeping their spacing to the sample, a missing driver falls back to
// running without sound, and a removed device is replaced without losing the frame clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/audio/engine_audio.h"
#include "platform/sdl/sdl_audio.h"

namespace orv {
namespace {

SoundBank oneLoop() {
  SoundBank bank;
  bank.add("b1", std::vector<float>(2 * 4800, 0.25f), false);
  return bank;
}

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(AudioSdl, RunsTheEngineOnTheDeviceAndMapsEventTimesToTheSample) {
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
  const SoundBank bank = oneLoop();
  AudioEngine engine(bank);
  SdlAudioOutput out(engine);
  ASSERT_TRUE(out.open());
  EXPECT_FALSE(out.hasSound());
  const std::string text = out.describe();
  EXPECT_NE(text.find("48000 Hz"), std::string::npos) << text;
  EXPECT_NE(text.find("block"), std::string::npos) << text;
  EXPECT_GT(out.inputToSoundMs(), SdlAudioOutput::kDefaultLatencyMs);

  EngineAudio audio(engine, out.mapper());
  const VoiceId v = audio.play(audio.makeSound("b1"), 0, 9999);
  audio.publish(appClockMs());
  sleepMs(150);
  EXPECT_GT(engine.renderedFrames(), 0);
  EXPECT_GT(audio.peakLeft(v), 0.0f);

  // Ticks 3750 ms apart map exactly one loop length apart, wherever they fall.
  for (double t : {1000.0, 1234.567, 98765.4321, appClockMs()})
    EXPECT_EQ(out.frameFor(t + 3750.0) - out.frameFor(t), 180000) << t;
  // A batch for an event now lands ahead of what the device has rendered.
  EXPECT_GT(out.frameFor(appClockMs()), engine.renderedFrames());
  EXPECT_EQ(engine.lateBatches(), 0u);
  out.close();
}

TEST(AudioSdl, ARemovedDeviceIsReplacedAndTheFrameClockCarriesOn) {
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
  const SoundBank bank = oneLoop();
  AudioEngine engine(bank);
  SdlAudioOutput out(engine);
  ASSERT_TRUE(out.open());
  sleepMs(60);
  const std::int64_t before = engine.renderedFrames();
  EXPECT_GT(before, 0);
  SDL_Event removed;
  SDL_zero(removed);
  removed.type = SDL_AUDIODEVICEREMOVED;
  removed.adevice.which = out.device();
  out.handleEvent(removed);
  ASSERT_NE(out.device(), 0u);
  sleepMs(60);
  EXPECT_GT(engine.renderedFrames(), before);
  EXPECT_EQ(out.frameFor(5000.0 + 3750.0) - out.frameFor(5000.0), 180000);
  out.close();
}

TEST(AudioSdl, WithoutAUsableDriverItSaysSoOnceAndRunsSilently) {
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "no-such-driver");
  const SoundBank bank = oneLoop();
  AudioEngine engine(bank);
  SdlAudioOutput out(engine);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(out.open());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("running without sound"), std::string::npos) << said;
  EXPECT_EQ(said.find("running without sound"), said.rfind("running without sound"));
  EXPECT_FALSE(out.hasSound());
  sleepMs(60);
  EXPECT_GT(engine.renderedFrames(), 0);  // time still runs
  out.close();
}

}  // namespace
}  // namespace orv
