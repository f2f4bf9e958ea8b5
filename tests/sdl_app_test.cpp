// The real app in a real window: `orvane` started on an X display (the xvfb test runs this
// under xvfb-run), driven with xdotool, checked on the screenshots it writes. Skips where
// there is no display, no xdotool or no orvane with a window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "audio/audio_engine.h"
#include "audio/sound_file.h"
#include "journal/format.h"
#include "journal/store.h"
#include "platform/controls.h"
#include "testing/synthetic_pack.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

extern char** environ;

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kApp = std::string(ORV_BINARY_DIR) + "/orvane";
#ifdef ORV_HAVE_LINK
constexpr bool kWithLink = true;  // the window lays LINK out beside SAVE 2:00
#else
constexpr bool kWithLink = false;
#endif
const std::string kDir = std::string(ORV_BINARY_DIR);

// A child process with its output in files.
struct Child {
  pid_t pid = -1;
  std::string out, err;
};

Child spawn(const std::vector<std::string>& args, const std::string& tag) {
  Child c;
  const std::string base = kDir + "/sdl_app_test_" + std::to_string(getpid()) + "_" + tag;
  c.out = base + ".out";
  c.err = base + ".err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// Waits for the child; -1 when it had to be killed after `seconds`.
int wait(const Child& c, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (Clock::now() < end) {
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(c.pid, SIGKILL);
  waitpid(c.pid, &status, 0);
  return -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a tool to its end and returns its output.
std::string run(const std::vector<std::string>& args, int* rc, double seconds = 10) {
  const Child c = spawn(args, "tool");
  *rc = c.pid < 0 ? -1 : wait(c, seconds);
  return slurp(c.out);
}

bool onPath(const std::string& tool) {
  int rc = 0;
  run({"sh", "-c", "command -v " + tool}, &rc);
  return rc == 0;
}

struct Png {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  std::array<int, 3> at(double x, double y) const {
    const auto i = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
    return {px[i], px[i + 1], px[i + 2]};
  }
};

Png readPng(const std::string& path) {
  Png p;
  int n = 0;
  if (unsigned char* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 4)) {
    p.px.assign(data, data + static_cast<std::size_t>(p.w) * p.h * 4);
    stbi_image_free(data);
  }
  return p;
}

// The window the app opens on this display: the largest of the stage's shape that fits the
// screen (no window manager here, so no frame and no taskbar), in window points.
std::pair<int, int> fittedWindow() {
  int rc = 0;
  std::istringstream geometry(run({"xdotool", "getdisplaygeometry"}, &rc));
  int w = 0, h = 0;
  geometry >> w >> h;
  if (rc != 0 || w <= 0 || h <= 0) return {1280, 800};
  const int fh = std::min(h, w * 10 / 16);
  return {fh * 16 / 10, fh};
}

class AppInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the xvfb test provides one)";
  }
  // Fails, with what the app said, unless it ran and exited cleanly.
  void requireWindow(int rc, const Child& c) { ASSERT_EQ(rc, 0) << slurp(c.err); }
  // The id of the window the app just started as `c` opens (xdotool's); a fatal failure
  // where none appears, with what the app said where it ended without one.
  void findWindow(const Child& c, std::string* id) {
    ASSERT_GT(c.pid, 0);
    int rc = 0;
    *id = run({"xdotool", "search", "--sync", "--name", "^Orvane$"}, &rc, 15);
    if (rc != 0) {
      requireWindow(wait(c, 10), c);
      FAIL() << "no window named Orvane appeared";
    }
    *id = id->substr(0, id->find('\n'));
  }
};

TEST_F(AppInWindow, StartsAndWritesAScreenshot) {
  const std::string shot = kDir + "/sdl_app_test_" + std::to_string(getpid()) + "_start.png";
  std::remove(shot.c_str());
  const Child c =
      spawn({kApp, "--ads", "none", "--screenshot", shot, "--after-ms", "1200"}, "start");
  ASSERT_GT(c.pid, 0);
  requireWindow(wait(c, 30), c);
  const Png png = readPng(shot);
  // The window fills the screen's height or width at the stage's shape.
  if (onPath("xdotool")) {
    const auto [w, h] = fittedWindow();
    EXPECT_EQ(png.w, w);
    EXPECT_EQ(png.h, h);
  }
  ASSERT_GT(png.w, 0);
  ASSERT_EQ(png.w * 10, png.h * 16);
  // A drawn picture, not an empty window.
  std::set<int> colours;
  for (int y = 0; y < png.h; y += 7)
    for (int x = 0; x < png.w; x += 7) {
      const auto c3 = png.at(x, y);
      colours.insert(c3[0] << 16 | c3[1] << 8 | c3[2]);
    }
  EXPECT_GT(colours.size(), 200u);
}

