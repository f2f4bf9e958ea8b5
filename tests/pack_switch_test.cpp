// Switching packs while the loops play, through the pack control as a finger taps it: every
// loop goes on at its place in the new pack's sound, sample-exact, with the loops on and
// their knobs as they were and the pads named by the new pack; no click at the switch (real
// loops); a broken pack refused while the old one plays on; the bank left behind freed. And
// the runner's side: --list-packs, --pack NAME and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/layout.h"
#include "app/pack.h"
#include "testing/synthetic_pack.h"
#include "tests/loop_test_support.h"
#include "tests/robust_process.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace orv::testing;
using test::frameAt;
using test::outputEquals;
using test::voices;

constexpr int kRamp = audio::AudioEngine::kRampFrames;

// An assets folder of three synthetic packs: its own (variant 0, the default) and
// packs/two, packs/three (variants 1, 2), with packs/broken (b17 missing) listed last.
class PackSwitch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ =
        new fs::path(fs::temp_directory_path() / ("orv_pack_switch_" + std::to_string(::getpid())));
    fs::create_directories(*dir_ / "packs" / "two");
    fs::create_directories(*dir_ / "packs" / "three");
    fs::create_directories(*dir_ / "packs" / "broken");
    std::string error;
    ASSERT_TRUE(writeSyntheticVariant(dir_->string(), 0, &error)) << error;
    ASSERT_TRUE(writeSyntheticVariant((*dir_ / "packs" / "two").string(), 1, &error)) << error;
    ASSERT_TRUE(writeSyntheticVariant((*dir_ / "packs" / "three").string(), 2, &error)) << error;
    for (const auto& e : fs::directory_iterator(*dir_ / "packs" / "two"))
      if (e.path().filename() != "b17.wav")
        fs::create_symlink(e.path(), *dir_ / "packs" / "broken" / e.path().filename());
    std::ofstream(*dir_ / "packs.tsv") << "# name\tfolder\nfirst\t.\ntwo\tpacks/two\n"
                                          "three\tpacks/three\nbroken\tpacks/broken\n";
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  static std::unique_ptr<SimApp> openApp(bool onThread = false) {
    SimAppOptions o;
    o.readPacksOnThread = onThread;
    o.assetsDir = dir_->string();
    std::string error;
    EXPECT_TRUE(listPacks(o.assetsDir, &o.packs, &error)) << error;
    auto app = std::make_unique<SimApp>(o);
    app->openMixer();
    return app;
  }

  // Taps `pack`, then the item of pack `index` (0-based), as a finger does.
  static void switchTo(SimApp& app, int index) {
    app.sim().tap("pack");
    ASSERT_TRUE(app.sim().controls().find("packitem" + std::to_string(index + 1)).shown());
    app.sim().tap("packitem" + std::to_string(index + 1));
  }

  static fs::path* dir_;
};
fs::path* PackSwitch::dir_ = nullptr;

