// The stutter gate: heard on the rendered output, sample by sample, flipping exactly at every
// tick; the event each channel's buttons answer to; and the gate's running, paused, finished
// and idle states as the pads, the switch sequences and the buttons move it between them.
#include "mixer/stutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/cli/script.h"
#include "engine/bank.h"
#include "engine/stop.h"
#include "mixer/strip.h"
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

std::string name(const char* base, int n) {
  return base + std::to_string(n);
}

// Presses a stutter button the way its channel answers: click or first touch.
void pressStutter(SimApp& app, const char* base, int n) {
  if (stutterOnClick(n))
    app.sim().click(name(base, n));
  else
    app.sim().touch(name(base, n));
}
// The other way, which the button must ignore.
void pressStutterWrongly(SimApp& app, const char* base, int n) {
  if (stutterOnClick(n))
    app.sim().touch(name(base, n));
  else
    app.sim().click(name(base, n));
}

// Through the path a finger and a mouse take: the start buttons of channels 1 and 3 to 15
// answer a click (press and release on the button) and ignore a finger landing; those of 2
// and 16 to 30 start as the finger lands.
TEST(StutterButtons, ChannelsOneAndThreeToFifteenStartOnAClickTheRestAsAFingerLands) {
  auto app = openApp();
  State& st = app->state();
  for (int n = 1; n <= kChannels; ++n) app->sim().touch(name("happer", n));
  app->sim().touch("studderControl");
  ASSERT_TRUE(st.studderHold->visible);
  for (int n = 1; n <= kChannels; ++n) {
    SCOPED_TRACE("channel " + std::to_string(n));
    const bool onClick = n == 1 || (n >= 3 && n <= 15);
    const Timer& gate = *st.channel(n).blinktime;
    ASSERT_TRUE(st.channel(n).blinker->shown());
    app->sim().touch(name("blinker", n));
    EXPECT_EQ(gate.running(), !onClick) << "a finger landing";
    if (onClick) {
      app->sim().click(name("blinker", n));
      EXPECT_TRUE(gate.running()) << "a click";
    }
  }
}

struct GateCase {
  int channel;
  double period;  // ms
  double lowY;
  double quietVolume;  // about
  double runMs;        // how long the audio is checked
  double stageHeight = kStageHeight;
};

// The channel alone, switched on by its pad at t1; its gate started at tg. The output is the
// loop from t1 at a gain that flips at exactly tg + k * period, ramping as the engine ramps.
TEST(StutterGate, HeardFlippingAtEveryTick) {
  const GateCase cases[] = {
      {5, 100, 49, 0.0219, 2000},
      {2, 100, 42, 0.2026, 2000},
      {20, 100, 780.1, 0.0194, 2000},
      {30, 30, 780.1, 0.0194, 30600},  // 1000 ticks, then it stays at the top
      // A 4:3 tablet's stage: the lower row's strip 160 units lower, its gate as deep.
      {20, 100, 940.1, 0.0194, 2000, kMaxStageHeight},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE("channel " + std::to_string(c.channel));
    SimAppOptions options;
    options.stageHeight = c.stageHeight;
    auto app = openApp(options);
    State& st = app->state();
    LoopChannel& ch = st.channel(c.channel);
    const double t1 = app->now();
    app->sim().touch(name("happer", c.channel));
    app->sim().touch("studderControl");
    ASSERT_TRUE(st.studderHold->visible);
    // Between displayed frames, so that only the tick itself can make the change heard.
    const double tg = 5000.25;
    app->runUntil(tg);
    pressStutterWrongly(*app, "blinker", c.channel);
    ASSERT_FALSE(ch.blinktime->running()) << "the button answers to one kind of event only";
    pressStutter(*app, "blinker", c.channel);
    ASSERT_TRUE(ch.blinktime->running());

    app->runUntil(tg + c.period);
    const double lowY = ch.volume_mc->y;
    EXPECT_NEAR(lowY, c.lowY, 1e-9);
    EXPECT_NEAR(ch.newvolume, c.quietVolume, 1e-4);
    app->runUntil(tg + 2 * c.period);
    EXPECT_EQ(ch.volume_mc->y, restY(st, c.channel));
    app->runUntil(tg + c.runMs);

    const float quiet = static_cast<float>(volumeFromKnob(lowY, restY(st, c.channel)));
    GainTrack gain(1.0f);
    const int ticks = std::min(1000, static_cast<int>(c.runMs / c.period));
    for (int k = 1; k <= ticks; ++k) gain.change(frameAt(tg + k * c.period), k % 2 ? quiet : 1.0f);
    const std::int64_t f1 = frameAt(t1);
    EXPECT_TRUE(outputEquals(*app, f1, frameAt(tg + c.runMs), [&](std::int64_t f, int side) {
      return loopSample(*app, c.channel, f - f1, side) * gain.at(f);
    }));
    if (c.runMs / c.period > 1000) {
      EXPECT_FALSE(ch.blinktime->running());
      EXPECT_EQ(ch.blinktime->currentCount(), 1000);
      EXPECT_EQ(ch.volume_mc->y, restY(st, c.channel)) << "1000 flips from the top end at the top";
    }
  }
}

