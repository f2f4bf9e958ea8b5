#include "audio/tempo_follower.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/assert.h"

namespace orv::audio {
namespace {

// Engine output pulled per call of the resampler's input function.
constexpr int kChunk = 64;
// The largest rate the resampler is made for (input frames per output frame).
constexpr double kMaxRate = 2.0;

// x wrapped into [-half, half) of a circle of `length`.
double wrapAround(double x, double length) {
  double r = std::fmod(x, length);
  if (r < -length / 2) r += length;
  if (r >= length / 2) r -= length;
  return r;
}

}  // namespace

struct TempoFollower::Resampler {
  soxr_t soxr = nullptr;
  ~Resampler() {
    if (soxr != nullptr) soxr_delete(soxr);
  }
};

namespace {
// The warm-up's input: silence.
std::size_t silence(void* state, soxr_in_t* data, std::size_t /*requested*/) {
  auto* self = static_cast<std::pair<const float*, std::int64_t>*>(state);
  *data = self->first;
  self->second += kChunk;
  return kChunk;
}
}  // namespace

TempoFollower::TempoFollower(AudioEngine& engine)
    : engine_(engine),
      resampler_(std::make_unique<Resampler>()),
      input_(std::make_unique<float[]>(2 * kChunk)) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  resampler_->soxr = soxr_create(kMaxRate, 1.0, 2, &error, &io, &quality, &runtime);
  ORV_ASSERT(error == nullptr && resampler_->soxr != nullptr);
  soxr_t s = resampler_->soxr;
  // Once through every rate the follower takes, and back at the loops' own, so that each
  // stage and buffer of the resampler is made here and not on the audio thread.
  std::memset(input_.get(), 0, sizeof(float) * 2 * kChunk);
  std::pair<const float*, std::int64_t> fed{input_.get(), 0};
  soxr_set_input_fn(s, &silence, &fed, kChunk);
  const auto out = std::make_unique<float[]>(2 * 512);
  double consumed = 0;
  const auto run = [&](double rate, int blocks) {
    soxr_set_io_ratio(s, rate, 0);
    for (int b = 0; b < blocks; ++b)
      consumed += rate * static_cast<double>(soxr_output(s, out.get(), 512));
  };
  run(1.0, 8);
  for (double rate = 0.5; rate < 1.99; rate += 0.0625) run(rate, 4);
  run(1.0, 16);
  soxr_set_input_fn(s, &TempoFollower::pull, this, kChunk);
  // The engine's output enters after the silence fed so far.
  readPos_ = static_cast<double>(engine_.frame() - AudioEngine::kOutputDelay) + consumed -
             static_cast<double>(fed.second);
}

TempoFollower::~TempoFollower() = default;

double TempoFollower::position() const {
  return readPos_ - kResamplerDelay;
}

double TempoFollower::loopBeat() const {
  std::int64_t origin = 0, length = 0;
  if (!engine_.loopOrigin(&origin, &length)) return -1;
  const double L = static_cast<double>(length);
  double at = std::fmod(position() - static_cast<double>(origin), L);
  if (at < 0) at += L;
  return at / L * kQuantumBeats;
}

// The resampler's input function: the engine's next output, cut where the loops jump.
// wait-free; called on the audio thread
std::size_t TempoFollower::pull(void* state, const void** data, std::size_t requested) {
  auto* self = static_cast<TempoFollower*>(state);
  AudioEngine& engine = self->engine_;
  std::int64_t n = std::min<std::int64_t>(kChunk, static_cast<std::int64_t>(requested));
  if (n <= 0) n = kChunk;
  if (self->pendingShift_) {
    const std::int64_t left = self->shiftAt_ - engine.frame();
    if (left <= 0) {
      std::int64_t origin = 0, length = 0;
      if (engine.loopOrigin(&origin, &length)) {
        // The loops' frame 0 on bus frame shiftAt_, the jump the shorter way round.
        const double delta = wrapAround(static_cast<double>(-(self->shiftAt_ - origin)),
                                        static_cast<double>(length));
        engine.shiftLoops(static_cast<std::int64_t>(delta));
      }
      self->pendingShift_ = false;
      self->realigns_.fetch_add(1, std::memory_order_relaxed);
    } else {
      n = std::min(n, left);
    }
  }
  engine.render(self->input_.get(), static_cast<int>(n));
  *data = self->input_.get();
  return static_cast<std::size_t>(n);
}

// The rate of this block, and a jump of the loops planned where the phase is far off.
// wait-free; called on the audio thread
double TempoFollower::plan(int frames, const Session& session) {
  std::int64_t origin = 0, length = 0;
  const double beats = session.beatAtEnd - session.beatAtStart;
  // Engine frames per output frame that keep to the session's beat: its tempo against the
  // loops', and the device's clock against the session's.
  const double loopFrames =
      engine_.loopOrigin(&origin, &length) ? static_cast<double>(length) : kDefaultLoopFrames;
  double base = beats / kQuantumBeats * loopFrames / frames;
  const double low = kMinTempo / kLoopTempo, high = kMaxTempo / kLoopTempo;
  const bool inRange = base >= low && base <= high;
  base = std::clamp(base, low, high);
  baseRate_ += std::clamp(base - baseRate_, -kMaxRateStep, kMaxRateStep);
  if (length <= 0 || !inRange) return baseRate_;

  const double L = static_cast<double>(length);
  const double phase = std::fmod(session.beatAtStart, kQuantumBeats) / kQuantumBeats * L;
  const double at = position() - static_cast<double>(origin);
  const double error = wrapAround(phase - at, L);
  phaseError_.store(error, std::memory_order_relaxed);
  // A jump is planned on a steady rate, which says where the boundary falls in the engine.
  const bool gliding = baseRate_ != base;
  if (pendingShift_ || (gliding && std::fabs(error) > kRealignFrames)) return baseRate_;
  if (std::fabs(error) > kRealignFrames) {
    if (session.alone) return baseRate_;
    // The next quantum boundary far enough ahead for its bus frame to be still unmixed.
    const double perFrame = beats / frames;
    double boundary = std::floor(session.beatAtStart / kQuantumBeats) * kQuantumBeats;
    const double earliest = static_cast<double>(engine_.frame() + 2 * kChunk + frames);
    for (int tries = 0; tries < 4; ++tries) {
      boundary += kQuantumBeats;
      const double target = position() + (boundary - session.beatAtStart) / perFrame * baseRate_;
      if (target >= earliest) {
        shiftAt_ = std::llround(target);
        pendingShift_ = true;
        break;
      }
    }
    return baseRate_;
  }
  const double correction =
      std::clamp(error * kCorrectionGain / frames, -kMaxCorrection, kMaxCorrection);
  return baseRate_ + correction;
}

// wait-free; called on the audio thread
void TempoFollower::render(float* interleaved, int frames, const Session* session) {
  if (session != nullptr) {
    rate_ = plan(frames, *session);
  } else {
    baseRate_ += std::clamp(1.0 - baseRate_, -kMaxRateStep, kMaxRateStep);
    rate_ = baseRate_;
  }
  soxr_set_io_ratio(resampler_->soxr, rate_, 0);
  const std::size_t done =
      soxr_output(resampler_->soxr, interleaved, static_cast<std::size_t>(frames));
  if (done < static_cast<std::size_t>(frames))
    std::memset(interleaved + 2 * done, 0,
                sizeof(float) * 2 * (static_cast<std::size_t>(frames) - done));
  readPos_ += rate_ * frames;
}

}  // namespace orv::audio
