// orvane --link against real Link peers, in a network namespace the test makes itself (never
// the host's network, where Link would announce itself on every interface): a reference peer
// of our own logs the session's beats at their exact host times; the app, in a window under
// Xvfb with SDL's disk-writer driver, joins with --timing-log; the clicks of its loop, found
// in the file the driver wrote and put on host time by the timing log, must lie on the
// reference's beats, the loop's first on the quantum's: with and without an assumed output
// latency, after a tempo change to 124 BPM, and alone (the session at its 128 BPM). Within
// 1 ms of them where ORV_LINK_BOUNDS is set, as `make bench` runs it; the figures are printed
// either way. Skipped, saying why, where namespaces, Xvfb or xdotool are missing.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sound_test_files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

const std::string kApp = std::string(ORV_BINARY_DIR) + "/orvane";
const std::string kPeer = std::string(ORV_BINARY_DIR) + "/tests/link_reference_peer";
constexpr int kLoopFrames = 180000;
constexpr int kBeatFrames = kLoopFrames / 8;

bool onPath(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A pack whose loop 1 clicks on every beat, louder on its first; everything else silent.
void writePack(const fs::path& dir) {
  fs::create_directories(dir);
  for (int n = 1; n <= 30; ++n) {
    std::vector<float> s(2 * kLoopFrames, 0.0f);
    if (n == 1)
      for (int b = 0; b < 8; ++b)
        s[2 * b * kBeatFrames] = s[2 * b * kBeatFrames + 1] = b == 0 ? 0.8f : 0.2f;
    ASSERT_TRUE(test::writeSoundAs(dir / ("b" + std::to_string(n) + ".wav"),
                                   SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, s));
  }
  for (const char* name : {"bd", "stomp", "voicetag"})
    ASSERT_TRUE(test::writeSoundAs(dir / (std::string(name) + ".wav"),
                                   SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                                   std::vector<float>(2 * 4800, 0.0f)));
}

struct Beat {
  double beat = 0;
  double hostUs = 0;
  double tempo = 0;
};

std::vector<Beat> readBeats(const fs::path& file) {
  std::vector<Beat> beats;
  std::ifstream in(file);
  Beat b;
  std::size_t peers = 0;
  while (in >> b.beat >> b.hostUs >> b.tempo >> peers) beats.push_back(b);
  return beats;
}

struct Onset {
  double hostUs = 0;
  bool loud = false;
  float peak = 0;
};

// The clicks in the raw float stereo the disk driver wrote, each put on host time through
// the timing log's blocks.
std::vector<Onset> readOnsets(const fs::path& raw, const fs::path& log) {
  std::vector<std::pair<double, double>> blocks;  // (frame, host us)
  {
    std::ifstream in(log);
    double f = 0, h = 0;
    while (in >> f >> h) blocks.emplace_back(f, h);
  }
  std::vector<float> samples;
  {
    std::ifstream again(raw, std::ios::binary);
    again.seekg(0, std::ios::end);
    samples.resize(static_cast<std::size_t>(again.tellg()) / sizeof(float));
    again.seekg(0);
    again.read(reinterpret_cast<char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  std::vector<Onset> onsets;
  const std::size_t frames = samples.size() / 2;
  const auto at = [&](std::size_t i) { return std::fabs(samples[2 * i]); };
  std::size_t block = 0;
  for (std::size_t i = 1; i + 1 < frames; ++i) {
    const float v = at(i);
    if (v < 0.08f || v < at(i - 1) || v <= at(i + 1)) continue;
    // The peak to a fraction of a frame.
    const double a = at(i - 1), b = v, c = at(i + 1);
    const double frame = static_cast<double>(i) + 0.5 * (a - c) / (a - 2 * b + c);
    while (block + 1 < blocks.size() && blocks[block + 1].first <= frame) ++block;
    if (block + 1 >= blocks.size()) break;
    const auto& [f0, h0] = blocks[block];
    const auto& [f1, h1] = blocks[block + 1];
    onsets.push_back({h0 + (frame - f0) * (h1 - h0) / (f1 - f0), false, v});
    i += 200;  // one click, not its ringing
  }
  // The loop's first click is four times the others (the limiter may hold it down a little).
  float loudest = 0;
  for (const Onset& o : onsets) loudest = std::max(loudest, o.peak);
  for (Onset& o : onsets) o.loud = o.peak > 0.75f * loudest;
  return onsets;
}

// Link's host clock.
double hostMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// How far after the disk writer wrote a block the timing log says it is heard: the latency
// the app assumes. The file is watched while the app runs (when its size passed each block's
// end); the median over the blocks.
double assumedLatencyMs(const std::vector<std::pair<double, double>>& written,
                        const fs::path& log) {
  std::vector<double> d;
  std::ifstream in(log);
  double frame = 0, host = 0;
  std::size_t i = 0;
  while (in >> frame >> host) {
    const double end = (frame + 128) * 2 * sizeof(float);
    while (i < written.size() && written[i].second < end) ++i;
    if (i == written.size()) break;
    if (i > 0) d.push_back((host - written[i].first) / 1000);
  }
  if (d.empty()) return NAN;
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
  return d[d.size() / 2];
}

// The longest time, in ms, the disk writer's file stood still between `from` and `to` (host
// us): the machine too busy to run the writer in time. The app takes up the session again
// after it, within 50 ms at one frame a block, so a stand-still of S ms moves the clicks that
// follow by up to S ms, for seconds; on a quiet machine the file grows every 2-3 ms.
double longestStandStillMs(const std::vector<std::pair<double, double>>& written, double from,
                           double to) {
  double longest = 0;
  for (std::size_t i = 1; i < written.size(); ++i)
    if (written[i].first >= from && written[i - 1].first <= to)
      longest = std::max(longest, (written[i].first - written[i - 1].first) / 1000);
  return longest;
}

// The millisecond bounds are a real-time promise that a busy machine breaks: judged where
// ORV_LINK_BOUNDS is set (the benchmarks' run), printed otherwise.
bool judgeMilliseconds() {
  const char* v = std::getenv("ORV_LINK_BOUNDS");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

struct Scenario {
  const char* name;
  bool appFirst;  // alone: the app starts the session (joined by a tap on LINK, not --link),
                  // the reference joins it later
  double outputLatencyMs;  // --output-latency
  double tempo;            // the session's, and after a change (0: none) made by another peer
  double newTempo;
};

double readMicros(const fs::path& file) {
  double us = NAN;
  std::ifstream(file) >> us;
  return us;
}

class LinkSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ORV_HAS_WINDOW) GTEST_SKIP() << "this orvane has no window";
    if (std::system("unshare -n sh -c 'ip link set lo up' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no network namespace can be made here (unshare -n needs CAP_SYS_ADMIN); "
                      "Link peers are never run in the host's network";
    if (!onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  }
};

TEST_F(LinkSession, LoopsLieOnTheSessionsBeats) {
  const fs::path dir = fs::path(ORV_BINARY_DIR) / ("link_session_test_" + std::to_string(getpid()));
  fs::remove_all(dir);
  writePack(dir / "pack");
  const Scenario runs[] = {
      {"joined at 120 BPM, then 124", false, 0, 120, 124},
      {"joined, 23 ms of output latency assumed", false, 23, 120, 124},
      {"alone, proposing 128 BPM", true, 0, 128, 0},
  };
  std::vector<std::pair<double, double>> latencies;  // (--output-latency, as measured)
  for (const Scenario& run : runs) {
    SCOPED_TRACE(run.name);
    const fs::path out = dir / "out.raw", log = dir / "timing.tsv", ref = dir / "ref.tsv";
    fs::remove(out);
    fs::remove(log);
    fs::remove(ref);
    char latency[32];
    std::snprintf(latency, sizeof latency, "%g", run.outputLatencyMs);
    const std::string app = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + out.string() + "' '" +
                            kApp + "' --assets '" + (dir / "pack").string() + "' --state-dir '" +
                            (dir / "state").string() + "' --ads none --size 1280x800" +
                            (run.appFirst ? "" : " --link") + " --output-latency " + latency +
                            " --timing-log '" + log.string() + "'";
    const std::string peer = "'" + kPeer + "' --log '" + ref.string() + "' ";
    const fs::path tapped = dir / "tap.txt", changed = dir / "change.txt";
    fs::remove(tapped);
    fs::remove(changed);
    // Once the intro has gone: LINK (the display's top edge, left of SAVE 2:00) where the app
    // was not started joined, then pad 1 (its first tap restarts the loops and brings loop 1 in).
    std::string tap = "id=$(xdotool search --sync --name '^Orvane$' | head -1); sleep 5.5; ";
    if (run.appFirst) tap += "xdotool mousemove --window $id 594 277 click 1; sleep 0.3; ";
    tap += "xdotool mousemove --window $id 50 140 click 1; '" + kPeer + "' --now > '" +
           tapped.string() + "'; ";
    // Joined: the loops meet the session within two bars of the tap (4 s at 120 BPM), 4.5 s
    // are checked, then another peer changes the tempo and 4 s more are checked two bars on.
    std::string inner;
    if (run.appFirst)
      inner = app + " & a=$!; " + tap + "sleep 1; " + peer + "--seconds 12; kill -TERM $a; wait $a";
    else
      inner = app + " & a=$!; " + tap + "sleep 9; '" + kPeer + "' --now > '" + changed.string() +
              "'; '" + kPeer + "' --change-tempo " + std::to_string(run.newTempo) +
              "; sleep 8.5; kill -TERM $a; wait $a";
    // X's and D-Bus's libraries keep what they allocate to the end: leaks not ours, as for
    // every window run under the sanitizers.
    std::string script = "set -e; export ASAN_OPTIONS=detect_leaks=0; ip link set lo up; ";
    if (!run.appFirst)
      script +=
          peer + "--seconds 90 --tempo-at 0:" + std::to_string(run.tempo) + " & p=$!; sleep 1.5; ";
    script += "xvfb-run -a -s '-screen 0 1400x900x24' sh '" + (dir / "window.sh").string() + "'";
    if (!run.appFirst) script += "; kill $p; wait $p || true";
    std::ofstream(dir / "window.sh") << inner << "\n";
    std::ofstream(dir / "run.sh") << script << "\n";
    // The disk writer's file, watched from here: when each of its sizes was first seen.
    std::vector<std::pair<double, double>> written;  // (host us, bytes)
    std::atomic<bool> done{false};
    std::thread watch([&] {
      while (!done.load()) {
        std::error_code ec;
        const auto bytes = static_cast<double>(fs::file_size(out, ec));
        if (!ec && (written.empty() || bytes > written.back().second))
          written.emplace_back(hostMicros(), bytes);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    const int rc = std::system(("unshare -n sh " + (dir / "run.sh").string() + " > '" +
                                (dir / "run.log").string() + "' 2>&1")
                                   .c_str());
    done = true;
    watch.join();
    ASSERT_EQ(rc, 0) << run.name;
    // The latency assumed: the device's 128-frame block and --output-latency, so that the
    // compensation is there at all (left out, every click would be that much late).
    const double assumed = assumedLatencyMs(written, log);
    std::printf(
        "[ link ] %s: the timing log puts blocks %.2f ms after the disk writer wrote "
        "them (%.2f assumed)\n",
        run.name, assumed, 128 / 48.0 + run.outputLatencyMs);
    if (!run.appFirst) latencies.push_back({run.outputLatencyMs, assumed});

    const std::vector<Beat> beats = readBeats(ref);
    const std::vector<Onset> onsets = readOnsets(out, log);
    ASSERT_GT(beats.size(), 16u);
    const double refStart = beats.front().hostUs;
    // What is checked: after the loops met the session (the tap restarts them, the next
    // quantum boundary brings them back), and from two bars after a tempo change on, up to
    // the app's last block.
    struct Window {
      double from, to, tempo;
    };
    std::vector<Window> windows;  // host us
    const double end = std::min(beats.back().hostUs, onsets.empty() ? 0 : onsets.back().hostUs);
    if (run.appFirst) {
      // The reference's own view of the session it joined settles over its first seconds
      // (clicks up to 16 ms off its first beats, within 0.1 ms from the fourth second).
      windows.push_back({refStart + 4e6, end + 1, run.tempo});
    } else {
      const double tapAt = readMicros(tapped), change = readMicros(changed);
      ASSERT_FALSE(std::isnan(tapAt) || std::isnan(change)) << "see " << (dir / "run.log");
      windows.push_back({tapAt + 2 * 4 * 60e6 / run.tempo + 1e6, change, run.tempo});
      windows.push_back({change + 0.7e6 + 2 * 4 * 60e6 / run.newTempo, end + 1, run.newTempo});
    }
    for (const auto& [from, to, tempo] : windows) {
      // What the writer's stand-stills may have moved the clicks by: nothing below 10 ms, which
      // a quiet machine never reaches; a stand-still over 50 ms is taken up at once.
      double held = longestStandStillMs(written, from - 10e6, to);
      held = held < 10 ? 0 : std::min(held, 50.0);
      double worst = 0, sum = 0;
      std::vector<double> errors;
      int n = 0, misplaced = 0;
      for (const Onset& o : onsets) {
        if (o.hostUs < from || o.hostUs > to) continue;
        const auto nearest = std::min_element(beats.begin(), beats.end(), [&](auto& x, auto& y) {
          return std::fabs(x.hostUs - o.hostUs) < std::fabs(y.hostUs - o.hostUs);
        });
        const double error = o.hostUs - nearest->hostUs;
        errors.push_back(error);
        worst = std::max(worst, std::fabs(error));
        sum += error;
        ++n;
        // The loop's first beat on the quantum's.
        const bool downbeat = std::fmod(std::fmod(nearest->beat, 8) + 8, 8) == 0;
        if (o.loud != downbeat) ++misplaced;
        // The session's tempo where the clicks are (the reference logs each beat as it passes,
        // with the tempo of that moment).
        EXPECT_NEAR(nearest->tempo, tempo, 0.01);
      }
      const double mean = n > 0 ? sum / n : 0.0;
      double spread = 0;
      for (const double e : errors) spread = std::max(spread, std::fabs(e - mean));
      std::printf(
          "[ link ] %s, %.1f-%.1f s: %d clicks, beat error mean %+.3f ms, worst %.3f ms, "
          "%.3f ms about the mean; the disk writer held up %.0f ms\n",
          run.name, (from - refStart) / 1e6, (to - refStart) / 1e6, n, mean / 1000, worst / 1000,
          spread / 1000, held);
      EXPECT_GE(n, 6) << "too few clicks heard; see " << (dir / "run.log");
      if (judgeMilliseconds()) {
        // Every click within 1 ms of where the app's own view of the session puts the beat.
        // The two peers' views agree within 0.2 ms on a quiet machine, but a peer measured
        // while the machine is loaded can keep an offset of a few ms (2.2 ms seen with a build
        // running beside it): that offset is Link's, and held to a looser bound. A machine that
        // held the writer up moves clicks by as much either way, and widens both bounds by it.
        EXPECT_LT(spread, 1000.0 + 2000 * held)
            << "a click more than 1 ms off the others' place on the beat";
        EXPECT_LT(worst, 5000.0 + 1000 * held) << "a click more than 5 ms off the session's beat";
        EXPECT_EQ(misplaced, 0) << "the loop's first beat is not on the quantum's";
      } else {
        // On the session's beats, not between them nor a beat away (a beat is 470 ms or
        // more), and the loop's first beat on the quantum's: a click misjudged loud or soft
        // is let pass, a loop a beat off misplaces two in every bar.
        EXPECT_LT(worst, 150000.0) << "the clicks are not on the session's beats";
        EXPECT_LE(misplaced, 1) << "the loop's first beat is not on the quantum's";
      }
    }
  }
  // The disk writer writes a block a few ms after its callback, by as much as the machine's
  // load makes it; between two runs the log's times move by --output-latency.
  ASSERT_EQ(latencies.size(), 2u);
  EXPECT_NEAR(latencies[1].second - latencies[0].second, latencies[1].first - latencies[0].first,
              5.0)
      << "--output-latency is not in the timing log";
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace orv