// The knob's and buttons' state of one gate, for the state tables below.
struct GateState {
  bool running;
  int count;
  double knobY;
  bool blinker, blinkerstop;
};

void expectGate(SimApp& app, int n, const GateState& want, const char* step) {
  SCOPED_TRACE(step);
  const LoopChannel& ch = app.state().channel(n);
  EXPECT_EQ(ch.blinktime->running(), want.running);
  EXPECT_EQ(ch.blinktime->currentCount(), want.count);
  EXPECT_EQ(ch.volume_mc->y, want.knobY);
  EXPECT_EQ(ch.blinker->visible, want.blinker);
  EXPECT_EQ(ch.blinkerstop->visible, want.blinkerstop);
  EXPECT_LE(ch.blinktime->tickListenerCount(), 1u) << "the step is never attached twice";
}

// Channel 5 through running, paused by its pad, restarted from its count, pressed again while
// running, hidden panel, off and on by the switch sequences, a drag, and its stop button.
TEST(StutterGate, RunningPausedRestartedAndStopped) {
  auto app = openApp();
  State& st = app->state();
  sim::SimPlatform& s = app->sim();
  LoopChannel& ch = st.channel(5);
  const double top = 11.1, low = 49;
  s.touch("happer5");
  s.touch("studderControl");
  app->runUntil(5000);
  expectGate(*app, 5, {false, 0, top, true, false}, "idle after switch-on");

  s.click("blinker5");
  expectGate(*app, 5, {true, 0, top, false, true}, "running");
  app->runUntil(5300);
  expectGate(*app, 5, {true, 3, low, false, true}, "three ticks");

  s.touch("happer5");
  expectGate(*app, 5, {false, 3, low, false, false}, "paused by the pad");
  EXPECT_EQ(ch.blinktime->tickListenerCount(), 1u);
  app->runUntil(5800);
  expectGate(*app, 5, {false, 3, low, false, false}, "paused stays");

  s.touch("happer5");
  expectGate(*app, 5, {false, 3, low, true, false}, "on again, gate still paused");
  test::runFrames(*app, 1);
  EXPECT_NEAR(app->applied().applied(ch.fl_SC).volume, 1 - 37.9 / 38.75, 1e-12)
      << "plays at the low position's volume from the next frame";

  const double restart = 5900;
  app->runUntil(restart);
  s.click("blinker5");
  app->runUntil(restart + 100);
  expectGate(*app, 5, {true, 4, top, false, true}, "restarted from its count, low goes to top");

  // Shown again by a switch-on while running: pressing it changes nothing.
  inEvent(*app, [&] { switchChannelOn(st, 5); });
  s.click("blinker5");
  app->runUntil(restart + 200);
  expectGate(*app, 5, {true, 5, low, false, true}, "pressed while running");

  s.touch("studderControl");
  EXPECT_FALSE(st.studderHold->visible);
  app->runUntil(restart + 300);
  expectGate(*app, 5, {true, 6, top, false, true}, "closing the panel keeps the gate");
  s.touch("studderControl");

  // Off by the shared sequence (the generator's hold): counting on, the knob still.
  inEvent(*app, [&] { switchChannelOff(st, 5); });
  app->runUntil(restart + 500);
  expectGate(*app, 5, {true, 8, top, false, false}, "off: counts without moving the knob");
  inEvent(*app, [&] { switchChannelOn(st, 5); });
  app->runUntil(restart + 600);
  expectGate(*app, 5, {true, 9, low, true, false}, "on again: flips at once");

  ch.volume_mc->y = 30;  // dragged halfway
  app->runUntil(restart + 700);
  expectGate(*app, 5, {true, 10, top, true, false}, "a dragged knob goes to the top");

  ch.volume_mc->y = 30;
  s.click("blinker5");  // shown, so it can be pressed: running already
  s.click("blinkerstop5");
  expectGate(*app, 5, {false, 0, top, true, false}, "stopped: idle, knob at rest");
  app->runUntil(restart + 1000);
  expectGate(*app, 5, {false, 0, top, true, false}, "idle stays");
}

