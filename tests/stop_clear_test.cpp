// Stop-all and clear against the resync: one busy mixer (loops on, gates running and
// paused, knobs moved, generator timers running, panel open, cover lifted) and, for each of
// the three operations, every effect it has and every one it must not have.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/bank.h"
#include "engine/knobs.h"
#include "engine/stop.h"
#include "tests/loop_test_support.h"

namespace orv {
namespace {

using namespace orv::audio;
using namespace orv::testing;

using test::frameAt;
using test::GainTrack;
using test::inEvent;
using test::loopSample;
using test::openApp;
using test::outputEquals;

// The mixer in the middle of a performance.
struct Busy {
  std::unique_ptr<SimApp> app;
  std::vector<VoiceId> voices;

  explicit Busy(bool adis = true) : app(openApp()) {
    State& st = app->state();
    sim::SimPlatform& s = app->sim();
    s.touch("happer5");  // resyncs, disarms restarter
    s.touch("happer20");
    s.touch("happer1");
    s.touch("studderControl");  // panel open
    s.click("blinker5");        // gate running on 5
    s.click("blinker1");        // gate on 1, paused below by its pad
    inEvent(*app, [&] {
      switchChannelOn(st, 9);  // as the generator does, with its hold timer
      st.channel(9).fl_CountDownTimerInstance->start();
      // The clock only has to count here: without the generator's step its ticks pick nothing.
      st.fl_CountDownTimerInstance->removeTickListener("fl_CountDownTimerHandler");
      st.fl_CountDownTimerInstance->start();
      st.control("stopgen").visible = true;
      st.control("songgen").visible = false;
      st.adis = adis;
      st.adis3 = true;
    });
    app->runUntil(app->now() + 3750 * 2 + 50);  // the clock has ticked twice
    s.touch("happer1");                         // pauses gate 1, knob 1 at 32
    st.channel(20).volume_mc->y = st.channel(20).volumegroove_mc->y + 20;
    st.channel(20).balance_mc->x = st.channel(20).balancegroove_mc->x + 3;
    st.channel(7).balance_mc->x = st.channel(7).balancegroove_mc->x + 17;
    st.channel(3).dapper->alpha = 1;
    app->sim().select("num7");
    app->sim().ads().bannerVisible = false;
    app->runUntil(app->now() + 110);
    for (int n = 1; n <= kChannels; ++n) voices.push_back(st.channel(n).fl_SC);
  }
  State& st() { return app->state(); }
};

// What an operation does; `true` where it has the effect.
struct Effects {
  const char* name;
  std::function<void(State&)> run;
  bool coverShown;
  bool bannerShown;
  bool voicesRestarted;
  bool restarterArmed;
  bool gatesReset;
  bool knobsAtRest;
  bool studderControlHidden;
  bool panelHidden;
  bool buttonsAndLightsHidden;
  bool startersCleared;
  bool songgenShown;
  bool holdTimersReset;
  bool clockStopped;
  bool clockCountKept;
  bool everyChannelMuted;
};

const std::vector<Effects>& operations() {
  static const std::vector<Effects> ops = {
      {"resync", [](State& st) { fl_MouseClicka2(st, Event{}); }, false, false, true, false, false,
       false, false, false, false, false, false, false, false, true, false},
      {"stop-all", [](State& st) { fl_MouseClicka(st, Event{}); }, true, true, true, true, true,
       true, true, true, true, true, true, true, true, false, true},
      {"clear", [](State& st) { stoppa(st); }, false, false, false, false, true, true, true, false,
       true, true, true, false, true, true, true},
  };
  return ops;
}

TEST(StopAndClear, EffectsOfEachOperation) {
  for (const Effects& op : operations()) {
    SCOPED_TRACE(op.name);
    Busy busy;
    State& st = busy.st();
    SimApp& app = *busy.app;
    // The state the effects are measured against.
    ASSERT_FALSE(st.restarter);
    ASSERT_TRUE(st.channel(5).blinktime->running());
    const int gate5 = st.channel(5).blinktime->currentCount();
    ASSERT_GT(gate5, 0);
    ASSERT_FALSE(st.channel(1).blinktime->running());
    ASSERT_EQ(st.channel(1).volume_mc->y, 32);
    ASSERT_TRUE(st.studderHold->visible);
    ASSERT_TRUE(st.channel(9).fl_CountDownTimerInstance->running());
    ASSERT_EQ(st.fl_CountDownTimerInstance->currentCount(), 2);
    ASSERT_FALSE(st.control("vcontrol").visible);
    const double y5 = st.channel(5).volume_mc->y, y20 = st.channel(20).volume_mc->y;
    std::vector<double> balanceX;
    for (int n = 1; n <= kChannels; ++n) balanceX.push_back(st.channel(n).balance_mc->x);
    const std::vector<bool> hupBefore = [&] {
      std::vector<bool> v;
      for (int n = 1; n <= kChannels; ++n) v.push_back(st.channel(n).hup);
      return v;
    }();

    inEvent(app, [&] { op.run(st); });

    EXPECT_EQ(st.control("vcontrol").visible, op.coverShown);
    EXPECT_EQ(st.control("covers").visible, op.coverShown);
    EXPECT_EQ(app.sim().ads().bannerVisible, op.bannerShown);
    EXPECT_EQ(st.restarter, op.restarterArmed);
    EXPECT_EQ(st.studderControl->visible, !op.studderControlHidden);
    EXPECT_EQ(st.studderHold->visible, !op.panelHidden);
    EXPECT_EQ(st.control("songgen").visible, op.songgenShown);
    EXPECT_EQ(st.control("stopgen").visible, !op.songgenShown);

    for (int n = 1; n <= kChannels; ++n) {
      SCOPED_TRACE("channel " + std::to_string(n));
      const LoopChannel& ch = st.channel(n);
      EXPECT_EQ(ch.fl_SC != busy.voices[static_cast<std::size_t>(n - 1)], op.voicesRestarted);
      EXPECT_EQ(app.applied().live(busy.voices[static_cast<std::size_t>(n - 1)]),
                !op.voicesRestarted);
      if (op.gatesReset) {
        EXPECT_FALSE(ch.blinktime->running());
        EXPECT_EQ(ch.blinktime->currentCount(), 0);
      }
      if (op.knobsAtRest) {
        EXPECT_EQ(ch.volume_mc->y, restY(st, n));
      }
      if (op.buttonsAndLightsHidden) {
        EXPECT_FALSE(ch.blinker->visible || ch.blinkerstop->visible);
        EXPECT_FALSE(ch.g->visible || ch.gg->visible);
      }
      if (op.startersCleared) {
        EXPECT_FALSE(ch.starter);
      }
      const bool muted = op.everyChannelMuted || hupBefore[static_cast<std::size_t>(n - 1)];
      if (muted) {
        EXPECT_TRUE(ch.hup);
        EXPECT_EQ(ch.myVolume, 0);
        EXPECT_EQ(ch.myTransform.volume, 0);
        EXPECT_EQ(ch.myTransform.pan, 0);
        EXPECT_EQ(app.applied().applied(ch.fl_SC).volume, 0);
      } else {
        EXPECT_FALSE(ch.hup);
        // A new voice of a channel its knobs drive starts at their volume, else at 1.
        const double volume =
            ch.starter ? volumeFromKnob(ch.volume_mc->y, ch.volumegroove_mc->y) : 1.0;
        EXPECT_EQ(app.applied().applied(ch.fl_SC).volume, volume) << "restarted on";
      }
      // Never touched by any of the three.
      EXPECT_EQ(ch.balance_mc->x, balanceX[static_cast<std::size_t>(n - 1)]);
    }
    if (!op.gatesReset) {
      EXPECT_TRUE(st.channel(5).blinktime->running());
      EXPECT_EQ(st.channel(5).blinktime->currentCount(), gate5);
      EXPECT_EQ(st.channel(1).volume_mc->y, 32);
    }
    if (!op.knobsAtRest) {
      EXPECT_EQ(st.channel(5).volume_mc->y, y5);
      EXPECT_EQ(st.channel(20).volume_mc->y, y20);
    }
    if (!op.buttonsAndLightsHidden) {
      EXPECT_TRUE(st.channel(5).blinkerstop->visible);
      EXPECT_TRUE(st.channel(20).g->visible && st.channel(20).gg->visible);
    }
    if (!op.startersCleared) {
      EXPECT_TRUE(st.channel(5).starter && st.channel(20).starter);
    }

    Timer& hold = *st.channel(9).fl_CountDownTimerInstance;
    EXPECT_EQ(hold.running(), !op.holdTimersReset);
    Timer& clock = *st.fl_CountDownTimerInstance;
    EXPECT_EQ(clock.running(), !op.clockStopped);
    EXPECT_EQ(clock.currentCount(), op.clockCountKept ? 2 : 0);

    EXPECT_EQ(st.mixnum, 7);
    EXPECT_EQ(st.channel(3).dapper->alpha, 1);
    EXPECT_TRUE(st.adis3);
  }
}

TEST(StopAndClear, BannerOnlyWhenAdvertisingShows) {
  Busy busy(/*adis=*/false);
  inEvent(*busy.app, [&] { fl_MouseClicka(busy.st(), Event{}); });
  EXPECT_FALSE(busy.app->sim().ads().bannerVisible);
  EXPECT_TRUE(busy.st().control("covers").visible);
}

// The stop button does all of it from a touch, and a second stop-all changes nothing but the
// voices it restarts.
TEST(StopAll, SecondStopChangesNothing) {
  Busy busy;
  SimApp& app = *busy.app;
  app.sim().touch("stopper");
  State& st = busy.st();
  EXPECT_TRUE(st.restarter);
  for (int n = 1; n <= kChannels; ++n) EXPECT_TRUE(st.channel(n).hup);
  const test::Snapshot first = test::Snapshot::of(app);
  app.sim().touch("stopper");
  const std::string changed = test::Snapshot::diff(first, test::Snapshot::of(app));
  EXPECT_EQ(changed, "") << changed;
}

// After a stop-all every loop runs from its start at volume 0: a channel brought in later
// without a resync (as the random mix does) enters at the time since the stop, and the next
// pad that switches a channel on still restarts every loop.
TEST(StopAll, LoopsRunSilentFromTheirStart) {
  auto app = openApp();
  State& st = app->state();
  app->sim().touch("happer5");
  app->sim().touch("happer6");
  app->runUntil(app->now() + 777);
  const double t = app->now();
  app->sim().touch("stopper");
  app->runUntil(t + 1000);
  EXPECT_TRUE(outputEquals(*app, frameAt(t) + AudioEngine::kRampFrames, frameAt(t + 1000),
                           [](std::int64_t, int) { return 0.0f; }));
  inEvent(*app, [&] { switchChannelOn(st, 11); });
  EXPECT_TRUE(st.restarter);
  app->runUntil(t + 1600);
  const std::int64_t f = frameAt(t), f2 = frameAt(t + 1000);
  GainTrack g(0.0f);
  g.change(f2, 1.0f);
  EXPECT_TRUE(outputEquals(*app, f2, frameAt(t + 1600), [&](std::int64_t k, int side) {
    return loopSample(*app, 11, k - f, side) * g.at(k);
  }));
  const VoiceId before = st.channel(11).fl_SC;
  app->sim().touch("happer12");
  EXPECT_NE(st.channel(11).fl_SC, before);
  EXPECT_FALSE(st.restarter);
}

// A clear keeps the hold timers: a channel whose hold started earlier is still released when
// the hold runs out.
TEST(Clear, HoldTimersKeepRunning) {
  Busy busy;
  State& st = busy.st();
  bool released = false;
  st.channel(9).fl_CountDownTimerInstance->addTickListener("test-release",
                                                           [&] { released = true; });
  inEvent(*busy.app, [&] { stoppa(st); });
  busy.app->runUntil(busy.app->now() + 40626);
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace orv