TEST_F(PackSwitch, ATappedPackComesInWithEveryLoopAtItsPlaceSampleExact) {
  auto app = openApp();
  State& st = app->state();
  const Control& pack = app->sim().controls().find("pack");
  ASSERT_TRUE(pack.shown());
  EXPECT_EQ(pack.label, "PACK: FIRST");
  EXPECT_FALSE(app->sim().controls().find("packitem1").shown()) << "the list starts closed";

  // Two loops on, one of them turned down and panned by its knobs' setting.
  const double t1 = app->now();
  app->sim().tap("happer3");
  app->runUntil(t1 + 500);
  app->sim().tap("happer8");
  test::inEvent(*app, [&] {
    st.channel(8).myTransform = {0.5, -0.5};
    st.audio.apply(st.channel(8).fl_SC, st.channel(8).myTransform);
  });
  app->runUntil(t1 + 1777);
  const std::vector<VoiceId> before = voices(st);
  const SoundSetting knob8 = app->applied().applied(st.channel(8).fl_SC);

  // The list opens with the pack control; the third item is the pack "three".
  app->sim().tap("pack");
  EXPECT_TRUE(pack.selected);
  for (int i = 1; i <= kPackItems; ++i)
    EXPECT_EQ(app->sim().controls().find("packitem" + std::to_string(i)).shown(), i <= 4) << i;
  EXPECT_EQ(app->sim().controls().find("packitem1").label, "\xE2\x96\xB6 FIRST");
  EXPECT_EQ(app->sim().controls().find("packitem3").label, "THREE");
  const double t2 = app->now();
  app->sim().tap("packitem3");
  EXPECT_FALSE(app->sim().controls().find("packitem3").shown()) << "the list closes";
  EXPECT_EQ(app->packs()->current(), 2);
  EXPECT_EQ(pack.label, "PACK: THREE");
  EXPECT_EQ(app->sim().controls().find("packitem3").label, "\xE2\x96\xB6 THREE");
  app->runUntil(t2 + 1500);

  // The same voices, at the same settings: nothing restarted, nothing moved.
  EXPECT_EQ(voices(st), before);
  EXPECT_EQ(app->applied().applied(st.channel(8).fl_SC).volume, knob8.volume);
  EXPECT_EQ(app->applied().applied(st.channel(8).fl_SC).pan, knob8.pan);
  EXPECT_TRUE(st.channel(3).gg->shown() && st.channel(8).gg->shown());
  // The pads say what the new pack holds.
  EXPECT_EQ(app->sim().controls().find("happer3").label, "Variant 2 3");
  EXPECT_EQ(app->sim().controls().find("happer3").colour, familyColour("bass"));
  EXPECT_EQ(app->sim().controls().find("gg8").colour, familyColour("bass"));

  const std::int64_t f1 = frameAt(t1), f2 = frameAt(t2);
  float gains[2];
  audio::balanceGains(knob8, &gains[0], &gains[1]);
  const std::vector<float> loops[2][2] = {{syntheticLoop(3, 0), syntheticLoop(8, 0)},
                                          {syntheticLoop(3, 2), syntheticLoop(8, 2)}};
  auto mix = [&](int variant, std::int64_t f, int side) {
    const std::size_t i = static_cast<std::size_t>(2 * ((f - f1) % audio::kPackLoopFrames) + side);
    const auto& l = loops[variant == 0 ? 0 : 1];
    return l[0][i] + gains[side] * l[1][i];
  };
  const std::int64_t f8 = frameAt(t1 + 1777);  // after channel 8's ramps
  EXPECT_TRUE(
      outputEquals(*app, f8, f2, [&](std::int64_t f, int side) { return mix(0, f, side); }));
  EXPECT_TRUE(outputEquals(*app, f2 + kRamp, frameAt(t2 + 1500),
                           [&](std::int64_t f, int side) { return mix(2, f, side); }));
  // Over the ramp one crossfades into the other, at the same place.
  const std::vector<float>& out = app->output();
  const std::int64_t start = app->audio().captureStart();
  for (std::int64_t f = f2; f < f2 + kRamp; ++f)
    for (int side = 0; side < 2; ++side) {
      const float t = static_cast<float>(f - f2 + 1) / kRamp;
      ASSERT_NEAR(out[static_cast<std::size_t>(2 * (f - start) + side)],
                  (1 - t) * mix(0, f, side) + t * mix(2, f, side), 1e-6f)
          << "frame " << f;
    }
}

// The open list closes when a finger lands anywhere else: on a spot of the stage no control
// covers, or on a pad (which plays as well); `pack` itself closes it too; the pack playing
// stays.
TEST_F(PackSwitch, ATouchOutsideTheOpenListClosesIt) {
  auto app = openApp();
  ControlTree& tree = app->sim().controls();
  // A spot no control covers, found on the stage.
  double spotX = -1, spotY = -1;
  for (double y = 5; y < tree.stageHeight() && spotX < 0; y += 10)
    for (double x = 5; x < tree.stageWidth() && spotX < 0; x += 10)
      if (tree.hitTest(x, y) == nullptr) spotX = x, spotY = y;
  ASSERT_GE(spotX, 0) << "the stage has a bare spot";
  const std::vector<std::pair<const char*, std::function<void()>>> outside = {
      {"a bare spot of the stage", [&] { app->sim().touchAt(spotX, spotY); }},
      {"a pad", [&] { app->sim().tap("happer5"); }},
      {"the pack control again", [&] { app->sim().tap("pack"); }},
  };
  for (const auto& [where, touch] : outside) {
    app->sim().tap("pack");
    ASSERT_TRUE(tree.find("packitem2").shown()) << where;
    touch();
    app->runUntil(app->now() + 50);
    EXPECT_FALSE(tree.find("pack").selected) << where;
    for (int i = 1; i <= kPackItems; ++i)
      EXPECT_FALSE(tree.find("packitem" + std::to_string(i)).shown()) << where << " item " << i;
    EXPECT_EQ(app->packs()->current(), 0) << where;
  }
  // The pad's touch went on to the pad: channel 5 plays.
  EXPECT_TRUE(app->state().channel(5).gg->shown());
  // A touch on the bare spot with the list closed changes nothing.
  app->sim().touchAt(spotX, spotY);
  EXPECT_FALSE(tree.find("packitem1").shown());
}

