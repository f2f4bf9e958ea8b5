// The render-clock policy both outputs share (FrameMapping), and the browser's render clock
// (ContextClock) on an audio context of the test's own: a virtual clock whose quanta render
// at times the test sets, read by a page that polls it as the browser's page does. Anchor,
// follow, dead band; batches in time and a loop apart on drifting and jittery contexts; a
// hidden page's skip driving the engine so that the loops play on where they would have been;
// and the resumes after a suspension that must not skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/frame_mapping.h"
#include "audio/sound_bank.h"

namespace orv::audio {
namespace {

constexpr std::int64_t kNever = INT64_MAX;

// The policy alone: each row a mapping anchored at offset 1000, then one update.
TEST(FrameMapping, AnchorsFollowsAndStaysByItsBands) {
  struct Row {
    const char* what;
    std::int64_t wanted;
    std::int64_t maxStep;
    bool stoodStill;
    FrameMapping::Move move;
    std::int64_t offset;
    std::int64_t skip;
  };
  // Re-anchor beyond 200 ahead or 100 behind; follow beyond 48 ahead or 30 behind.
  const FrameMapping::Bands bands{200, 100, 48, 30};
  const Row rows[] = {
      {"within the dead band ahead", 1012, 1, false, FrameMapping::Move::kStay, 1000, 0},
      {"within the dead band behind", 988, 1, false, FrameMapping::Move::kStay, 1000, 0},
      {"beyond the dead band, within the follow band", 1040, 1, false, FrameMapping::Move::kStay,
       1000, 0},
      {"beyond the follow band ahead: a step", 1049, 1, false, FrameMapping::Move::kFollow, 1001,
       0},
      {"a step of at most maxStep", 1049, 5, false, FrameMapping::Move::kFollow, 1005, 0},
      {"no further than wanted", 1049, 500, false, FrameMapping::Move::kFollow, 1049, 0},
      {"no step allowed yet", 1049, 0, false, FrameMapping::Move::kStay, 1000, 0},
      {"beyond the follow band behind", 969, 1, false, FrameMapping::Move::kFollow, 999, 0},
      {"beyond the anchor band ahead", 1201, 1, false, FrameMapping::Move::kAnchor, 1201, 0},
      {"ahead after standing still: nothing to skip", 1201, 1, true, FrameMapping::Move::kAnchor,
       1201, 0},
      {"beyond the anchor band behind", 899, 1, false, FrameMapping::Move::kAnchor, 899, 0},
      {"behind after standing still: the gap is skipped", 899, 1, true, FrameMapping::Move::kAnchor,
       899, 101},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FrameMapping m;
    std::int64_t skip = -1;
    FrameMapping::Update u;
    u.wanted = 1000;
    EXPECT_EQ(m.update(u, bands, &skip), FrameMapping::Move::kAnchor);
    EXPECT_EQ(m.reanchors(), 0u) << "the first anchor is no re-anchoring";
    u.wanted = r.wanted;
    u.maxStep = r.maxStep;
    u.stoodStill = r.stoodStill;
    EXPECT_EQ(m.update(u, bands, &skip), r.move);
    EXPECT_EQ(m.offset(), r.offset);
    EXPECT_EQ(skip, r.skip);
    EXPECT_EQ(m.skipped(), r.skip);
    EXPECT_EQ(m.reanchors(), r.move == FrameMapping::Move::kAnchor ? 1u : 0u);
    EXPECT_EQ(m.frameFor(10.0), 480 + r.offset);
  }
}

// Once following, the mapping goes on until it is within the dead band, though that lies
// inside the follow band; then it stays until wanted leaves the follow band again.
TEST(FrameMapping, FollowsIntoTheDeadBandThenHolds) {
  FrameMapping m;
  const FrameMapping::Bands bands{1000, 1000, 48, kNever};
  std::int64_t skip = 0;
  FrameMapping::Update u;
  u.wanted = 0;
  m.update(u, bands, &skip);
  u.wanted = 60;
  int steps = 0;
  while (m.update(u, bands, &skip) == FrameMapping::Move::kFollow) ++steps;
  EXPECT_EQ(steps, 60 - 12);
  EXPECT_EQ(m.offset(), 48);
  EXPECT_EQ(m.slews(), 48u);
  u.wanted = 48 + 40;  // 40 ahead: beyond the dead band, within the follow band
  EXPECT_EQ(m.update(u, bands, &skip), FrameMapping::Move::kStay);
  u.wanted = -400;  // far behind, but behind is never followed here
  EXPECT_EQ(m.update(u, bands, &skip), FrameMapping::Move::kStay);
  EXPECT_EQ(m.reanchors(), 0u);
}

// An audio context of the test's own: it renders a quantum of 128 frames every 128/48 ms of
// its own clock (running `ppm` fast against the page's), each up to `renderJitterMs` late;
// its frames (currentTime) move on at each render. The page reads it every `pollMs`, each
// read up to `readJitterMs` after the time it was due.
struct ContextCase {
  const char* name;
  double ppm;
  double renderJitterMs;
  double pollMs;
  double readJitterMs;
};

struct VirtualContext {
  explicit VirtualContext(const ContextCase& c) : c_(c) {}

