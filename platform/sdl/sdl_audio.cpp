#include "platform/sdl/sdl_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orv::sdl {

SdlAudioOutput::SdlAudioOutput(audio::AudioEngine& engine, Clock clock)
    : engine_(engine), clock_(clock) {}

SdlAudioOutput::~SdlAudioOutput() {
  close();
}

// Wait-free; called on the audio thread.
void SDLCALL SdlAudioOutput::callback(void* self, Uint8* stream, int len) {
  static_cast<SdlAudioOutput*>(self)->renderBlock(reinterpret_cast<float*>(stream),
                                                  len / static_cast<int>(2 * sizeof(float)));
}

// Wait-free; called on the audio thread.
void SdlAudioOutput::renderBlock(float* interleaved, int frames) {
  const std::int64_t first = engine_.frame();
  const double now = clock_();
  deviceClock_.onCallback(first, now);
  const auto start = std::chrono::steady_clock::now();
  if (stage_ != nullptr)
    stage_->render(interleaved, frames, outputFrames_);
  else
    engine_.render(interleaved, frames);
  outputFrames_ += frames;
  meter_.record(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                frames);
  if (const Tap tap = tap_.load(std::memory_order_acquire))
    tap(tapUser_.load(std::memory_order_relaxed), interleaved, frames,
        first - audio::AudioEngine::kOutputDelay, now);
}

bool SdlAudioOutput::openDevice() {
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kBlockFrames;
  want.callback = &SdlAudioOutput::callback;
  want.userdata = this;
  SDL_AudioSpec have;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device_ == 0) return false;
  block_ = have.samples;
  const char* driver = SDL_GetCurrentAudioDriver();
  driver_ = driver != nullptr ? driver : "?";
  char* name = nullptr;
  SDL_AudioSpec spec;
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name != nullptr) {
    deviceName_ = name;
    SDL_free(name);
  } else {
    deviceName_ = "default";
  }
  // A new device clock: estimate it and take the offset again from its first callback.
  deviceClock_.deviceChanged();
  if (stage_ != nullptr) stage_->deviceChanged();
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

bool SdlAudioOutput::fallBackToDummy(const std::string& why) {
  std::fprintf(stderr, "orvane: running without sound: %s\n", why.c_str());
  if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  initialised_ = false;
  // Over SDL_AUDIODRIVER too: a driver named there that does not work is what brought us here.
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "orvane: SDL's dummy audio driver failed too: %s\n", SDL_GetError());
    return false;
  }
  initialised_ = true;
  hasSound_ = false;
  if (!openDevice()) {
    std::fprintf(stderr, "orvane: SDL's dummy audio driver failed too: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

bool SdlAudioOutput::open() {
  if (device_ != 0) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return fallBackToDummy(std::string("no audio driver works (") + SDL_GetError() + ")");
  initialised_ = true;
  if (!openDevice())
    return fallBackToDummy(std::string("no audio device could be opened (") + SDL_GetError() + ")");
  hasSound_ = driver_ != "dummy" && driver_ != "disk";
  return true;
}

void SdlAudioOutput::close() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);  // joins the audio thread
  device_ = 0;
  if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  initialised_ = false;
  hasSound_ = false;
}

void SdlAudioOutput::handleEvent(const SDL_Event& event) {
  if (event.type != SDL_AUDIODEVICEREMOVED || event.adevice.iscapture != 0) return;
  if (device_ == 0 || event.adevice.which != device_) return;
  SDL_CloseAudioDevice(device_);  // joins the old audio thread before the new one starts
  device_ = 0;
  if (!openDevice())
    fallBackToDummy(std::string("the audio device was removed and no other "
                                "could be opened (") +
                    SDL_GetError() + ")");
}

double SdlAudioOutput::inputToSoundMs() const {
  // The scheduled latency to the bus frame, the look-ahead from the bus to the output, then
  // the block in the device's buffer before it is heard.
  return deviceClock_.latencyMs() + audio::AudioEngine::kOutputDelay / kFramesPerMs +
         block_ / kFramesPerMs;
}

std::int64_t SdlAudioOutput::heardFrame(double eventTimeMs) {
  return frameFor(eventTimeMs) - std::llround(inputToSoundMs() * kFramesPerMs);
}

std::string SdlAudioOutput::describe() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "audio: %s driver, device \"%s\", %d Hz float stereo, block %d frames "
                "(%.1f ms), latency %.1f ms, look-ahead %.2f ms, input to sound %.1f ms%s",
                driver_.c_str(), deviceName_.c_str(), kSampleRate, block_, block_ / kFramesPerMs,
                deviceClock_.latencyMs(), audio::AudioEngine::kOutputDelay / kFramesPerMs,
                inputToSoundMs(), hasSound_ ? "" : " (no sound)");
  return text;
}

}  // namespace orv::sdl
