// The master bus on the packaged loops: mixes rendered offline through the engine (every
// loop started at 0 as the app starts them, the chosen ones at volume 1), their true peak
// measured by our own 4x oversampling and by ffmpeg's ebur128 filter, how fast three loops
// left after taking 27 of 30 out come back to their loudness alone, and what the limiter
// costs. Prints each figure next to its target; ORV_MASTER_BUS_WAVS=DIR keeps the mixes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/pack.h"
#include "audio/audio_command_queue.h"
#include "audio/limiter.h"
#include "audio/offline_audio.h"
#include "audio/sound_bank.h"
#include "audio/wav_writer.h"
#include "testing/audio_measure.h"

namespace {

namespace fs = std::filesystem;
using orv::testing::dB;

constexpr double kCeilingDb = -1.0;
constexpr double kRecoveryTargetMs = 500.0;

// A volume change of one loop at a time.
struct Change {
  double ms;
  int loop;  // 1..30
  double volume;
};

// Renders `ms` of the thirty loops started together at 0, muted, then `changes` (in order).
std::vector<float> render(const orv::audio::SoundBank& bank, const std::vector<Change>& changes,
                          double ms) {
  orv::audio::OfflineAudio offline(bank);
  offline.setCapture(true);
  orv::audio::AudioCommandQueue& audio = offline.audio();
  std::vector<orv::VoiceId> voices;
  for (int n = 1; n <= 30; ++n) {
    voices.push_back(audio.play(audio.makeSound("b" + std::to_string(n)), 0, 9999));
    audio.apply(voices.back(), {0.0, 0.0});
  }
  offline.publish(0);
  std::size_t i = 0;
  while (i < changes.size()) {
    const double t = changes[i].ms;
    offline.renderUntil(t);
    for (; i < changes.size() && changes[i].ms == t; ++i)
      audio.apply(voices[static_cast<std::size_t>(changes[i].loop - 1)], {changes[i].volume, 0.0});
    offline.publish(t);
  }
  offline.renderUntil(ms);
  return offline.captured();
}

std::vector<Change> on(const std::vector<int>& loops, double ms) {
  std::vector<Change> c;
  for (int n : loops) c.push_back({ms, n, 1.0});
  return c;
}

std::vector<int> allLoops() {
  std::vector<int> v;
  for (int n = 1; n <= 30; ++n) v.push_back(n);
  return v;
}

// `k` loops drawn from the thirty, with drums and bass first when `busy`.
std::vector<int> pick(std::mt19937& rng, int k) {
  std::vector<int> v = allLoops();
  std::shuffle(v.begin(), v.end(), rng);
  v.resize(static_cast<std::size_t>(k));
  std::sort(v.begin(), v.end());
  return v;
}

std::string describe(const std::vector<int>& loops) {
  std::string s;
  for (int n : loops) s += (s.empty() ? "b" : " b") + std::to_string(n);
  return s;
}

// ffmpeg's ebur128 true peak of a WAV file in dBTP, NAN without ffmpeg.
double ffmpegTruePeak(const std::string& path) {
  const std::string cmd = "ffmpeg -hide_banner -nostats -i '" + path +
                          "' -af ebur128=peak=true -f null - 2>&1 | grep -A2 'True peak' | "
                          "grep Peak: | tail -1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return NAN;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  double value = NAN;
  if (got) std::sscanf(line, " Peak: %lf", &value);
  return value;
}

bool haveFfmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

void print(const std::string& what, double value, const char* unit, const std::string& target,
           bool ok) {
  std::printf("%-60s %8.2f %-4s target %-9s %s\n", what.c_str(), value, unit, target.c_str(),
              ok ? "ok" : "MISSED");
}

// Time from the take-out at `fromFrame` until the thinned output's loudness, in 400 ms windows
// starting from then on, stays within 1 LU of the same loops alone (each window starting at
// or after the take-out, 10 ms apart, over the next 3 s).
double recoveryMs(const std::vector<float>& thinned, const std::vector<float>& alone,
                  std::int64_t fromFrame, double* worstAfter = nullptr) {
  const auto from = static_cast<std::size_t>(2 * fromFrame);
  const std::size_t len = 2 * 48000 * 3 + 2 * 19200;
  std::vector<float> a(thinned.begin() + static_cast<std::ptrdiff_t>(from),
                       thinned.begin() + static_cast<std::ptrdiff_t>(from + len));
  std::vector<float> b(alone.begin() + static_cast<std::ptrdiff_t>(from),
                       alone.begin() + static_cast<std::ptrdiff_t>(from + len));
  const std::vector<double> la = orv::testing::momentaryLoudness(a);
  const std::vector<double> lb = orv::testing::momentaryLoudness(b);
  std::size_t last = 0;  // last window off by more than 1 LU, plus one
  double worst = 0;
  for (std::size_t k = 0; k < la.size(); ++k) {
    const double d = la[k] - lb[k];
    if (std::fabs(d) > 1.0) last = k + 1;
    worst = std::max(worst, std::fabs(d));
  }
  if (worstAfter != nullptr) *worstAfter = worst;
  return static_cast<double>(last) * 10.0;
}

}  // namespace