  // Renders every quantum due by page time `nowMs`, unless suspended; `render` (optional)
  // is called for each, with the context frame it starts on.
  template <typename Render>
  void runTo(double nowMs, Render&& render) {
    while (dueMs_ <= nowMs) {
      if (running) {
        render(frames);
        frames += 128;
      }
      ++quanta_;
      dueMs_ = originMs + static_cast<double>(quanta_) * (128 / 48.0) / (1 + c_.ppm * 1e-6) +
               c_.renderJitterMs * uniform();
    }
  }
  void runTo(double nowMs) {
    runTo(nowMs, [](double) {});
  }
  double uniform() {
    rng_ = rng_ * 1664525u + 1013904223u;
    return (rng_ >> 8) / double(1u << 24);
  }

  const ContextCase& c_;
  double originMs = 100;
  double frames = 0;
  bool running = true;
  std::uint32_t rng_ = 5;
  std::int64_t quanta_ = 0;
  double dueMs_ = 100;
};

constexpr double kLatencyMs = 5.0;

// Over twenty seconds of a running context, every batch is stamped on a frame the context has
// not rendered when the batch reaches it (the next quantum on), about one latency after its
// event, timers a loop apart land exactly a loop apart, and the mapping never re-anchors.
TEST(ContextClock, BatchesLandInTimeAndKeepTheirSpacingOnAnyContext) {
  const ContextCase cases[] = {
      {"steady, read right after each render", 0, 0, 128 / 48.0, 0},
      {"jittery renders, reads at random", 0, 0.8, 4.0, 3.0},
      {"a context 300 ppm fast", 300, 0.3, 4.0, 3.0},
      {"a context 200 ppm slow", -200, 0.3, 4.0, 3.0},
      {"reads a frame apart", 0, 0.3, 16.7, 16.0},
  };
  for (const ContextCase& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualContext ctx(c);
    ContextClock clock;
    int events = 0, late = 0;
    double worstMs = 0;
    for (double due = ctx.originMs; due < ctx.originMs + 20000; due += c.pollMs) {
      const double now = due + c.readJitterMs * ctx.uniform();
      ctx.runTo(now);
      std::int64_t skip = 0;
      const std::int64_t frame = clock.frameFor(now, kLatencyMs, now, ctx.frames, true, &skip);
      EXPECT_EQ(skip, 0);
      // A timer a loop later, in the same batch.
      EXPECT_EQ(clock.mapping().frameFor(now + 3750) - frame, 180000);
      if (now < ctx.originMs + 2000) continue;  // the first two seconds: the clock is learnt
      ++events;
      // The batch reaches the context before its next quantum: the frames it has rendered.
      if (frame < static_cast<std::int64_t>(ctx.frames)) ++late;
      // When its frame renders: the context renders frame f at about f / 48 ms after origin.
      const double renders =
          ctx.originMs + static_cast<double>(frame) / 48.0 / (1 + c.ppm * 1e-6) - now;
      worstMs = std::max(worstMs, std::fabs(renders - kLatencyMs));
    }
    ASSERT_GT(events, 1000);
    EXPECT_EQ(late, 0);
    // One latency after its event, give or take a quantum and a read's lateness; a slow
    // context falls behind the mapping unfollowed (within 6 ms, it stays), by what it drifts.
    const double drift = std::max(0.0, -c.ppm) * 1e-6 * 20000;
    EXPECT_LE(worstMs, 128 / 48.0 + c.readJitterMs + c.renderJitterMs + 0.3 + drift);
    EXPECT_EQ(clock.mapping().reanchors(), 0u);
  }
}

SoundBank rampLoop() {
  // A loop whose every frame differs from its neighbours: where it plays is seen in each sample.
  std::vector<float> samples(2 * 48000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.2f * static_cast<float>(std::sin(0.001 * static_cast<double>(i)));
  SoundBank bank;
  bank.add("loop", std::move(samples), false);
  return bank;
}

Command header(std::int64_t frame, int count) {
  return Command{CommandKind::kBatch, 0, 0, 0, count, 0.0f, 0.0f, frame};
}

// The page is hidden for 1.5 s: its context stands still (suspended) while the page's clock
// goes on, and the page maps its events all the while. The mapping falls back by the time the
// context stood still, and the engine, told to skip as much, plays the loop on where it would
// have been: from the end of the fade-in, sample for sample what an engine that never stopped
// plays at the same page time. Every event, before and after, lands on the engine frame its
// time gives.
TEST(ContextClock, AHiddenPageSkipsTheEngineToWhereTheLoopsWouldBe) {
  const ContextCase c{"steady", 0, 0, 128 / 48.0, 0};
  VirtualContext ctx(c);
  const SoundBank bank = rampLoop();
  AudioEngine heard(bank);    // the worklet's engine, behind the context that stood still
  AudioEngine through(bank);  // one whose context never stopped
  const Command start[] = {header(0, 1), {CommandKind::kStart, 0, 1, 0, 9999, 1.0f, 1.0f, 0}};
  ASSERT_TRUE(heard.pushBatch(start, 2));
  ASSERT_TRUE(through.pushBatch(start, 2));
  ContextClock clock;
  std::int64_t skipped = 0;  // engine frame = context frame + skipped (the worklet's origin)
  std::vector<float> block(2 * 128), other(2 * 128);
  std::vector<float> heardOut, throughOut;  // from the return on
  bool returned = false;
  bool learnt = false;
  std::int64_t eventFrame = 0;  // engine frame of an event, less its time in frames
  const double hideAt = 1000, showAt = 2500;
  int skips = 0;
  for (std::int64_t k = 0; k < 1400; ++k) {
    const double now = ctx.originMs + static_cast<double>(k) * (128 / 48.0);
    ctx.running = now < hideAt || now >= showAt;
    // The quanta due: the context renders them unless suspended; `through` renders them all.
    ctx.runTo(now, [&](double) {
      heard.render(block.data(), 128);
      if (returned) heardOut.insert(heardOut.end(), block.begin(), block.end());
    });
    while (through.frame() < ctx.quanta_ * 128) {
      through.render(other.data(), 128);
      if (returned) throughOut.insert(throughOut.end(), other.begin(), other.end());
    }
    // The page maps an event at its time (every batch takes a reading).
    std::int64_t skip = 0;
    const std::int64_t frame = clock.frameFor(now, kLatencyMs, now, ctx.frames, ctx.running, &skip);
    if (skip > 0) {
      ++skips;
      heard.skip(skip);  // the worklet's engine, as the message reaches it
      skipped += skip;
    }
    if (ctx.running && skipped > 0 && !returned) {
      returned = true;
      ASSERT_EQ(heard.frame(), through.frame()) << "the skip is the frames that went unheard";
    }
    const std::int64_t e = frame + skipped - std::llround(now * 48);
    if (!learnt) eventFrame = e;
    learnt = true;
    EXPECT_EQ(e, eventFrame) << "an event at " << now << " ms";
  }
  EXPECT_GT(skips, 0);
  EXPECT_EQ(clock.mapping().skipped(), skipped);
  EXPECT_NEAR(static_cast<double>(skipped), (showAt - hideAt) * 48, 128);
  // From the return: silence through the limiter's look-ahead, the fade-in, then the loop as
  // the engine that never stopped plays it.
  ASSERT_EQ(heardOut.size(), throughOut.size());
  ASSERT_GT(heardOut.size(), 2u * 48000);
  for (std::size_t i = 0; i < 2 * AudioEngine::kOutputDelay; ++i)
    ASSERT_EQ(heardOut[i], 0.0f) << "sample " << i;
  bool sounds = false;
  const std::size_t settled = 2 * (AudioEngine::kOutputDelay + AudioEngine::kRampFrames);
  for (std::size_t i = settled; i < heardOut.size(); ++i) {
    ASSERT_EQ(heardOut[i], throughOut[i]) << "sample " << i << " after the return";
    sounds = sounds || heardOut[i] != 0.0f;
  }
  EXPECT_TRUE(sounds);
}

// A page hidden for 1.5 s and seen again, as a browser runs it: the page holds the sound
// (from then on its glue reads the context as standing still, though a suspension takes a
// moment to take effect), gets no frames while hidden unless it is a page whose frames go on,
// maps a timer's batch now and then or never, and on its return brings the mapping up to date
// before it resumes the context, which takes a while to start. However the readings fall, the
// whole stand-still is skipped, every skip before the context renders again (a skip after
// that would cut into the sound it plays), and events land where the loops are once it plays.
TEST(ContextClock, AHiddenPageIsSkippedBeforeItsContextPlaysAgain) {
  struct Case {
    const char* name;
    double readMs;        // frames' readings while hidden; 0: none (a hidden page has no frames)
    double batchMs;       // timers' batches while hidden; 0: none
    double suspendLagMs;  // from the hold to the context standing still
    double startLagMs;    // from the release to the context rendering again
  };
  const Case cases[] = {
      {"no reading at all while hidden, a quick start", 0, 0, 0, 0},
      {"no reading while hidden, a start of 40 ms", 0, 0, 3, 40},
      {"a timer's batch every second while hidden", 0, 1000, 3, 40},
      {"frames going on while hidden, batches too", 16.7, 250, 3, 5},
      {"a suspension taking 30 ms, a start of 120 ms", 0, 0, 30, 120},
  };
  const ContextCase steady{"steady", 0, 0, 128 / 48.0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualContext ctx(steady);
    ContextClock clock;
    const double hideAt = 1000, showAt = 2500;
    const double stopAt = hideAt + c.suspendLagMs, playsAt = showAt + c.startLagMs;
    std::int64_t skipped = 0;  // engine frame = context frame + skipped
    int lateSkips = 0;
    std::int64_t before = 0;  // an event's engine frame less its time in frames, before
    double worstAfter = 0;    // the most an event after the return lands from that
    double nextRead = ctx.originMs, nextBatch = ctx.originMs;
    bool released = false;
    double stoodAt = -1;  // the context's frames once it stood still
    const auto take = [&](std::int64_t skip) {
      if (skip <= 0) return;
      if (stoodAt >= 0 && ctx.frames > stoodAt) ++lateSkips;
      skipped += skip;
    };
    for (double now = ctx.originMs; now < 4000; now += 0.25) {
      const bool hidden = now >= hideAt && now < showAt;
      if (!released && now >= showAt) {
        // Before it asks the context to run: the glue holds it still.
        released = true;
        std::int64_t skip = 0;
        clock.update(kLatencyMs, now, ctx.frames, false, &skip);
        take(skip);
        clock.resumes();
      }
      ctx.running = now < stopAt || now >= playsAt;
      ctx.runTo(now);
      if (stoodAt < 0 && now >= stopAt) stoodAt = ctx.frames;
      const bool readRunning = now < hideAt || now >= playsAt;  // the glue: held until it plays
      const double readEvery = hidden ? c.readMs : 16.7;
      const double batchEvery = hidden ? c.batchMs : 50;
      if (readEvery > 0 && now >= nextRead) {
        clock.observe(now, ctx.frames, readRunning);
        nextRead = now + readEvery;
      }
      if (hidden && readEvery == 0) nextRead = showAt;
      if (batchEvery > 0 && now >= nextBatch) {
        std::int64_t skip = 0;
        const std::int64_t frame =
            clock.frameFor(now, kLatencyMs, now, ctx.frames, readRunning, &skip);
        take(skip);
        const std::int64_t e = frame + skipped - std::llround(now * 48);
        if (now > 500 && now < hideAt) before = e;
        if (now > playsAt + 100)
          worstAfter = std::max(worstAfter, std::fabs(static_cast<double>(e - before)));
        nextBatch = now + batchEvery;
      }
      if (hidden && batchEvery == 0) nextBatch = showAt;
    }
    EXPECT_EQ(lateSkips, 0) << "a skip after the context played again";
    EXPECT_EQ(clock.mapping().skipped(), skipped);
    EXPECT_NEAR(static_cast<double>(skipped), (showAt - stopAt) * 48, 2 * 128);
    // What the start took is not skipped: the loops are that much behind the app's clock, and
    // events land with them.
    EXPECT_LE(worstAfter, c.startLagMs * 48 + 128 + FrameMapping::kSlewDeadband);
  }
}

// Suspensions that must skip nothing: the context waiting for the first gesture (nothing has
// played yet), and a context that fell behind while running (a stall of its thread: the
// mapping takes the clock anew, behind, and what was not rendered was not heard either).
TEST(ContextClock, ResumesWithoutSkippingWhereNothingStoodStillUnheard) {
  const ContextCase c{"steady", 0, 0, 128 / 48.0, 0};
  {
    SCOPED_TRACE("the first gesture, two seconds after the page started");
    VirtualContext ctx(c);
    ContextClock clock;
    std::int64_t skip = 0;
    ctx.running = false;
    for (double now = ctx.originMs; now < 2100; now += 16) {
      ctx.runTo(now);
      clock.frameFor(now, kLatencyMs, now, ctx.frames, false, &skip);
      EXPECT_EQ(skip, 0);
    }
    ctx.running = true;
    for (double now = 2100; now < 3000; now += 16) {
      ctx.runTo(now);
      clock.frameFor(now, kLatencyMs, now, ctx.frames, true, &skip);
      EXPECT_EQ(skip, 0);
    }
    EXPECT_EQ(clock.mapping().skipped(), 0);
  }
  {
    SCOPED_TRACE("a context that lost 30 ms while running");
    VirtualContext ctx(c);
    ContextClock clock;
    std::int64_t skip = 0;
    for (double now = ctx.originMs; now < 3000; now += 4) {
      ctx.runTo(now);
      if (now >= 2000 && now < 2004) ctx.frames -= 30 * 48;  // frames it will never render
      clock.frameFor(now, kLatencyMs, now, ctx.frames, true, &skip);
      EXPECT_EQ(skip, 0);
    }
    EXPECT_EQ(clock.mapping().reanchors(), 1u) << "taken anew, behind";
    EXPECT_EQ(clock.mapping().skipped(), 0);
    // Where the context renders: the frame of an event now lies the latency after the frames
    // it rendered, give or take the quantum rendering now.
    ctx.runTo(3000);
    std::int64_t unused = 0;
    const double ahead =
        static_cast<double>(clock.frameFor(3000, kLatencyMs, 3000, ctx.frames, true, &unused)) -
        ctx.frames - kLatencyMs * 48;
    EXPECT_GE(ahead, 0);
    EXPECT_LE(ahead, 128 + FrameMapping::kSlewDeadband);
  }
}

}  // namespace
}  // namespace orv::audio
