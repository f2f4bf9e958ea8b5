// Shared helpers of the loop engine and mixer tests: the app on the synthetic pack with its
// mixer open, a model of a voice's gain as the engine ramps it, sample-exact comparison of
// the master output, and a snapshot of everything a handler can change.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/wav_writer.h"
#include "testing/sim_app.h"

namespace orv::test {

using namespace orv::audio;
using namespace orv::sim;
using namespace orv::testing;

inline std::int64_t frameAt(double ms) {
  return OfflineAudio::frameOf(ms);
}

// The voices of the thirty channels, in channel order.
inline std::vector<VoiceId> voices(State& st) {
  std::vector<VoiceId> v;
  for (int n = 1; n <= kChannels; ++n) v.push_back(st.channel(n).fl_SC);
  return v;
}

// Settings with example values, so tests can check links and ad units exactly.
inline Settings exampleSettings() {
  Settings s;
  s.interstitialUnitId = "ca-app-pub-test/interstitial";
  s.bannerUnitId = "ca-app-pub-test/banner";
  s.playAppId = "com.example.mixer";
  s.facebookPage = "https://www.facebook.com/example";
  s.publisherName = "Example";
  s.siblingAppId = "com.example.sibling";
  s.storeWebDetails = "https://play.google.com/store/apps/details";
  s.soundCloudPage = "https://soundcloud.example";
  return s;
}

// Milliseconds between two displayed frames of the simulated screen (60 per second).
inline constexpr double kFrameMs = 1000.0 / 60.0;

// The app on the synthetic pack, run past the intro with the cover lifted (4600 ms).
inline std::unique_ptr<SimApp> openApp(SimAppOptions options = {}) {
  options.syntheticPack = true;
  auto app = std::make_unique<SimApp>(options);
  app->openMixer();
  return app;
}

// Runs `fn` as one event at the current virtual time, the way a handler runs: its audio
// commands are published as one batch on that moment's frame.
inline void inEvent(SimApp& app, const std::function<void()>& fn) {
  app.sim().loop().deliver(app.now(), fn);
}

// Runs the next `count` displayed frames (and whatever falls due before the last of them);
// the clock then stands on that frame's time.
inline void runFrames(SimApp& app, int count) {
  const std::uint64_t last = app.sim().framesDelivered() + static_cast<std::uint64_t>(count) - 1;
  app.runUntil(static_cast<double>(last) * 1000.0 / 60.0);
}

// Sample of loop n on one side (0 left, 1 right), `pos` frames into it, wrapping.
inline float loopSample(const SimApp& app, int n, std::int64_t pos, int side) {
  const Sound& s = app.soloLoop(n);
  const std::int64_t len = s.frames();
  const std::int64_t p = ((pos % len) + len) % len;
  return s.at(static_cast<std::size_t>(2 * p + side));
}

// The gain the engine gives one side of one voice, frame by frame: constant, and moving
// linearly over AudioEngine::kRampFrames from each change on, as the mixer computes it. The
// changes must lie at least a ramp apart.
class GainTrack {
 public:
  explicit GainTrack(float initial) : initial_(initial) {}
  // A setting of gain `to` that takes effect on output frame `frame`.
  void change(std::int64_t frame, float to) {
    const float from = at(frame - 1);
    changes_[frame] = Change{from, to};
  }
  float at(std::int64_t frame) const {
    auto it = changes_.upper_bound(frame);
    if (it == changes_.begin()) return initial_;
    --it;
    const int length = AudioEngine::kRampFrames;
    const auto k = static_cast<int>(std::min<std::int64_t>(frame - it->first + 1, length));
    if (k >= length) return it->second.to;
    const float inv = 1.0f / static_cast<float>(length);
    const float t = static_cast<float>(k) * inv;
    return it->second.from + (it->second.to - it->second.from) * t;
  }

