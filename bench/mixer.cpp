// Mixer throughput: renders 600 s of thirty loops at varied gain and pan (settings applied
// every display frame, so ramps run, peaks read, limiter on), times blocks of 256 frames
// with 30 loops and 16 one-shots sounding, and compares with sox mixing the same thirty
// files with the same gains. Prints each figure next to its target.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"
#include "audio/limiter.h"
#include "audio/offline_audio.h"
#include "audio/sound_bank.h"
#include "audio/sound_file.h"
#include "audio/wav_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kSeconds = 600.0;
constexpr int kBlock = 256;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Thirty synthetic loops of the pack's length (16-bit values, so sox reads the same data).
void writeSyntheticPack(const fs::path& dir) {
  fs::create_directories(dir);
  for (int n = 1; n <= 30; ++n) {
    std::vector<std::int16_t> s(2 * orv::audio::kPackLoopFrames);
    std::uint32_t x = 12345u * static_cast<std::uint32_t>(n);
    for (std::int64_t i = 0; i < orv::audio::kPackLoopFrames; ++i) {
      x = x * 1664525u + 1013904223u;
      const double tone = std::sin(2 * M_PI * (40.0 * n) * static_cast<double>(i) / 48000.0);
      const double env = std::exp(-static_cast<double>(i % 22500) / 4000.0);
      const double noise = (static_cast<double>(x >> 16) / 32768.0 - 1.0) * 0.05;
      s[static_cast<std::size_t>(2 * i)] = static_cast<std::int16_t>(9000 * (tone * env + noise));
      s[static_cast<std::size_t>(2 * i + 1)] =
          static_cast<std::int16_t>(9000 * (tone * env - noise));
    }
    std::string error;
    if (!orv::audio::writeWavFile((dir / ("b" + std::to_string(n) + ".wav")).string(), s.data(),
                                  s.size() / 2, orv::kSampleRate, &error))
      std::fprintf(stderr, "%s\n", error.c_str());
  }
}

bool packPresent(const fs::path& dir) {
  for (int n = 1; n <= 30; ++n)
    if (!fs::exists(dir / ("b" + std::to_string(n) + ".wav"))) return false;
  return true;
}

// Gain and pan of loop n at time t: slow, different movements per loop.
orv::SoundSetting settingAt(int n, double t) {
  return {0.55 + 0.45 * std::sin(0.3 * t + n), 0.8 * std::sin(0.17 * t * (1 + n % 5) + 2.0 * n)};
}

void print(const char* what, double value, const char* unit, const char* target, bool ok) {
  std::printf("%-52s %10.2f %-3s target %-7s %s\n", what, value, unit, target,
              ok ? "ok" : "MISSED");
}

}  // namespace

