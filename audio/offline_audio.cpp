#include "audio/offline_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/wav_writer.h"

namespace orv::audio {

std::int64_t OfflineAudio::frameOf(double timeMs) {
  return std::llround(timeMs * (kSampleRate / 1000.0));
}

OfflineAudio::OfflineAudio(const SoundBank& bank)
    : engine_(std::make_unique<AudioEngine>(bank)),
      audio_(std::make_unique<AudioCommandQueue>(*engine_)),
      block_(2 * kBlockFrames) {
  // Offline a frame is heard as it is rendered, the limiter's look-ahead after the bus.
  audio_->setHeardClock([this](double t) { return heardFrame(t); });
}

void OfflineAudio::renderUntil(double timeMs) {
  renderToFrame(frameOf(timeMs));
}

void OfflineAudio::renderToFrame(std::int64_t frame) {
  while (engine_->frame() < frame) {
    const std::int64_t at = engine_->frame();
    const std::int64_t blockEnd = (at / kBlockFrames + 1) * kBlockFrames;
    const int n = static_cast<int>(std::min(frame, blockEnd) - at);
    audio_->flushOverflow();
    const std::int64_t first = outputFrame();
    engine_->render(block_.data(), n);
    if (!capture_) continue;
    // The tail made for the frame rendering stood on is replaced by the final output.
    captured_.resize(captured_.size() - 2 * tailFrames_);
    tailFrames_ = 0;
    // Output frames before captureStart_ (the delay line's silence before frame 0, or output
    // from before a clearCapture) are not kept.
    const std::int64_t skip = std::clamp<std::int64_t>(captureStart_ - first, 0, n);
    captured_.insert(captured_.end(), block_.begin() + static_cast<std::ptrdiff_t>(2 * skip),
                     block_.begin() + static_cast<std::ptrdiff_t>(2 * n));
  }
}

void OfflineAudio::setCapture(bool on) {
  if (on == capture_) return;
  if (on) {
    clearCapture();
  } else {
    captured();  // what was kept ends where rendering stands
  }
  capture_ = on;
}

std::int64_t OfflineAudio::finalFrames() const {
  const auto kept = static_cast<std::int64_t>(captured_.size() / 2 - tailFrames_);
  return std::clamp<std::int64_t>(outputFrame() - captureStart_, 0, kept);
}

const std::vector<float>& OfflineAudio::captured() const {
  if (!capture_ || tailFrames_ > 0 || engine_->frame() <= captureStart_) return captured_;
  float tail[2 * AudioEngine::kOutputDelay];
  engine_->outputTail(tail);
  const std::int64_t from = outputFrame();  // output frame of tail[0]
  const std::int64_t skip =
      std::clamp<std::int64_t>(captureStart_ - from, 0, AudioEngine::kOutputDelay);
  captured_.insert(captured_.end(), tail + 2 * skip, tail + 2 * AudioEngine::kOutputDelay);
  tailFrames_ = static_cast<std::size_t>(AudioEngine::kOutputDelay - skip);
  return captured_;
}

void OfflineAudio::clearCapture() {
  captured_.clear();
  tailFrames_ = 0;
  captureStart_ = engine_->frame();
}

void OfflineAudio::dropCaptured(std::int64_t frames) {
  frames = std::clamp<std::int64_t>(frames, 0, finalFrames());
  captured_.erase(captured_.begin(), captured_.begin() + static_cast<std::ptrdiff_t>(2 * frames));
  captureStart_ += frames;
}

std::string OfflineAudio::describe() const {
  return "offline render at " + std::to_string(kSampleRate) + " Hz in blocks of " +
         std::to_string(kBlockFrames) + " frames, on the virtual clock";
}

}  // namespace orv::audio