TEST_F(PackSwitch, APackReadOnAThreadComesInOnTheFirstMillisecondTickAfterItIsRead) {
  auto app = openApp(true);
  State& st = app->state();
  app->sim().tap("happer2");
  const double t1 = app->now();
  app->runUntil(t1 + 400);
  switchTo(*app, 2);
  EXPECT_EQ(app->packs()->current(), 0);
  EXPECT_EQ(app->packs()->wanted(), 2);
  EXPECT_EQ(app->sim().controls().find("pack").label.rfind("PACK: THREE ", 0), 0u);
  // Virtual time stands while the thread reads; once it is done the next tick brings it in.
  for (int i = 0; i < 20000 && app->packs()->progress() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(app->packs()->progress(), 1);
  const double read = app->now();
  app->runUntil(read + 1);
  EXPECT_EQ(app->packs()->current(), 2);
  EXPECT_TRUE(st.packPoll != nullptr && !st.packPoll->running());
  app->runUntil(read + 500);
  const std::int64_t f1 = frameAt(t1), in = frameAt(read + 1);
  const std::vector<float> loop2 = syntheticLoop(2, 2);
  EXPECT_TRUE(outputEquals(*app, in + kRamp, frameAt(read + 500), [&](std::int64_t f, int s) {
    return loop2[static_cast<std::size_t>(2 * ((f - f1) % audio::kPackLoopFrames) + s)];
  }));
}

TEST_F(PackSwitch, ComingBackAndMovingOnKeepsOnlyThePackPlayingDecoded) {
  auto app = openApp();
  PackSwitcher& packs = *app->packs();
  app->sim().tap("happer1");
  const double t1 = app->now();
  switchTo(*app, 1);
  EXPECT_EQ(packs.current(), 1);
  app->runUntil(t1 + 100);
  switchTo(*app, 2);
  EXPECT_EQ(packs.current(), 2);
  app->runUntil(t1 + 200);
  // The bank of "two" went once its fade was over; the first pack's is the app's own.
  EXPECT_EQ(packs.banksHeld(), 1);
  const double t3 = app->now();
  switchTo(*app, 0);
  EXPECT_EQ(packs.current(), 0);
  EXPECT_EQ(app->sim().controls().find("happer1").label, "Variant 0 1");
  app->runUntil(t3 + 300);
  EXPECT_EQ(packs.banksHeld(), 0);
  const std::int64_t f1 = frameAt(t1);
  const std::vector<float> loop1 = syntheticLoop(1, 0);
  EXPECT_TRUE(outputEquals(
      *app, frameAt(t3) + kRamp, frameAt(t3 + 300),
      [&](std::int64_t f, int s) { return loop1[static_cast<std::size_t>(2 * (f - f1) + s)]; }));
  // Tapping the pack that plays changes nothing.
  switchTo(*app, 0);
  EXPECT_EQ(packs.current(), 0);
  EXPECT_EQ(packs.wanted(), -1);
}

TEST_F(PackSwitch, ABrokenPackIsRefusedNamingItsFileWhileTheLoopsPlayOn) {
  auto app = openApp();
  app->sim().tap("happer4");
  const double t1 = app->now();
  app->runUntil(t1 + 300);
  switchTo(*app, 3);
  EXPECT_EQ(app->packs()->current(), 0);
  EXPECT_NE(app->packs()->error().find("broken/b17.wav"), std::string::npos)
      << app->packs()->error();
  EXPECT_EQ(app->sim().controls().find("pack").label, "PACK FAILED");
  app->runUntil(t1 + 1000);
  const std::int64_t f1 = frameAt(t1);
  const std::vector<float> loop4 = syntheticLoop(4, 0);
  EXPECT_TRUE(outputEquals(*app, f1 + kRamp, frameAt(t1 + 1000), [&](std::int64_t f, int s) {
    return loop4[static_cast<std::size_t>(2 * (f - f1) + s)];
  }));
  // A good pack asked for next still comes in.
  switchTo(*app, 1);
  EXPECT_EQ(app->packs()->current(), 1);
  EXPECT_EQ(app->sim().controls().find("pack").label, "PACK: TWO");
}

// Every 2 of the thirty steps between samples, their 99.9th percentile: how far a loop moves
// from one sample to the next where nothing switches.
float percentileStep(const std::vector<float>& out, std::int64_t from, std::int64_t to) {
  std::vector<float> steps;
  for (std::int64_t f = from + 1; f < to; ++f)
    for (int s = 0; s < 2; ++s)
      steps.push_back(std::fabs(out[static_cast<std::size_t>(2 * f + s)] -
                                out[static_cast<std::size_t>(2 * (f - 1) + s)]));
  std::sort(steps.begin(), steps.end());
  return steps[static_cast<std::size_t>(0.999 * static_cast<double>(steps.size() - 1))];
}

// The built pack and a pack of the same loops moved one channel on (b1 plays b2's loop...):
// real music, so that a step at the switch would stand out of the loops' own.
TEST(PackSwitchSound, TheSwitchBetweenRealLoopsStepsNoFurtherThanTheLoopsThemselves) {
  const fs::path dir = fs::temp_directory_path() / ("orv_pack_click_" + std::to_string(::getpid()));
  fs::create_directories(dir / "moved");
  const fs::path built = ORV_ASSET_DIR;
  for (int n = 1; n <= 30; ++n)
    fs::create_symlink(built / ("b" + std::to_string(n % 30 + 1) + ".wav"),
                       dir / "moved" / ("b" + std::to_string(n) + ".wav"));
  for (const char* s : {"bd", "stomp", "voicetag"})
    fs::create_symlink(built / (std::string(s) + ".wav"),
                       dir / "moved" / (std::string(s) + ".wav"));
  for (const auto& e : fs::directory_iterator(built))
    if (e.path().extension() == ".wav" || e.path().filename() == "manifest.tsv")
      fs::create_symlink(e.path(), dir / e.path().filename());
  std::ofstream(dir / "packs.tsv") << "built\t.\nmoved\tmoved\n";

  SimAppOptions o;
  o.assetsDir = dir.string();
  std::string error;
  ASSERT_TRUE(listPacks(o.assetsDir, &o.packs, &error)) << error;
  SimApp app(o);
  app.openMixer();
  // Drums, bass, harmony, a lead and a vocal.
  for (const char* pad : {"happer1", "happer3", "happer5", "happer9", "happer11"})
    app.sim().tap(pad);
  const double at = app.now() + 1000;
  std::vector<double> switches;
  for (int k = 0; k < 6; ++k) {
    app.runUntil(at + k * 617.3);  // anywhere in the bars
    switches.push_back(app.now());
    app.sim().tap("pack");
    app.sim().tap(k % 2 == 0 ? "packitem2" : "packitem1");
    ASSERT_EQ(app.packs()->current(), k % 2 == 0 ? 1 : 0);
  }
  app.runUntil(at + 6 * 617.3 + 500);
  const std::vector<float>& out = app.output();
  ASSERT_EQ(app.audio().captureStart(), 0);
  for (const double t : switches) {
    const std::int64_t f = frameAt(t);
    // The loops' own steps: the 300 ms before the switch and those after its fade.
    const float before = percentileStep(out, f - 14400, f);
    const float after = percentileStep(out, f + kRamp, f + kRamp + 14400);
    float largest = 0;
    for (std::int64_t g = f; g <= f + kRamp; ++g)
      for (int s = 0; s < 2; ++s)
        largest = std::max(largest, std::fabs(out[static_cast<std::size_t>(2 * g + s)] -
                                              out[static_cast<std::size_t>(2 * (g - 1) + s)]));
    EXPECT_LE(largest, std::max(before, after)) << "switch at " << t << " ms";
    EXPECT_GT(largest, 0.0f);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// ---- The runner: the list, a pack by name, and the refusals. ----

class PackRunner : public PackSwitch {};

TEST_F(PackRunner, ListPacksPrintsEveryPackDefaultFirst) {
  const std::string scratch = dir_->string();
  const robust::Child c =
      robust::runProcess(robust::kOrvane, {"--list-packs", "--assets", scratch}, {}, scratch);
  EXPECT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(c.out, "first\t.\ntwo\tpacks/two\nthree\tpacks/three\nbroken\tpacks/broken\n");
  // A folder without packs.tsv is its own one pack.
  const robust::Child one = robust::runProcess(
      robust::kOrvane, {"--list-packs", "--assets", (*dir_ / "packs" / "two").string()}, {},
      scratch);
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "default\t.\n");
}

TEST_F(PackRunner, APackIsPlayedByNameAndBadNamesOrListsAreRefused) {
  const std::string scratch = dir_->string();
  // --pack two renders the same samples as --assets of its folder.
  const std::string a = scratch + "/a.wav", b = scratch + "/b.wav";
  std::ofstream(scratch + "/script.txt") << "4700 tap happer6\n";
  const robust::Child byName =
      robust::runProcess(robust::kOrvane,
                         {"--headless", "--seconds", "5.5", "--assets", scratch, "--pack", "two",
                          "--script", scratch + "/script.txt", "--render", a},
                         {}, scratch);
  ASSERT_EQ(byName.code, 0) << byName.err;
  const robust::Child byFolder = robust::runProcess(
      robust::kOrvane,
      {"--headless", "--seconds", "5.5", "--assets", (*dir_ / "packs" / "two").string(), "--script",
       scratch + "/script.txt", "--render", b},
      {}, scratch);
  ASSERT_EQ(byFolder.code, 0) << byFolder.err;
  EXPECT_EQ(robust::slurp(a), robust::slurp(b));
  EXPECT_GT(robust::slurp(a).size(), 5u * 48000 * 8);

  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const fs::path bad = *dir_ / "badlist";
  fs::create_directories(bad);
  for (const auto& e : fs::directory_iterator(*dir_))
    if (e.path().extension() == ".wav") fs::create_symlink(e.path(), bad / e.path().filename());
  std::ofstream(bad / "packs.tsv") << "main\t.\nup\t../elsewhere\n";
  const Case cases[] = {
      {{"--headless", "--seconds", "1", "--assets", scratch, "--pack", "nope"},
       "no pack \"nope\" in " + scratch + "/packs.tsv; the packs there: first, two, three, broken"},
      {{"--assets", scratch, "--pack", "nope"}, "no pack \"nope\""},
      {{"--headless", "--seconds", "1", "--assets", (*dir_ / "packs" / "two").string(), "--pack",
        "two"},
       "no pack \"two\" in " + (*dir_ / "packs" / "two").string() +
           " (no packs.tsv: one pack); the packs there: default"},
      {{"--headless", "--seconds", "1", "--assets", scratch, "--pack", "broken"},
       "packs/broken/b17.wav: missing"},
      {{"--list-packs", "--assets", bad.string()},
       bad.string() + "/packs.tsv:2: the folder \"../elsewhere\" must be a folder inside"},
      {{"--headless", "--seconds", "1", "--pack"}, "--pack needs a value"},
  };
  for (const Case& c : cases) {
    // A build without SDL has no window to refuse a pack for.
    if (!ORV_HAS_WINDOW && std::find(c.args.begin(), c.args.end(), "--headless") == c.args.end() &&
        std::find(c.args.begin(), c.args.end(), "--list-packs") == c.args.end())
      continue;
    const robust::Child r =
        robust::runProcess(robust::kOrvane, c.args, robust::offscreen(), scratch);
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace orv