TEST_F(AppInWindow, APadClickedThroughTheMouseLightsUp) {
  if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const std::string shot = kDir + "/sdl_app_test_" + std::to_string(getpid()) + "_pad.png";
  std::remove(shot.c_str());
  const auto started = Clock::now();
  const Child c = spawn({kApp, "--ads", "none", "--screenshot", shot, "--after-ms", "7000"}, "pad");
  std::string id;
  ASSERT_NO_FATAL_FAILURE(findWindow(c, &id));
  int rc = 0;
  // The pad's centre in window points: the window has the stage's shape, so one scale.
  const double scale = fittedWindow().first / kStageWidth;
  ControlTree tree(kStageWidth, kStageHeight);
  buildLayout(tree, LoopManifest{});
  const Control& pad = tree.find("happer5");
  const Control& other = tree.find("happer6");
  // The intro lifts 4.5 s after launch; click after that, well before the screenshot.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(5600));
  run({"xdotool", "mousemove", "--window", id, std::to_string(int((pad.x + pad.width / 2) * scale)),
       std::to_string(int((pad.y + pad.height / 2) * scale)), "click", "1"},
      &rc);
  EXPECT_EQ(rc, 0);
  requireWindow(wait(c, 30), c);
  const Png png = readPng(shot);
  ASSERT_EQ(png.w, int(std::lround(kStageWidth * scale)));
  // The steady ring round pad 5 is lit, the one round pad 6 is not: compare the middle of
  // their top edges, out of reach of the neighbours' glow.
  const auto bright = [](std::array<int, 3> c3) { return std::max({c3[0], c3[1], c3[2]}); };
  const int lit = bright(png.at((pad.x + pad.width / 2) * scale, (pad.y - 1.5) * scale));
  const int dark = bright(png.at((other.x + other.width / 2) * scale, (other.y - 1.5) * scale));
  EXPECT_GT(lit, 190);
  EXPECT_GT(lit, dark + 60) << "lit " << lit << " dark " << dark;
}

// A desktop window unmapped (minimised, hidden) after the intro's twelve seconds plays on:
// the app is still there to write its screenshot once the window is back.
TEST_F(AppInWindow, AHiddenWindowPlaysOn) {
  if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const std::string shot = kDir + "/sdl_app_test_" + std::to_string(getpid()) + "_hidden.png";
  std::remove(shot.c_str());
  const auto started = Clock::now();
  const Child c =
      spawn({kApp, "--ads", "none", "--screenshot", shot, "--after-ms", "15500"}, "hidden");
  std::string id;
  ASSERT_NO_FATAL_FAILURE(findWindow(c, &id));
  int rc = 0;
  std::this_thread::sleep_until(started + std::chrono::milliseconds(13000));
  run({"xdotool", "windowunmap", "--sync", id}, &rc);
  EXPECT_EQ(rc, 0);
  std::this_thread::sleep_until(started + std::chrono::milliseconds(14000));
  run({"xdotool", "windowmap", "--sync", id}, &rc);
  requireWindow(wait(c, 30), c);
  EXPECT_GT(readPng(shot).w, 0) << "the app ended while its window was hidden";
}

