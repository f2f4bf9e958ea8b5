// The channel strips: the slider formulas at the fixed knob positions, the mix size from the
// radio buttons, level lights from the voices' peaks, dragging within the grooves, and a
// per-frame pass that allocates nothing.

#include "tests/allocation_counter.h"
// (first: it replaces operator new for this executable)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "keyboard/keymap.h"
#include "mixer/strip.h"
#include "tests/loop_test_support.h"

namespace orv {
namespace {

using namespace orv::audio;
using namespace orv::sim;

using test::frameAt;
using test::inEvent;
using test::loopSample;
using test::openApp;
using test::outputEquals;

TEST(SliderFormulas, FixedPositionsAndRangeEnds) {
  struct Row {
    double knob, groove, volume;
  };
  const Row volumes[] = {
      {11.1, 11.1, 1.0},               // rest, row 1
      {742.1, 742.1, 1.0},             // rest, row 2
      {11.1 + 19.375, 11.1, 0.5},      // half the travel
      {11.1 + 38.75, 11.1, 0.0},       // full travel
      {49, 11.1, 1 - 37.9 / 38.75},    // stutter low, channels 1 and 3-15
      {42, 11.1, 1 - 30.9 / 38.75},    // stutter low, channel 2
      {780.1, 742.1, 1 - 38 / 38.75},  // stutter low, row 2
      {32, 11.1, 1 - 20.9 / 38.75},    // channel 1's pad switch-off
      {11.1 + 77.5, 11.1, -1.0},       // not clamped
  };
  for (const Row& r : volumes)
    EXPECT_NEAR(volumeFromKnob(r.knob, r.groove), r.volume, 1e-12) << "knob y " << r.knob;
  EXPECT_EQ(volumeFromKnob(11.1, 11.1), 1.0);
  EXPECT_EQ(volumeFromKnob(742.1, 742.1), 1.0);
  EXPECT_NEAR(volumeFromKnob(49, 11.1), 0.0219, 1e-4);
  EXPECT_NEAR(volumeFromKnob(42, 11.1), 0.2026, 1e-4);
  EXPECT_NEAR(volumeFromKnob(780.1, 742.1), 0.0194, 1e-4);
  EXPECT_NEAR(volumeFromKnob(32, 11.1), 0.4606, 1e-4);

  const Row pans[] = {{514, 514, -1.0}, {524.5, 514, 0.0}, {535, 514, 1.0}, {556, 514, 3.0}};
  for (const Row& r : pans) EXPECT_EQ(panFromKnob(r.knob, r.groove), r.volume) << r.knob;
}

// The same formulas through the app: the frame after a knob moves, the channel's setting and
// its voice carry the knobs' volume and pan, unclamped in the setting.
TEST(PerFrameMixing, KnobsGiveVolumeAndPanEveryFrame) {
  struct Row {
    int channel;
    double knobDown;      // below the groove's top
    double balanceRight;  // right of the groove's left end
    double volume, pan;
  };
  const Row rows[] = {
      {5, 0, 10.5, 1, 0},
      {5, 38.75, 0, 0, -1},
      {6, 19.375, 21, 0.5, 1},
      {2, 30.9, 5.25, 1 - 30.9 / 38.75, -0.5},
      {20, 38, 15.75, 1 - 38 / 38.75, 0.5},
      {30, 0, 21, 1, 1},
      {14, 77.5, 42, -1, 3},
  };
  auto app = openApp();
  State& st = app->state();
  for (const Row& r : rows) {
    SCOPED_TRACE("channel " + std::to_string(r.channel) + " knob down " +
                 std::to_string(r.knobDown));
    LoopChannel& ch = st.channel(r.channel);
    if (ch.hup) app->sim().touch("happer" + std::to_string(r.channel));
    ch.volume_mc->y = ch.volumegroove_mc->y + r.knobDown;
    ch.balance_mc->x = ch.balancegroove_mc->x + r.balanceRight;
    test::runFrames(*app, 1);
    EXPECT_NEAR(ch.newvolume, r.volume, 1e-12);
    EXPECT_NEAR(ch.newbalance, r.pan, 1e-12);
    EXPECT_EQ(ch.myTransform.volume, ch.newvolume);
    EXPECT_EQ(ch.myTransform.pan, ch.newbalance);
    const SoundSetting a = app->applied().applied(ch.fl_SC);
    EXPECT_EQ(a.volume, ch.newvolume);
    EXPECT_EQ(a.pan, ch.newbalance);
  }
}

// A channel on from a key only is left alone by the strip: 1/0 wherever its knobs stand,
// lights hidden.
TEST(PerFrameMixing, ChannelOnFromAKeyIgnoresItsKnobs) {
  auto app = openApp();
  State& st = app->state();
  LoopChannel& ch = st.channel(8);
  inEvent(*app, [&] { keyToggleChannel(st, 8); });
  ch.volume_mc->y = ch.volumegroove_mc->y + 30;
  ch.balance_mc->x = ch.balancegroove_mc->x;
  test::runFrames(*app, 10);
  EXPECT_FALSE(ch.starter);
  EXPECT_FALSE(ch.hup);
  const SoundSetting a = app->applied().applied(ch.fl_SC);
  EXPECT_EQ(a.volume, 1);
  EXPECT_EQ(a.pan, 0);
  EXPECT_FALSE(ch.g->visible || ch.gg->visible);
}

// A key on a channel that its strip drives flips its hup and nothing it plays: the voice
// stays at the knobs' volume. Its pad then finds it off and switches it on again.
TEST(PerFrameMixing, KeyOnAStripChannelFlipsOnlyItsHup) {
  auto app = openApp();
  State& st = app->state();
  LoopChannel& ch = st.channel(9);
  app->sim().touch("happer9");
  ch.volume_mc->y = ch.volumegroove_mc->y + 10;
  test::runFrames(*app, 1);
  inEvent(*app, [&] { keyToggleChannel(st, 9); });
  EXPECT_TRUE(ch.hup);
  EXPECT_TRUE(ch.starter);
  EXPECT_NEAR(app->applied().applied(ch.fl_SC).volume, 1 - 10 / 38.75, 1e-12);
  test::runFrames(*app, 1);
  EXPECT_NEAR(app->applied().applied(ch.fl_SC).volume, 1 - 10 / 38.75, 1e-12);
  app->sim().touch("happer9");
  EXPECT_FALSE(ch.hup);
  EXPECT_TRUE(ch.g->visible);
}

TEST(PerFrameMixing, MixSizeFromTheSelectedOptions) {
  auto app = openApp();
  State& st = app->state();
  auto num = [&](int k) -> Control& { return st.control("num" + std::to_string(k)); };
  for (int k = 2; k <= 8; ++k) num(k).selected = false;
  test::runFrames(*app, 1);
  EXPECT_EQ(st.mixnum, 4) << "nothing selected keeps the start value";
  num(3).selected = true;
  num(6).selected = true;
  test::runFrames(*app, 1);
  EXPECT_EQ(st.mixnum, 6) << "the highest selected wins";
  app->sim().select("num2");
  test::runFrames(*app, 1);
  EXPECT_EQ(st.mixnum, 2);
  num(2).selected = false;
  test::runFrames(*app, 1);
  EXPECT_EQ(st.mixnum, 2) << "nothing selected keeps the last size";
}

// The lights show the sum of the voice's two peaks after its gain and pan: here those of the
// last block rendered before the frame, read off the master output where the channel plays
// alone.
TEST(PerFrameMixing, LevelLightsFollowThePeaks) {
  auto app = openApp();
  State& st = app->state();
  app->sim().touch("happer5");
  LoopChannel& ch = st.channel(5);
  for (const double balance : {10.5, 21.0}) {
    SCOPED_TRACE("balance " + std::to_string(balance));
    ch.balance_mc->x = ch.balancegroove_mc->x + balance;
    app->runUntil(app->now() + 200);  // past any ramp; now on a displayed frame
    const std::int64_t f = frameAt(app->now());
    const std::int64_t blockStart =
        (f - 1) / OfflineAudio::kBlockFrames * OfflineAudio::kBlockFrames;
    float peak[2] = {0, 0};
    const std::vector<float>& out = app->output();
    for (std::int64_t k = blockStart; k < f; ++k)
      for (int side = 0; side < 2; ++side)
        peak[side] = std::max(peak[side], std::fabs(out[static_cast<std::size_t>(2 * k + side)]));
    ASSERT_GT(peak[1], 0.0f);
    if (balance == 21.0) {
      EXPECT_EQ(peak[0], 0.0f);
    }
    const double want = static_cast<double>(peak[0]) + peak[1];
    EXPECT_EQ(ch.capper->alpha, want);
    EXPECT_EQ(ch.g->alpha, want);
    for (int n = 1; n <= kChannels; ++n) {
      if (n == 5) continue;
      EXPECT_EQ(st.channel(n).capper->alpha, 0.0) << "a muted voice leaves its lights dark";
    }
  }
}

TEST(Dragging, VolumeKnobFollowsThePointerAndStopsPastTheBottom) {
  auto app = openApp();
  State& st = app->state();
  app->sim().touch("happer5");
  LoopChannel& ch = st.channel(5);
  const double top = ch.volumegroove_mc->y;
  const double knobX = ch.volume_mc->x;
  app->sim().press("volume_mc5");
  EXPECT_EQ(ch.dapper->alpha, 1) << "pointer over the knob lights its highlight";
  ASSERT_EQ(app->sim().controls().dragged(), ch.volume_mc);
  const double px = app->sim().controls().pointerX(), py = app->sim().controls().pointerY();

  // Down 10 units and a little sideways: the knob moves only down, keeping the grab offset.
  app->sim().move(px + 0.3, py + 10);
  EXPECT_EQ(ch.volume_mc->y, top + 10);
  EXPECT_NEAR(ch.volume_mc->x, knobX + 0.01, 1e-9);
  test::runFrames(*app, 1);
  EXPECT_NEAR(app->applied().applied(ch.fl_SC).volume, 1 - 10 / 38.75, 1e-12);

  // On down past the groove's end in small steps: the knob stops at the bottom, the pointer
  // leaves it and the drag ends.
  for (double d = 10; d <= 80; d += 2) app->sim().move(px, py + d);
  EXPECT_EQ(app->sim().controls().dragged(), nullptr);
  EXPECT_EQ(ch.volume_mc->y, top + 38.75);
  EXPECT_EQ(ch.dapper->alpha, 0);
  app->sim().move(px, py + 5);
  app->sim().release();
  EXPECT_EQ(ch.volume_mc->y, top + 38.75) << "the knob stays where the drag left it";
  test::runFrames(*app, 1);
  EXPECT_NEAR(app->applied().applied(ch.fl_SC).volume, 0, 1e-12);
}

TEST(Dragging, BalanceKnobMovesSidewaysAndReleaseEndsTheDrag) {
  auto app = openApp();
  State& st = app->state();
  app->sim().touch("happer20");
  LoopChannel& ch = st.channel(20);
  const double left = ch.balancegroove_mc->x, y = ch.balance_mc->y;
  app->sim().press("balance_mc20");
  EXPECT_EQ(ch.dapper->alpha, 0) << "the balance knob has no highlight";
  const double px = app->sim().controls().pointerX(), py = app->sim().controls().pointerY();
  app->sim().move(px + 5, py + 0.5);
  EXPECT_EQ(ch.balance_mc->x, left + 10.5 + 5);
  EXPECT_NEAR(ch.balance_mc->y, y + 0.01, 1e-9);
  app->sim().release();
  EXPECT_EQ(app->sim().controls().dragged(), nullptr);
  app->sim().move(px + 9, py);
  EXPECT_EQ(ch.balance_mc->x, left + 15.5);
  test::runFrames(*app, 1);
  EXPECT_NEAR(app->applied().applied(ch.fl_SC).pan, 15.5 / 10.5 - 1, 1e-12);
}

// Two fingers on two faders: each drags its own, at the same time, and each channel plays at
// its own fader's volume; a finger's highlight goes with it. One finger alone drags exactly
// as the mouse does.
TEST(Dragging, TwoFingersDragTwoFadersAtOnce) {
  auto app = openApp();
  State& st = app->state();
  app->sim().touch("happer1");  // the first pad's resync: every loop from its top
  const std::int64_t fSync = frameAt(app->now());
  app->sim().touch("happer20");
  LoopChannel& a = st.channel(1);
  LoopChannel& b = st.channel(20);
  const double aTop = a.volumegroove_mc->y, bTop = b.volumegroove_mc->y;
  auto [ax, ay] = app->sim().centre("volume_mc");
  auto [bx, by] = app->sim().centre("volume_mc20");
  app->sim().fingerDownAt(1, ax, ay);
  app->sim().fingerDownAt(2, bx, by);
  EXPECT_EQ(a.dapper->alpha, 1);
  EXPECT_EQ(b.dapper->alpha, 1);
  // Both move in small interleaved steps: a to half volume, b to a quarter.
  for (int step = 1; step <= 10; ++step) {
    app->sim().fingerMove(1, ax, ay + 38.75 / 2 * step / 10);
    app->sim().fingerMove(2, bx, by + 38.75 * 3 / 4 * step / 10);
  }
  EXPECT_DOUBLE_EQ(a.volume_mc->y, aTop + 38.75 / 2);
  EXPECT_DOUBLE_EQ(b.volume_mc->y, bTop + 38.75 * 3 / 4);
  app->sim().fingerUp(2);
  EXPECT_EQ(b.dapper->alpha, 0) << "the second finger's pointer left with it";
  EXPECT_EQ(a.dapper->alpha, 1);
  app->sim().fingerMove(2, bx, by);  // a lifted finger moves nothing
  EXPECT_DOUBLE_EQ(b.volume_mc->y, bTop + 38.75 * 3 / 4);
  app->sim().fingerUp(1);
  EXPECT_EQ(a.dapper->alpha, 1) << "the first finger's pointer stays, as the mouse's does";
  EXPECT_FALSE(app->sim().controls().isDragged(*a.volume_mc));
  test::runFrames(*app, 1);
  const double t = app->now();
  app->runUntil(t + 100);
  const std::int64_t f = frameAt(t) + AudioEngine::kRampFrames;
  EXPECT_TRUE(outputEquals(*app, f, frameAt(t + 100), [&](std::int64_t k, int side) {
    return loopSample(*app, 1, k - fSync, side) * 0.5f +
           loopSample(*app, 20, k - fSync, side) * 0.25f;
  }));

  // One finger: the same knob positions as the pointer's press, move and release give.
  auto single = [](bool finger) {
    auto app1 = openApp();
    app1->sim().touch("happer5");
    auto [x, y] = app1->sim().centre("volume_mc5");
    if (finger) {
      app1->sim().fingerDownAt(3, x, y);
      for (double d = 0; d <= 60; d += 3) app1->sim().fingerMove(3, x, y + d);
      app1->sim().fingerUp(3);
    } else {
      app1->sim().press("volume_mc5");
      for (double d = 0; d <= 60; d += 3) app1->sim().move(x, y + d);
      app1->sim().release();
    }
    const LoopChannel& ch = app1->state().channel(5);
    return std::vector<double>{ch.volume_mc->y, ch.dapper->alpha,
                               app1->sim().controls().pointerY()};
  };
  EXPECT_EQ(single(true), single(false));
}

// A phone's screen (844 x 390 CSS px, the stage 1731 units wide): a finger hits what lies
// within 44 CSS px, so fingers landing off the small knobs (a volume knob is 12 x 6 CSS px
// there) and beside the mix-size buttons still take them, through the same finger path a
// touch takes; a dragged knob keeps its grab offset, and the slider formulas read it as ever.
TEST(Dragging, OnAPhoneAFingerBesideAKnobOrButtonTakesIt) {
  testing::SimAppOptions options;
  options.stageWidth = 1731;
  auto app = openApp(options);
  const double unitsPerPoint = 800.0 / 390;
  app->sim().controls().setFingerReach(kFingerPoints * unitsPerPoint,
                                       kFingerPoints * unitsPerPoint);
  State& st = app->state();
  app->sim().touch("happer5");
  LoopChannel& ch = st.channel(5);
  const double top = ch.volumegroove_mc->y;
  const Control& vk = *ch.volume_mc;
  // Each case: the point off the knob's centre a finger lands on, in CSS px, and where it
  // drags to from there.
  struct Case {
    double dx, dy;
  };
  const Case cases[] = {{-18, 0}, {-12, -5}, {0, -5}, {8, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
    ch.volume_mc->y = top;
    const double x = vk.x + vk.width / 2 + c.dx * unitsPerPoint;
    const double y = vk.y + vk.height / 2 + c.dy * unitsPerPoint;
    app->sim().fingerDownAt(1, x, y);
    ASSERT_EQ(app->sim().controls().dragged(), ch.volume_mc);
    app->sim().fingerMove(1, x + 3, y + 19.375);
    EXPECT_DOUBLE_EQ(ch.volume_mc->y, top + 19.375) << "the grab offset kept";
    app->sim().fingerUp(1);
    test::runFrames(*app, 1);
    EXPECT_NEAR(app->applied().applied(ch.fl_SC).volume, 0.5, 1e-12);
  }
  // Mix size 3: taps beside and below its 44-unit button (21 CSS px), nearer it than 2 or 4.
  ControlTree& tree = app->sim().controls();
  const Control& three = tree.find("num3");
  const std::pair<double, double> beside[] = {
      {three.x - 6, three.y + 22}, {three.x + 50, three.y + 30}, {three.x + 22, three.y + 50}};
  for (const auto& [x, y] : beside) {
    tree.select(tree.find("num4"));
    app->sim().fingerDownAt(2, x, y);
    app->sim().fingerUp(2);
    EXPECT_TRUE(three.selected) << x << ", " << y;
  }
  // The mouse at the same point misses: only a finger has the reach.
  tree.select(tree.find("num4"));
  tree.pointerMove(three.x - 6, three.y + 22, app->now());
  tree.pointerDown(three.x - 6, three.y + 22, app->now());
  tree.pointerUp(three.x - 6, three.y + 22, app->now());
  EXPECT_FALSE(three.selected);
}

TEST(Dragging, HighlightFollowsPointerOverAndOut) {
  auto app = openApp();
  LoopChannel& ch = app->state().channel(12);
  app->sim().over("volume_mc12");
  EXPECT_EQ(ch.dapper->alpha, 1);
  app->sim().out("volume_mc12");
  EXPECT_EQ(ch.dapper->alpha, 0);
}

// The whole frame, its dispatch and the batch it publishes, with channels driven by their
// knobs and a gate running: no allocation.
TEST(PerFrameMixing, AllocatesNothing) {
  auto app = openApp();
  State& st = app->state();
  for (const char* pad : {"happer3", "happer17", "happer25", "happer30"}) app->sim().touch(pad);
  app->sim().touch("studderControl");
  app->sim().touch("blinker17");
  app->runUntil(app->now() + 500);
  double t = app->now();
  EXPECT_EQ(test::allocationsDuring([&] {
              for (int i = 0; i < 120; ++i) fl_EnterFrameHandlergg(st, Event{});
              for (int i = 0; i < 120; ++i) {
                t += 0.5;
                app->sim().controls().frame(t);
              }
            }),
            0);
}

}  // namespace
}  // namespace orv