// Channel 30: finished after 1000 ticks of 30 ms, buttons as they were; after an off and on
// by the pad one more press gives exactly one more flip.
TEST(StutterGate, FinishedThenOneMoreTick) {
  SimAppOptions o;
  o.capture = false;
  auto app = openApp(o);
  sim::SimPlatform& s = app->sim();
  const double top = 742.1, low = 780.1;
  s.touch("happer30");
  s.touch("studderControl");
  app->runUntil(5000);
  s.touch("blinker30");
  app->runUntil(5000 + 29970);
  expectGate(*app, 30, {true, 999, low, false, true}, "999 ticks");
  app->runUntil(5000 + 30000);
  expectGate(*app, 30, {false, 1000, top, false, true}, "finished");
  app->runUntil(5000 + 30300);
  expectGate(*app, 30, {false, 1000, top, false, true}, "finished stays");

  s.touch("happer30");
  s.touch("happer30");
  expectGate(*app, 30, {false, 1000, top, true, false}, "off and on again");
  const double t = app->now();
  s.touch("blinker30");
  app->runUntil(t + 30);
  expectGate(*app, 30, {false, 1001, low, false, true}, "one more tick");
  app->runUntil(t + 300);
  expectGate(*app, 30, {false, 1001, low, false, true}, "and finished again");
  s.touch("blinkerstop30");
  expectGate(*app, 30, {false, 0, top, true, false}, "stop: idle");
}

// Channel 1's pad puts its knob at 32 when it switches off, pausing the gate; the next
// switch-on plays at that knob's volume from the next frame.
TEST(StutterGate, ChannelOnePadPausesAtThirtyTwo) {
  auto app = openApp();
  State& st = app->state();
  sim::SimPlatform& s = app->sim();
  s.touch("happer1");
  s.touch("studderControl");
  app->runUntil(5000);
  s.click("blinker1");
  app->runUntil(5100);
  expectGate(*app, 1, {true, 1, 49, false, true}, "one tick");
  s.touch("happer1");
  expectGate(*app, 1, {false, 1, 32, false, false}, "paused, knob at 32");
  EXPECT_FALSE(st.restarter);
  s.touch("happer1");
  test::runFrames(*app, 1);
  EXPECT_NEAR(app->applied().applied(st.channel(1).fl_SC).volume, 1 - 20.9 / 38.75, 1e-12);
  // Other channels keep their knob where the gate left it.
  s.touch("happer6");
  s.click("blinker6");
  app->runUntil(app->now() + 100);
  s.touch("happer6");
  EXPECT_EQ(st.channel(6).volume_mc->y, 49);
}

// One gate step from each kind of knob position: the threshold sits 0.1 below the top in
// row 1 and at the top in row 2.
TEST(StutterGate, StepFromEachKnobPosition) {
  struct Row {
    int channel;
    double before, after;
  };
  const Row rows[] = {
      {5, 11.1, 49},      {5, 11.15, 49},     {5, 11.2, 49},      {5, 11.25, 11.1},
      {5, 30, 11.1},      {5, 49, 11.1},      {1, 11.1, 49},      {2, 11.1, 42},
      {2, 42, 11.1},      {15, 11.1, 49},     {16, 742.1, 780.1}, {16, 742.15, 742.1},
      {20, 780.1, 742.1}, {30, 742.1, 780.1}, {30, 760, 742.1},
  };
  auto app = openApp();
  State& st = app->state();
  for (const Row& r : rows) {
    SCOPED_TRACE("channel " + std::to_string(r.channel) + " from " + std::to_string(r.before));
    LoopChannel& ch = st.channel(r.channel);
    inEvent(*app, [&] {
      switchChannelOn(st, r.channel);
      ch.volume_mc->y = r.before;
      blinkvolume(st, r.channel);
    });
    EXPECT_EQ(ch.volume_mc->y, r.after);
    EXPECT_EQ(ch.newvolume, volumeFromKnob(r.after, ch.volumegroove_mc->y));
    EXPECT_EQ(ch.myTransform.volume, ch.newvolume);
    EXPECT_EQ(app->applied().applied(ch.fl_SC).volume, ch.newvolume);
  }
}

// Ticks while the channel is off count without moving the knob.
TEST(StutterGate, TicksWhileOffStillCount) {
  auto app = openApp();
  State& st = app->state();
  inEvent(*app, [&] { blinkme(st, 12, Event{}); });
  app->runUntil(app->now() + 1000);
  EXPECT_EQ(st.channel(12).blinktime->currentCount(), 10);
  EXPECT_EQ(st.channel(12).volume_mc->y, 11.1);
}