// PACK and a pack item clicked in the real window while a loop plays, the take of REC MIX
// around the switch: the loop goes on at the very same place in the other pack's sound
// (sample-exact), crossfaded, with no step larger than the loop's own.
TEST_F(AppInWindow, APackSwitchedByClicksGoesOnAtTheSamePlaceInTheTake) {
  if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  namespace fs = std::filesystem;
  const fs::path dir = kDir + "/sdl_app_test_" + std::to_string(getpid()) + "_packs";
  fs::remove_all(dir);
  fs::create_directories(dir / "other");
  fs::create_directories(dir / "takes");
  std::string error;
  ASSERT_TRUE(testing::writeSyntheticVariant(dir.string(), 0, &error)) << error;
  ASSERT_TRUE(testing::writeSyntheticVariant((dir / "other").string(), 1, &error)) << error;
  std::ofstream(dir / "packs.tsv") << "first\t.\nother\tother\n";
  const std::string shot = (dir / "shot.png").string();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto started = Clock::now();
  const Child c = spawn({kApp, "--ads", "none", "--assets", dir.string(), "--recordings",
                         (dir / "takes").string(), "--screenshot", shot, "--after-ms", "10500"},
                        "packs");
  unsetenv("SDL_AUDIODRIVER");
  std::string id;
  ASSERT_NO_FATAL_FAILURE(findWindow(c, &id));
  int rc = 0;
  const double scale = fittedWindow().first / kStageWidth;
  ControlTree tree(kStageWidth, kStageHeight);
  buildLayout(tree, LoopManifest{});
  const auto click = [&](const char* name, int atMs) {
    const Control& k = tree.find(name);
    std::this_thread::sleep_until(started + std::chrono::milliseconds(atMs));
    run({"xdotool", "mousemove", "--window", id, std::to_string(int((k.x + k.width / 2) * scale)),
         std::to_string(int((k.y + k.height / 2) * scale)), "click", "1"},
        &rc);
    EXPECT_EQ(rc, 0) << name;
  };
  click("happer3", 5600);
  click("mixrec", 5900);
  click("pack", 6600);
  click("packitem2", 6900);
  click("mixrec", 9500);
  requireWindow(wait(c, 30), c);

  std::vector<fs::path> takes;
  for (const auto& e : fs::directory_iterator(dir / "takes")) takes.push_back(e.path());
  ASSERT_EQ(takes.size(), 1u) << slurp(c.err);
  audio::DecodedSound take;
  ASSERT_TRUE(audio::readSoundFile(takes[0].string(), kSampleRate, {}, &take, &error)) << error;
  std::vector<float> rec = take.floats;
  if (rec.empty())
    for (const std::int16_t v : take.pcm16) rec.push_back(static_cast<float>(v) / 32768.0f);
  const std::vector<float> a = testing::syntheticLoop(3, 0), b = testing::syntheticLoop(3, 1);
  const auto frames = static_cast<std::int64_t>(rec.size() / 2);
  const std::int64_t loop = static_cast<std::int64_t>(a.size() / 2);
  ASSERT_GT(frames, 48000);
  const auto matches = [&](const std::vector<float>& s, std::int64_t f, std::int64_t at) {
    const std::size_t i = static_cast<std::size_t>(2 * ((f + at) % loop));
    return rec[static_cast<std::size_t>(2 * f)] == s[i] &&
           rec[static_cast<std::size_t>(2 * f + 1)] == s[i + 1];
  };
  // Where in loop 3 the take begins: the one place its first frames (after REC MIX's own
  // start, a whole take of the loop at full volume) match.
  std::int64_t at = -1;
  for (std::int64_t o = 0; o < loop && at < 0; ++o) {
    bool all = true;
    for (std::int64_t f = 1000; f < 1016 && all; ++f) all = matches(a, f, o);
    if (all) at = o;
  }
  ASSERT_GE(at, 0) << "the take does not hold the first pack's loop 3";
  std::int64_t sw = 1000;
  while (sw < frames && matches(a, sw, at)) ++sw;
  ASSERT_LT(sw, frames - 24000) << "the take holds no switch, or too little after it (" << frames
                                << " frames, switch at " << sw << ")";
  const int ramp = audio::AudioEngine::kRampFrames;
  for (std::int64_t f = sw + ramp; f < frames - 100; ++f)
    ASSERT_TRUE(matches(b, f, at)) << "frame " << f << " of the take, switch at " << sw;
  // No step at the switch beyond the loop's own largest.
  float own = 0, step = 0;
  for (std::int64_t f = 1; f < frames; ++f)
    for (int s = 0; s < 2; ++s) {
      const float d = std::fabs(rec[static_cast<std::size_t>(2 * f + s)] -
                                rec[static_cast<std::size_t>(2 * (f - 1) + s)]);
      float& largest = f >= sw - 1 && f <= sw + ramp ? step : own;
      largest = std::max(largest, d);
    }
  EXPECT_LE(step, own);
  EXPECT_GT(readPng(shot).w, 0);
  fs::remove_all(dir);
}

