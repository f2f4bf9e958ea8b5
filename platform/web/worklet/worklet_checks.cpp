// What the browser test asks of the worklet module besides playing: that its WebAssembly
// SIMD kernels equal the scalar ones, and a fixed busy scene to time the quantum by.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/mix_kernels.h"
#include "audio/sound_bank.h"
#include "platform/web/worklet/worklet_module.h"

namespace {

// A small deterministic generator: the same samples in every run.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state;
  }
  std::int16_t pcm() { return static_cast<std::int16_t>(next() >> 16); }
};

// Runs one form of the kernels the way the engine does: the constant kernel, then ramps from
// several points. The bus and the peaks go to `out` and `peak`.
void runKernels(const orv::audio::mix::Kernels& k, bool pcm16, int frames, int offset,
                const std::vector<std::int16_t>& src16, const std::vector<float>& src,
                std::vector<float>& out, float* peak) {
  constexpr int kRamp = orv::audio::AudioEngine::kRampFrames;
  const float from[2] = {0.7f, 0.3f};
  const float to[2] = {0.1f, 0.9f};
  peak[0] = 0.01f;
  peak[1] = 0.02f;
  float* o = out.data() + 2 * offset;
  if (pcm16)
    k.addConstant16(o, src16.data() + 2 * offset, frames, 0.8f, 0.55f, peak);
  else
    k.addConstant(o, src.data() + 2 * offset, frames, 0.8f, 0.55f, peak);
  for (int done : {0, 3, 5, kRamp - std::min(frames, kRamp)}) {
    const int n = std::min(frames, kRamp - done);
    if (pcm16)
      k.addRamp16(out.data(), src16.data() + 2 * offset, n, from, to, done, kRamp, peak);
    else
      k.addRamp(out.data(), src.data() + 2 * offset, n, from, to, done, kRamp, peak);
  }
}

// The busy scene: thirty loops at full volume over the whole stereo field, a one-shot every
// 32 quanta and volume ramps on four loops every 8, mixed through the limiter (thirty loud
// loops drive it).
constexpr int kBenchLoops = orv::kLoopCount;
std::uint32_t benchVoice = 0;

void benchBatch(std::vector<orv::audio::Command>& batch, double contextFrame) {
  batch[0] = orv::audio::Command{};
  batch[0].kind = orv::audio::CommandKind::kBatch;
  batch[0].repeats = static_cast<std::int32_t>(batch.size() - 1);
  batch[0].frame = static_cast<std::int64_t>(contextFrame);
}

}  // namespace

extern "C" {

// Every vector form of the kernels built into this module against the scalar float one, over
// float and 16-bit sources, block lengths and alignments that reach every tail: the number of
// cases whose bus or peaks differ in any bit (0 when all agree). `forms` receives how many
// forms were compared.
EMSCRIPTEN_KEEPALIVE int orv_wk_check_kernels(int* forms) {
  const std::vector<orv::audio::mix::NamedKernels> all = orv::audio::mix::available();
  *forms = static_cast<int>(all.size()) - 1;
  const orv::audio::mix::Kernels scalar = orv::audio::mix::scalar();
  Lcg rng{7};
  int mismatches = 0;
  for (int frames : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 128, 144, 255, 256, 512}) {
    for (int offset : {0, 1, 3}) {
      std::vector<std::int16_t> src16(2 * 600);
      std::vector<float> src(src16.size());
      for (std::size_t i = 0; i < src.size(); ++i) {
        src16[i] = rng.pcm();
        src[i] = static_cast<float>(src16[i]) * orv::audio::mix::kPcm16Scale;
      }
      src16[2 * static_cast<std::size_t>(offset)] = -32768;
      src[2 * static_cast<std::size_t>(offset)] = -1.0f;
      std::vector<float> bus(src.size());
      for (float& x : bus) x = static_cast<float>(rng.pcm()) / 40000.0f;
      std::vector<float> want = bus;
      float wantPeak[2];
      runKernels(scalar, false, frames, offset, src16, src, want, wantPeak);
      for (const orv::audio::mix::NamedKernels& f : all) {
        for (const bool pcm16 : {false, true}) {
          std::vector<float> got = bus;
          float peak[2];
          runKernels(f.kernels, pcm16, frames, offset, src16, src, got, peak);
          if (std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) != 0 ||
              peak[0] != wantPeak[0] || peak[1] != wantPeak[1])
            ++mismatches;
        }
      }
    }
  }
  return mismatches;
}

// The name of the form the engine mixes with, and of form `i` of available() (null past the
// last).
EMSCRIPTEN_KEEPALIVE const char* orv_wk_kernels_name() {
  return orv::audio::mix::available().back().name;
}

EMSCRIPTEN_KEEPALIVE const char* orv_wk_form_name(int i) {
  const std::vector<orv::audio::mix::NamedKernels> all = orv::audio::mix::available();
  return i >= 0 && i < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(i)].name
                                                    : nullptr;
}