int main() {
  const fs::path dir = ORV_ASSET_DIR;
  orv::audio::SoundBank bank;
  std::string error;
  if (!orv::loadPackSounds(dir.string(), bank, &error)) {
    std::fprintf(stderr, "master bus bench: %s\n", error.c_str());
    return 1;
  }
  const char* keep = std::getenv("ORV_MASTER_BUS_WAVS");
  const fs::path wavDir =
      keep != nullptr ? fs::path(keep) : fs::temp_directory_path() / "orv_master_bus";
  fs::create_directories(wavDir);
  const bool ffmpeg = haveFfmpeg();
  std::printf("master bus bench: packaged loops from %s%s\n", dir.string().c_str(),
              ffmpeg ? "" : " (no ffmpeg: its true peaks are left out)");

  // 1. True peak of mixes: all thirty, busy mixes of 8 and 12, random mixes of every size,
  // and a thinning sequence (30, then 12, 8, 3), 12 s each (three passes of the loops).
  struct Mix {
    std::string name;
    std::vector<Change> changes;
  };
  std::vector<Mix> mixes;
  mixes.push_back({"all 30", on(allLoops(), 0)});
  std::mt19937 rng(2026);
  for (int k : {8, 12})
    for (int i = 0; i < 4; ++i) {
      const std::vector<int> loops = pick(rng, k);
      mixes.push_back({std::to_string(k) + " loops: " + describe(loops), on(loops, 0)});
    }
  for (int i = 0; i < 4; ++i) {
    const int k = 2 + static_cast<int>(rng() % 28);
    const std::vector<int> loops = pick(rng, k);
    mixes.push_back({std::to_string(k) + " loops: " + describe(loops), on(loops, 0)});
  }
  {
    std::vector<Change> thin = on(allLoops(), 0);
    std::vector<int> order = allLoops();
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < 18; ++i) thin.push_back({3000, order[static_cast<std::size_t>(i)], 0});
    for (int i = 18; i < 22; ++i) thin.push_back({6000, order[static_cast<std::size_t>(i)], 0});
    for (int i = 22; i < 27; ++i) thin.push_back({9000, order[static_cast<std::size_t>(i)], 0});
    mixes.push_back({"thinning 30, 12, 8, 3", thin});
  }
  double worstOwn = -200;
  double worstFfmpeg = -200;
  int ffmpegMeasured = 0;
  for (std::size_t m = 0; m < mixes.size(); ++m) {
    // Faded out at the end, so that the file ends in silence rather than on a step.
    std::vector<Change> changes = mixes[m].changes;
    for (int n = 1; n <= 30; ++n) changes.push_back({11900, n, 0.0});
    const std::vector<float> out = render(bank, changes, 12000);
    const double own = dB(orv::testing::truePeak(out));
    const fs::path wav = wavDir / ("mix" + std::to_string(m) + ".wav");
    double ff = NAN;
    if (ffmpeg &&
        orv::audio::writeWavFile(wav.string(), out.data(), out.size() / 2, 48000, &error)) {
      ff = ffmpegTruePeak(wav.string());
      if (!std::isnan(ff)) {
        worstFfmpeg = std::max(worstFfmpeg, ff);
        ++ffmpegMeasured;
      }
    }
    worstOwn = std::max(worstOwn, own);
    std::printf("  %-56s true peak %6.2f dBTP (ffmpeg %6.2f), sample peak %6.2f dBFS\n",
                mixes[m].name.substr(0, 56).c_str(), own, ff, dB(orv::testing::samplePeak(out)));
    if (keep == nullptr) fs::remove(wav);
  }

  // 2. Thinning: 27 of the 30 out at once, after 8 s of all thirty, for several threes (one
  // of them three drum loops); against the same three alone.
  const std::vector<std::vector<int>> threes = {{1, 3, 8},   {2, 7, 24},  {6, 19, 27},
                                                {4, 12, 17}, {9, 21, 30}, {5, 16, 22}};
  double worstRecovery = 0;
  for (std::size_t k = 0; k < threes.size(); ++k) {
    const std::vector<int>& three = threes[k];
    // The take-out lands at a different place in the loop each time.
    const double t = 8000 + 437.0 * static_cast<double>(k);
    std::vector<Change> thin = on(allLoops(), 0);
    for (int n = 1; n <= 30; ++n)
      if (std::find(three.begin(), three.end(), n) == three.end()) thin.push_back({t, n, 0.0});
    const std::vector<float> thinned = render(bank, thin, t + 4000);
    const std::vector<float> alone = render(bank, on(three, 0), t + 4000);
    double worst = 0;
    const double ms = recoveryMs(thinned, alone, orv::audio::OfflineAudio::frameOf(t), &worst);
    std::printf("  30 -> %-20s back within 1 LU of alone after %5.0f ms\n", describe(three).c_str(),
                ms);
    worstRecovery = std::max(worstRecovery, ms);
  }

  // 3. Cost of the limiter alone, in blocks of 256 frames, best of 7: on the all-30 mix's bus
  // (summed as it leaves the loops, at volume 1: limiting all the time), and on that mix
  // turned down 22 dB (peaks under -13.4 dBFS, where a block's samples alone show that no
  // interpolated point can reach the threshold) and 9 dB (under the threshold as the side
  // chain measures it, which it then does on every block peaking over -13.4 dBFS).
  const std::vector<float> loudBus = [&] {
    orv::audio::SoundBank loud;
    std::vector<float> sum(2 * 10 * 48000, 0.0f);
    for (int n = 1; n <= 30; ++n) {
      const orv::audio::Sound& s = bank.sound(bank.find("b" + std::to_string(n)));
      const auto length = static_cast<std::size_t>(2 * s.frames());
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += s.at(i % length);
    }
    return sum;
  }();
  auto limiterCost = [](const std::vector<float>& bus) {
    std::vector<float> out(bus.size());
    double best = 1e30;
    for (int run = 0; run < 7; ++run) {
      orv::audio::Limiter limiter;
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i + 512 <= bus.size(); i += 512)
        limiter.process(bus.data() + i, out.data() + i, 256);
      best = std::min(
          best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                    .count());
    }
    return best / static_cast<double>(bus.size() / 2);
  };
  auto scaled = [&](double db) {
    std::vector<float> v = loudBus;
    const auto g = static_cast<float>(std::pow(10.0, db / 20));
    for (float& x : v) x *= g;
    return v;
  };
  auto peakDb = [](const std::vector<float>& v) { return dB(orv::testing::samplePeak(v)); };
  const std::vector<float> quietBus = scaled(-22);
  const std::vector<float> underBus = scaled(-9);
  const double loudNs = limiterCost(loudBus);
  const double quietNs = limiterCost(quietBus);
  const double underNs = limiterCost(underBus);

  char target[32];
  std::snprintf(target, sizeof target, "<= %.1f", kCeilingDb);
  print("true peak, every mix above, own 4x oversampling", worstOwn, "dBTP", target,
        worstOwn <= kCeilingDb);
  if (ffmpegMeasured > 0)
    print("true peak, every mix above, ffmpeg ebur128", worstFfmpeg, "dBTP", target,
          worstFfmpeg <= kCeilingDb);
  std::snprintf(target, sizeof target, "<= %.0f", kRecoveryTargetMs);
  print("30 -> 3 loops: back within 1 LU of the three alone, worst", worstRecovery, "ms", target,
        worstRecovery <= kRecoveryTargetMs);
  print("limiter alone, per frame, limiting all the time", loudNs, "ns", "<= 3.5", loudNs <= 3.5);
  char what[96];
  std::snprintf(what, sizeof what, "limiter alone, per frame, under the threshold (%.1f dBFS)",
                peakDb(quietBus));
  print(what, quietNs, "ns", "<= 1.5", quietNs <= 1.5);
  std::snprintf(what, sizeof what, "limiter alone, per frame, under the threshold (%.1f dBFS)",
                peakDb(underBus));
  print(what, underNs, "ns", "-", true);
  return 0;
}