TEST(StutterPanel, ControlOpensAndClosesIt) {
  auto app = openApp();
  State& st = app->state();
  app->sim().touch("happer4");
  ASSERT_TRUE(st.studderControl->visible);
  for (const bool open : {true, false, true}) {
    app->sim().touch("studderControl");
    EXPECT_EQ(st.studderHold->visible, open);
  }
}

// The headless script of two gates, knob drags and a stop, played on the synthetic pack:
// the output in every window between changes is loop 5 and loop 20 at the gains that the
// gates, the knobs and the stop give them.
TEST(StutterScript, GateDragStopHeardOnTheOutput) {
  std::ifstream in(ORV_SOURCE_DIR "/tests/scripts/gate_drag_stop.txt");
  ASSERT_TRUE(in) << "cannot read the script";
  std::stringstream text;
  text << in.rdbuf();
  const cli::Script script = cli::parseScript(text.str());
  ASSERT_TRUE(script.ok()) << cli::formatErrors(script, "gate_drag_stop.txt");

  SimAppOptions o;
  o.syntheticPack = true;
  SimApp app(o);
  State& st = app.state();
  sim::SimPlatform& s = app.sim();
  std::map<std::string, double> seen;  // values at the dump points
  for (const cli::ScriptEvent& ev : script.events) {
    app.runUntil(ev.timeMs);
    switch (ev.verb) {
      case cli::Verb::Touch:
        s.touch(ev.name);
        break;
      case cli::Verb::Click:
        s.click(ev.name);
        break;
      case cli::Verb::Press:
        s.press(ev.name);
        break;
      case cli::Verb::Move:
        s.move(ev.x, ev.y);
        break;
      case cli::Verb::Release:
        s.release();
        break;
      case cli::Verb::Dump:
        seen[ev.name + " volume5"] = st.channel(5).newvolume;
        seen[ev.name + " balance20"] = st.channel(20).newbalance;
        seen[ev.name + " y5"] = st.channel(5).volume_mc->y;
        break;
      default:
        FAIL() << "the script uses a verb this test does not play: " << cli::verbName(ev.verb);
    }
  }
  app.runUntil(8000);

  const double pan = seen.at("gate_drag_stop.drag.json balance20");
  EXPECT_NEAR(pan, 8 / 10.5, 1e-12);
  EXPECT_EQ(seen.at("gate_drag_stop.drag.json volume5"), 0.5);
  EXPECT_EQ(seen.at("gate_drag_stop.gate.json y5"), 49);
  EXPECT_TRUE(st.channel(5).hup && st.channel(20).hup);

  struct Gains {
    float side[2];
  };
  auto gains = [](double volume, double p) {
    Gains g;
    balanceGains(SoundSetting{volume, p}, &g.side[0], &g.side[1]);
    return g;
  };
  const double q5 = volumeFromKnob(49, 11.1), q20 = volumeFromKnob(780.1, 742.1);
  struct Window {
    double from, to;  // ms
    Gains five, twenty;
  };
  const Window windows[] = {
      {4600, 5100, gains(1, 0), gains(1, 0)},       // both on, gates not yet ticking
      {5103, 5200, gains(q5, 0), gains(q20, 0)},    // first tick: both low
      {5203, 5300, gains(1, 0), gains(1, 0)},       // second: both top
      {5603, 5700, gains(1, 0), gains(1, pan)},     // balance 20 dragged right
      {5703, 5800, gains(q5, 0), gains(q20, pan)},  //
      {6020, 6100, gains(0.5, 0), gains(1, pan)},   // knob 5 dragged half way
      {6103, 6150, gains(1, 0), gains(q20, pan)},   // the tick sends it to the top
      {6170, 6200, gains(volumeFromKnob(31, 11.1), 0), gains(q20, pan)},  // under the pointer
      {6203, 6300, gains(1, 0), gains(1, pan)},  // overridden by the next tick
      {7003, 8000, gains(0, 0), gains(0, 0)},    // stopped
  };
  const std::int64_t f1 = frameAt(4600);
  for (const Window& w : windows) {
    SCOPED_TRACE("window from " + std::to_string(w.from) + " ms");
    EXPECT_TRUE(outputEquals(app, frameAt(w.from), frameAt(w.to), [&](std::int64_t f, int side) {
      return loopSample(app, 5, f - f1, side) * w.five.side[side] +
             loopSample(app, 20, f - f1, side) * w.twenty.side[side];
    }));
  }
}

}  // namespace
}  // namespace orv