// The mixing alone with form `i`: `quanta` quanta of thirty 16-bit loops at constant gains
// into a 128-frame bus, as the engine mixes loops once their ramps are done: eight at a time
// through the group kernel, the first group writing the bus. Returns a sum of the bus, so
// that nothing is left out as unused.
EMSCRIPTEN_KEEPALIVE float orv_wk_mix_only(int i, int quanta) {
  static std::vector<std::int16_t> loops;
  constexpr int kFrames = 128;
  constexpr std::size_t kLoopSamples =
      2 * orv::kSampleRate;  // a second of each loop is enough here
  if (loops.empty()) {
    Lcg rng{3};
    loops.resize(kBenchLoops * kLoopSamples);
    for (std::int16_t& x : loops) x = rng.pcm();
  }
  const orv::audio::mix::Kernels k =
      orv::audio::mix::available()[static_cast<std::size_t>(i)].kernels;
  float bus[2 * kFrames];
  float gains[2 * orv::audio::mix::kMaxGroup];
  for (int v = 0; v < orv::audio::mix::kMaxGroup; ++v) {
    gains[2 * v] = 0.5f * orv::audio::mix::kPcm16Scale;
    gains[2 * v + 1] = 0.4f * orv::audio::mix::kPcm16Scale;
  }
  const std::int16_t* group[orv::audio::mix::kMaxGroup];
  float sum = 0;
  for (int q = 0; q < quanta; ++q) {
    const std::size_t at = static_cast<std::size_t>(q * 2 * kFrames) % (kLoopSamples - 2 * kFrames);
    for (int n = 0; n < kBenchLoops; n += orv::audio::mix::kMaxGroup) {
      const int count = std::min(orv::audio::mix::kMaxGroup, kBenchLoops - n);
      for (int v = 0; v < count; ++v)
        group[v] = loops.data() + static_cast<std::size_t>(n + v) * kLoopSamples + at;
      k.addGroup16(bus, group, gains, count, kFrames, n == 0);
    }
    sum += bus[q % (2 * kFrames)];
  }
  return sum;
}

// Fills the bank of this instance with the busy scene's sounds: thirty 16-bit loops of a pack
// loop's length and three one-shots (noise at about -12 dBFS), and starts the engine.
EMSCRIPTEN_KEEPALIVE int orv_wk_bench_open() {
  orv::audio::WorkletEngine& e = orv::web::moduleEngine();
  Lcg rng{1};
  auto add = [&](const char* name, std::int64_t frames, bool oneShot) {
    float* samples = e.soundBuffer(static_cast<int>(frames));
    for (std::int64_t i = 0; i < 2 * frames; ++i)
      samples[i] = static_cast<float>(rng.pcm() / 4) * orv::audio::mix::kPcm16Scale;
    const std::size_t len = std::strlen(name);
    std::memcpy(e.nameBuffer(static_cast<int>(len)), name, len);
    e.addSound(oneShot);
  };
  for (int n = 1; n <= kBenchLoops; ++n) {
    char name[8] = {'b', static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), 0};
    add(name, orv::audio::kPackLoopFrames, false);
  }
  add("bd", 12000, true);
  add("stomp", 9000, true);
  add("voicetag", orv::kSampleRate, true);
  return e.start() ? 1 : 0;
}

// Queues what the busy scene does on quantum `q` (starting on context frame `contextFrame`):
// the thirty loops start on the first, then one-shots and ramps come at their intervals.
EMSCRIPTEN_KEEPALIVE int orv_wk_bench_step(int q, double contextFrame) {
  orv::audio::WorkletEngine& e = orv::web::moduleEngine();
  std::vector<orv::audio::Command> batch(1);
  auto command = [&](orv::audio::CommandKind kind, int slot, std::uint32_t voice) {
    orv::audio::Command c{};
    c.kind = kind;
    c.slot = static_cast<std::uint16_t>(slot);
    c.voice = voice;
    return c;
  };
  if (q == 0) {
    for (int n = 0; n < kBenchLoops; ++n) {
      orv::audio::Command c =
          command(orv::audio::CommandKind::kStart, n, static_cast<std::uint32_t>(n + 1));
      c.sound = n;
      c.repeats = 9999;
      const float pan = static_cast<float>(n) / (kBenchLoops - 1);
      c.left = 1.0f - 0.5f * pan;
      c.right = 0.5f + 0.5f * pan;
      batch.push_back(c);
    }
    benchVoice = kBenchLoops;
  }
  if (q > 0 && q % 32 == 0) {
    const int shot = (q / 32) % 3;
    orv::audio::Command c =
        command(orv::audio::CommandKind::kStart, orv::audio::AudioEngine::kLoopSlots + shot % 16,
                ++benchVoice + 1000);
    c.sound = kBenchLoops + shot;
    c.repeats = 1;
    c.left = c.right = 1.0f;
    batch.push_back(c);
  }
  if (q > 0 && q % 8 == 0) {
    for (int k = 0; k < 4; ++k) {
      const int n = (q / 8 * 4 + k) % kBenchLoops;
      orv::audio::Command c =
          command(orv::audio::CommandKind::kSet, n, static_cast<std::uint32_t>(n + 1));
      c.left = c.right = (q / 8) % 2 == 0 ? 1.0f : 0.6f;
      batch.push_back(c);
    }
  }
  if (batch.size() == 1) return 1;
  benchBatch(batch, contextFrame);
  std::memcpy(e.commandBuffer(static_cast<int>(batch.size())), batch.data(),
              batch.size() * sizeof(orv::audio::Command));
  return e.push(static_cast<int>(batch.size())) == orv::audio::WorkletEngine::Push::kDone ? 1 : 0;
}

}  // extern "C"