int main() {
  // The loops: the real pack when built, else synthetic ones written to a temp folder.
  fs::path dir = ORV_ASSET_DIR;
  bool synthetic = false;
  if (!packPresent(dir)) {
    dir = fs::temp_directory_path() / "orv_bench_mixer_pack";
    if (!packPresent(dir)) writeSyntheticPack(dir);
    synthetic = true;
  }
  orv::audio::SoundBank bank;
  std::string error;
  for (int n = 1; n <= 30; ++n) {
    orv::audio::DecodedSound s;
    orv::audio::SoundLimits limits;
    limits.exactFrames = orv::audio::kPackLoopFrames;
    if (!orv::audio::readSoundFile((dir / ("b" + std::to_string(n) + ".wav")).string(),
                                   orv::kSampleRate, limits, &s, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    if (!s.pcm16.empty())
      bank.add("b" + std::to_string(n), std::move(s.pcm16), false);
    else
      bank.add("b" + std::to_string(n), std::move(s.floats), false);
  }
  std::vector<float> shot(2 * 96000);  // a 2 s one-shot
  for (std::size_t i = 0; i < shot.size(); ++i)
    shot[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.01) *
                                        std::exp(-static_cast<double>(i) / 150000.0));
  const int bd = bank.add("bd", shot, true);
  std::printf("mixer bench: %s loops from %s\n", synthetic ? "synthetic" : "packaged",
              dir.string().c_str());

  // 1. 600 s of thirty loops; settings applied every display frame (60 Hz), peaks read.
  // Best of three runs, since other work on the machine only ever slows a run down. The
  // settings are worked out before the clock starts (sixty sines a display frame would
  // otherwise be a tenth of what is timed): the run times the engine and its command path.
  const int displayFrames = static_cast<int>(kSeconds * 60);
  std::vector<orv::SoundSetting> settings;
  settings.reserve(static_cast<std::size_t>(30 * (displayFrames + 1)));
  for (int f = 0; f <= displayFrames; ++f)
    for (int n = 1; n <= 30; ++n) settings.push_back(settingAt(n, f / 60.0));
  const auto setting = [&](int f, int n) {
    return settings[static_cast<std::size_t>(30 * f + n - 1)];
  };
  double rtf = 0;
  double nsPerFrame = 0;
  for (int run = 0; run < 3; ++run) {
    orv::audio::OfflineAudio offline(bank);
    orv::audio::AudioCommandQueue& audio = offline.audio();
    std::vector<orv::VoiceId> voices;
    for (int n = 1; n <= 30; ++n) {
      voices.push_back(audio.play(audio.makeSound("b" + std::to_string(n)), 0, 9999));
      audio.apply(voices.back(), setting(0, n));
    }
    offline.publish(0);
    float meter = 0;
    const auto start = Clock::now();
    for (int f = 1; f <= displayFrames; ++f) {
      const double t = f * 1000.0 / 60.0;
      offline.renderUntil(t);
      for (int n = 1; n <= 30; ++n) {
        const auto v = voices[static_cast<std::size_t>(n - 1)];
        meter += audio.peakLeft(v) + audio.peakRight(v);
        audio.apply(v, setting(f, n));
      }
      offline.publish(t);
    }
    const double took = secondsSince(start);
    if (kSeconds / took > rtf) {
      rtf = kSeconds / took;
      nsPerFrame = took * 1e9 / static_cast<double>(offline.framesRendered());
    }
    if (meter < 0) std::printf("%f\n", meter);  // keeps the reads
  }

  // 2. Per block: 30 loops at varied settings + 16 one-shots kept sounding, 256 frames.
  double median = 0;
  double p99 = 0;
  double p999 = 0;
  {
    orv::audio::AudioEngine engine(bank);
    orv::audio::AudioCommandQueue audio(engine);
    std::vector<orv::VoiceId> voices;
    for (int n = 1; n <= 30; ++n) {
      voices.push_back(audio.play(audio.makeSound("b" + std::to_string(n)), 0, 9999));
      audio.apply(voices.back(), settingAt(n, 0));
    }
    for (int i = 0; i < 16; ++i) audio.play(bd, i * 100.0, 1);
    audio.publishAt(0);
    std::vector<float> block(2 * kBlock);
    std::vector<double> us;
    const int blocks = 200000;  // about 18 minutes of audio
    us.reserve(blocks);
    for (int b = 0; b < blocks; ++b) {
      const double t = (b + 1) * kBlock / 48.0;
      if (b % 3 == 0) {  // a display frame's worth of settings every third block
        for (int n = 1; n <= 30; ++n)
          audio.apply(voices[static_cast<std::size_t>(n - 1)], settingAt(n, t / 1000.0));
      }
      if (b % 24 == 0) audio.play(bd, 0, 1);  // replaces the oldest: 16 always sounding
      audio.publishAt(std::llround(t * 48));
      const auto s = Clock::now();
      engine.render(block.data(), kBlock);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    std::sort(us.begin(), us.end());
    median = us[us.size() / 2];
    p99 = us[static_cast<std::size_t>(static_cast<double>(us.size()) * 0.99)];
    p999 = us[static_cast<std::size_t>(static_cast<double>(us.size()) * 0.999)];
  }

  // 2b. The limiter's share: the limiter alone, in blocks of 256, on 20 s of the thirty loops
  // summed at the first second's gains (the bus it limits in run 1), best of 5.
  double limiterNs = 0;
  {
    std::vector<float> bus(2 * 20 * 48000, 0.0f);
    for (int n = 1; n <= 30; ++n) {
      float l;
      float r;
      orv::audio::balanceGains(settingAt(n, 1), &l, &r);
      const orv::audio::Sound& s = bank.sound(bank.find("b" + std::to_string(n)));
      const auto length = static_cast<std::size_t>(2 * s.frames());
      for (std::size_t i = 0; i < bus.size(); i += 2) {
        bus[i] += s.at(i % length) * l;
        bus[i + 1] += s.at((i + 1) % length) * r;
      }
    }
    std::vector<float> limited(bus.size());
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
      orv::audio::Limiter limiter;
      const auto start = Clock::now();
      for (std::size_t i = 0; i + 512 <= bus.size(); i += 512)
        limiter.process(bus.data() + i, limited.data() + i, 256);
      best = std::min(best, secondsSince(start));
    }
    limiterNs = best * 1e9 / static_cast<double>(bus.size() / 2);
  }

  // 3. sox mixing the same thirty files with the same (initial) gains for 600 s.
  double soxRtf = 0;
  {
    std::string left;
    std::string right;
    for (int n = 1; n <= 30; ++n) {
      float l;
      float r;
      orv::audio::balanceGains(settingAt(n, 0), &l, &r);
      char part[64];
      std::snprintf(part, sizeof part, "%s%dv%.4f", n > 1 ? "," : "", 2 * n - 1, l);
      left += part;
      std::snprintf(part, sizeof part, "%s%dv%.4f", n > 1 ? "," : "", 2 * n, r);
      right += part;
    }
    std::string cmd = "sox -V1 --single-threaded -M";
    for (int n = 1; n <= 30; ++n)
      cmd += " '" + (dir / ("b" + std::to_string(n) + ".wav")).string() + "'";
    const int repeats = static_cast<int>(std::lround(kSeconds / 3.75)) - 1;
    // repeat before remix, so that sox mixes all 600 s rather than repeating one mixed pass.
    cmd +=
        " -n repeat " + std::to_string(repeats) + " remix " + left + " " + right + " 2>/dev/null";
    const auto start = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double took = secondsSince(start);
    if (rc != 0 || !WIFEXITED(rc)) {
      std::printf("sox failed (%d): %s\n", rc, cmd.c_str());
    } else {
      soxRtf = kSeconds / took;
    }
  }

  print("real-time factor, 30 loops, one thread, best of 3", rtf, "x", ">= 800", rtf >= 800);
  print("cost per output frame", nsPerFrame, "ns", "<= 26", nsPerFrame <= 1e9 / (800 * 48000.0));
  char what[96];
  std::snprintf(what, sizeof what, "  of which the limiter (%.0f%%)",
                nsPerFrame > 0 ? 100 * limiterNs / nsPerFrame : 0);
  print(what, limiterNs, "ns", "-", true);
  print("block of 256, 30 loops + 16 one-shots, median", median, "us", "<= 10", median <= 10);
  // The slowest few blocks in a thousand are another population (the thread interrupted or
  // its core shared): p99 shows where the blocks' own cost ends.
  print("block of 256, 30 loops + 16 one-shots, p99", p99, "us", "-", true);
  print("block of 256, 30 loops + 16 one-shots, p99.9", p999, "us", "<= 50", p999 <= 50);
  print("sox -M remix repeat, real-time factor", soxRtf, "x", "-", true);
  print("engine / sox", soxRtf > 0 ? rtf / soxRtf : 0, "x", ">= 7",
        soxRtf > 0 && rtf / soxRtf >= 7);
  return 0;
}