// RESTORE LAST MIX and SAVE 2:00 clicked in the real window: a first run plays two pads, a
// fader dragged, a mix size and a key; a second run on the same state folder brings that
// state back with a click on `restore` (its journal ends on the same state), and a click on
// `keeplast` writes the FLAC of what it played into the recordings folder.
TEST_F(AppInWindow, ARestoreAndASaveClickedInTheWindow) {
  if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  namespace fs = std::filesystem;
  const fs::path dir = kDir + "/sdl_app_test_" + std::to_string(getpid()) + "_restore";
  fs::remove_all(dir);
  fs::create_directories(dir / "takes");
  ControlTree tree(kStageWidth, kStageHeight);
  buildLayout(tree, LoopManifest{}, kStageWidth, 0, kWithLink);
  const double scale = fittedWindow().first / kStageWidth;
  const auto at = [&](const char* name, double dy = 0) {
    const Control& k = tree.find(name);
    return std::make_pair(std::to_string(int((k.stageX() + k.width / 2) * scale)),
                          std::to_string(int((k.stageY() + k.height / 2 + dy) * scale)));
  };
  // One run of the window, `steps` done at their times after launch; its session's last state.
  const auto play = [&](const std::string& tag,
                        const std::vector<std::pair<int, std::vector<std::string>>>& steps) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto started = Clock::now();
    const Child c = spawn({kApp, "--ads", "none", "--state-dir", (dir / "state").string(),
                           "--recordings", (dir / "takes").string(), "--screenshot",
                           (dir / (tag + ".png")).string(), "--after-ms", "10000"},
                          tag);
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_GT(c.pid, 0);
    int rc = 0;
    std::string id = run({"xdotool", "search", "--sync", "--name", "^Orvane$"}, &rc, 15);
    EXPECT_EQ(rc, 0) << "no window named Orvane appeared";
    id = id.substr(0, id.find('\n'));
    for (const auto& [ms, words] : steps) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(ms));
      std::vector<std::string> args = {"xdotool"};
      for (const std::string& w : words) {
        args.push_back(w);
        if (w == "mousemove" || w == "key") {
          args.push_back("--window");
          args.push_back(id);
        }
      }
      run(args, &rc);
      EXPECT_EQ(rc, 0) << words[0];
    }
    EXPECT_EQ(wait(c, 30), 0) << slurp(c.err);
    journal::Session session;
    SessionState last;
    std::string error;
    const std::vector<std::string> paths = journal::sessionPaths((dir / "state").string());
    EXPECT_FALSE(paths.empty());
    if (paths.empty() || !journal::readSession(paths[0], &session, &error) ||
        !journal::lastState(session, &last, &error))
      ADD_FAILURE() << error;
    return last;
  };
  const auto click = [&](int ms, const char* name) {
    const auto [x, y] = at(name);
    return std::make_pair(ms, std::vector<std::string>{"mousemove", x, y, "click", "1"});
  };
  const auto [kx, ky] = at("volume_mc3");
  const auto [kx2, ky2] = at("volume_mc3", 40);
  const SessionState first = play(
      "first",
      {click(5600, "happer3"),
       click(5800, "happer7"),
       click(6000, "num3"),
       {6200, {"key", "a"}},
       click(6400, "vcontrol"),
       {7000, {"mousemove", kx, ky, "mousedown", "1", "mousemove", kx2, ky2, "mouseup", "1"}}});
  ASSERT_TRUE(first.channels[2].on && first.channels[2].knobs);
  ASSERT_TRUE(first.channels[0].on && !first.channels[0].knobs) << "on by its key";
  ASSERT_TRUE(first.channels[6].knobs);
  ASSERT_EQ(first.mixSize, 3);
  ASSERT_EQ(first.keys.size(), 1u);
  ASSERT_GT(first.channels[2].volumeY, first.channels[3].volumeY + 20) << "the fader was dragged";

  const SessionState second = play("second", {click(5600, "restore"), click(7000, "keeplast")});
  EXPECT_EQ(second.channels, first.channels);
  EXPECT_EQ(second.mixSize, first.mixSize);
  EXPECT_EQ(second.keys, first.keys);

  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(dir / "takes")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].filename().string().rfind("orvane-last-", 0), 0u) << saved[0];
  audio::DecodedSound take;
  std::string error;
  ASSERT_TRUE(audio::readSoundFile(saved[0].string(), kSampleRate, {}, &take, &error)) << error;
  // The session from its start to the click, the restored loops in its last part.
  const std::size_t frames = (take.floats.empty() ? take.pcm16.size() : take.floats.size()) / 2;
  EXPECT_GT(frames, 6u * 48000);
  EXPECT_LT(frames, 10u * 48000);
  float peak = 0;
  for (std::size_t i = 2 * (frames - 24000); i < 2 * frames; ++i)
    peak = std::max(peak, take.floats.empty() ? std::fabs(take.pcm16[i] / 32768.0f)
                                              : std::fabs(take.floats[i]));
  EXPECT_GT(peak, 0.01f) << "the restored loops sound in the save";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orv