 private:
  struct Change {
    float from, to;
  };
  float initial_;
  std::map<std::int64_t, Change> changes_;
};

// Where a failing sample comparison writes what it heard and what it wanted:
// <build>/test-output/<suite>.<test>/, made on first use.
inline std::filesystem::path testOutputDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(ORV_BINARY_DIR) / "test-output";
  if (info != nullptr) dir /= std::string(info->test_suite_name()) + "." + info->name();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// Compares the captured master output over frames [from, to) with `expected(frame, side)`,
// exactly; names the first differing sample. On a difference both the actual and the
// expected audio of those frames are written as 48 kHz float WAV files into testOutputDir(),
// and their paths are in the message, for listening and for a diff in an audio editor.
inline ::testing::AssertionResult outputEquals(
    const SimApp& app, std::int64_t from, std::int64_t to,
    const std::function<float(std::int64_t, int)>& expected) {
  const std::vector<float>& out = app.output();
  const std::int64_t start = const_cast<SimApp&>(app).audio().captureStart();
  if (to > start + static_cast<std::int64_t>(out.size() / 2))
    return ::testing::AssertionFailure()
           << "output rendered only to frame " << start + static_cast<std::int64_t>(out.size() / 2)
           << ", wanted " << to;
  std::int64_t bad = 0;
  std::ostringstream first;
  std::vector<float> want(2 * static_cast<std::size_t>(std::max<std::int64_t>(0, to - from)));
  for (std::int64_t f = from; f < to; ++f)
    for (int side = 0; side < 2; ++side) {
      const float got = out[static_cast<std::size_t>(2 * (f - start) + side)];
      const float w = expected(f, side);
      want[static_cast<std::size_t>(2 * (f - from) + side)] = w;
      if (got != w) {
        if (bad == 0)
          first << "frame " << f << " (" << static_cast<double>(f) / 48.0 << " ms) side " << side
                << ": got " << got << ", want " << w;
        ++bad;
      }
    }
  if (bad == 0) return ::testing::AssertionSuccess();
  // One pair of files per failing comparison of the test.
  static int written = 0;
  const std::string stem =
      (testOutputDir() / ("frames_" + std::to_string(from) + "_" + std::to_string(to) + "_" +
                          std::to_string(++written)))
          .string();
  std::string error;
  const float* got = out.data() + 2 * (from - start);
  const auto frames = static_cast<std::size_t>(to - from);
  const bool saved =
      audio::writeWavFile(stem + "_actual.wav", got, frames, kSampleRate, &error) &&
      audio::writeWavFile(stem + "_expected.wav", want.data(), frames, kSampleRate, &error);
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  r << bad << " samples differ in frames [" << from << ", " << to << "); first at " << first.str();
  if (saved)
    r << "\n  heard:  " << stem << "_actual.wav\n  wanted: " << stem << "_expected.wav";
  else
    r << "\n  (the audio could not be saved: " << error << ")";
  return r;
}

// Everything a handler of the loop engine and mixer can change, except the voices
// themselves: the flags, the channels' fields, every control and every timer.
struct Snapshot {
  std::map<std::string, std::string> values;

  static Snapshot of(SimApp& app) {
    Snapshot s;
    State& st = app.state();
    auto put = [&](const std::string& k, auto v) {
      std::ostringstream o;
      o.precision(17);
      o << v;
      s.values[k] = o.str();
    };
    put("restarter", st.restarter);
    put("mixnum", st.mixnum);
    put("adis", st.adis);
    put("adis3", st.adis3);
    put("items", st.items.size());
    put("banner", app.sim().ads().bannerVisible);
    for (int n = 1; n <= kChannels; ++n) {
      const LoopChannel& ch = st.channel(n);
      const std::string p = "ch" + std::to_string(n) + ".";
      put(p + "hup", ch.hup);
      put(p + "starter", ch.starter);
      put(p + "myVolume", ch.myVolume);
      put(p + "myTransform.volume", ch.myTransform.volume);
      put(p + "myTransform.pan", ch.myTransform.pan);
      const SoundSetting a = app.applied().applied(ch.fl_SC);
      put(p + "applied.volume", a.volume);
      put(p + "applied.pan", a.pan);
    }
    for (const Control* c : app.sim().controls().all()) {
      const std::string p = c->name() + ".";
      put(p + "visible", c->visible);
      put(p + "alpha", c->alpha);
      put(p + "x", c->x);
      put(p + "y", c->y);
      put(p + "selected", c->selected);
    }
    for (const auto& t : app.sim().loop().timers()) {
      const std::string p = "timer " + t->name() + ".";
      put(p + "running", t->running());
      put(p + "count", t->currentCount());
      put(p + "listeners", t->tickListenerCount());
    }
    return s;
  }

  // The keys whose values differ, "key: before -> after", one per line.
  static std::string diff(const Snapshot& a, const Snapshot& b) {
    std::ostringstream o;
    for (const auto& [k, v] : a.values) {
      auto it = b.values.find(k);
      const std::string w = it == b.values.end() ? "(missing)" : it->second;
      if (v != w) o << k << ": " << v << " -> " << w << "\n";
    }
    return o.str();
  }
};

}  // namespace orv::test
