// The engine as the browser's audio worklet runs it: batches stamped on the audio context's
// frame clock land on the engine's frame, the sounds handed over (16-bit or float) play as
// the page's bank would, the meters gathered between reports are those of the quanta in
// between, frames the context stood still for are skipped, and a take's blocks are read where
// they lie in the tap's ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/commands.h"
#include "audio/worklet_engine.h"

namespace orv::audio {
namespace {

constexpr int kQuantum = 128;
// The limiter's look-ahead: a change on bus frame f leaves as output frame f + this.
constexpr int kDelay = AudioEngine::kOutputDelay;

// A worklet engine with two sounds: a loop of constant 16-bit samples and a float one-shot.
struct Worklet {
  WorkletEngine e;
  std::uint32_t serial = 0;

  Worklet() {
    add("loop", false, [](std::int16_t* s, int n) {
      for (int i = 0; i < n; ++i) s[i] = 16384;  // 0.5
    });
    const int shot = 300;
    float* f = e.soundBuffer(shot);
    for (int i = 0; i < 2 * shot; ++i) f[i] = 0.25f + 1e-4f;  // not 16-bit: kept as float
    name("shot");
    e.addSound(true);
    EXPECT_TRUE(e.start());
    EXPECT_FALSE(e.start());
  }

  template <typename Fill>
  void add(const char* n, bool oneShot, Fill fill) {
    const int frames = 1000;
    fill(e.soundBuffer16(frames), 2 * frames);
    name(n);
    e.addSound(oneShot);
  }

  void name(const char* n) {
    std::memcpy(e.nameBuffer(static_cast<int>(std::strlen(n))), n, std::strlen(n));
  }

  // A batch of one command, stamped with context frame `frame`.
  bool push(double frame, Command c) {
    Command batch[2] = {};
    batch[0].kind = CommandKind::kBatch;
    batch[0].repeats = 1;
    batch[0].frame = static_cast<std::int64_t>(frame);
    batch[1] = c;
    std::memcpy(e.commandBuffer(2), batch, sizeof batch);
    return e.push(2) == WorkletEngine::Push::kDone;
  }

  Command start(int slot, int sound, float gain) {
    Command c{};
    c.kind = CommandKind::kStart;
    c.slot = static_cast<std::uint16_t>(slot);
    c.voice = ++serial << 9 | static_cast<std::uint32_t>(slot);
    c.sound = sound;
    c.repeats = 9999;
    c.left = c.right = gain;
    return c;
  }

  // Renders quanta from context frame `from` on, `count` of them; the left channel.
  std::vector<float> render(double from, int count) {
    std::vector<float> left;
    for (int q = 0; q < count; ++q) {
      const float* out = e.render(from + q * kQuantum, kQuantum);
      left.insert(left.end(), out, out + kQuantum);
    }
    return left;
  }
};

int firstSounding(const std::vector<float>& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != 0.0f) return static_cast<int>(i);
  return -1;
}

TEST(WebWorklet, BatchesOnTheContextsClockLandOnTheirFrame) {
  Worklet w;
  const double origin = 48000;  // the node started a second into the context's life
  const Command loop = w.start(0, 0, 1.0f);
  EXPECT_FALSE(w.push(origin + 300, loop)) << "no batch before the first quantum fixes the clocks";
  std::vector<float> out = w.render(origin, 1);
  ASSERT_TRUE(w.push(origin + 300, loop));
  const std::vector<float> more = w.render(origin + kQuantum, 4);
  out.insert(out.end(), more.begin(), more.end());
  EXPECT_EQ(firstSounding(out), 300 + kDelay);
  EXPECT_EQ(out[300 + kDelay], 0.5f) << "the 16-bit loop as the page's bank plays it";
  EXPECT_EQ(w.e.onsets(), 1u);
  EXPECT_EQ(w.e.lastOnsetFrame(), origin + 300 + kDelay) << "as the sample leaves";
  EXPECT_EQ(w.e.renderedFrames(), 5 * kQuantum);
  EXPECT_EQ(w.e.lateBatches(), 0u);
  // A batch for a frame already rendered plays on the next quantum's first.
  const Command shot = w.start(256, 1, 1.0f);
  ASSERT_TRUE(w.push(origin, shot));
  const std::vector<float> late = w.render(origin + 5 * kQuantum, 2);
  EXPECT_EQ(late[kDelay - 1], 0.5f);
  EXPECT_FLOAT_EQ(late[kDelay], 0.5f + 0.25f + 1e-4f) << "the float one-shot, at once";
  EXPECT_EQ(w.e.lateBatches(), 1u);
}

// Another pack handed over while the loop plays: its sounds come in beside the engine, then
// its bank is registered under a free index and comes in on the swap's frame with the loop
// going on at its place (a ramp from one bank's sound to the other's); the index is busy
// until the engine lets the old bank go; a bank is refused on an index in use, without its
// sounds, or before the engine runs, and no sound goes into a bank the engine reads.
TEST(WebWorklet, AnotherBankComesInOnTheSwapsFrameAndTheOldOneGoes) {
  WorkletEngine fresh;
  EXPECT_FALSE(fresh.beginIncoming()) << "no bank coming in before the engine runs";
  EXPECT_EQ(fresh.banksFree(), 0u);
  Worklet w;
  w.render(0, 1);
  EXPECT_EQ(w.e.banksFree(), 0b1110u);
  ASSERT_TRUE(w.push(kQuantum, w.start(0, 0, 1.0f)));
  w.render(kQuantum, 2);
  w.add("loop", false, [](std::int16_t* s, int n) {
    for (int i = 0; i < n; ++i) s[i] = 0;  // not begun: dropped, bank 0 plays on as it was
  });
  EXPECT_FALSE(w.e.prepareBank(2)) << "no sounds come in";
  ASSERT_TRUE(w.e.beginIncoming());
  w.add("loop", false, [](std::int16_t* s, int n) {
    for (int i = 0; i < n; ++i) s[i] = 8192;  // 0.25
  });
  w.add("shot", true, [](std::int16_t* s, int n) {
    for (int i = 0; i < n; ++i) s[i] = 0;
  });
  int count = 0;
  float peak = 0;
  w.e.takeMeters(&count, &peak);  // a report while it comes in leaves it be
  EXPECT_FALSE(w.e.prepareBank(0)) << "the bank playing";
  EXPECT_FALSE(w.e.prepareBank(audio::AudioEngine::kBankSlots));
  ASSERT_TRUE(w.e.prepareBank(2));
  EXPECT_FALSE(w.e.prepareBank(3)) << "once moved, nothing comes in";
  EXPECT_EQ(w.e.banksPrepared(), 1u);
  EXPECT_EQ(w.e.banksFree(), 0u) << "no index is free until the swap is applied";
  const double at = 3 * kQuantum + 40;
  Command swap{};
  swap.kind = CommandKind::kSwapBank;
  swap.sound = 2;
  ASSERT_TRUE(w.push(at, swap));
  const std::vector<float> out = w.render(3 * kQuantum, 4);
  EXPECT_EQ(w.e.swaps(), 1u);
  EXPECT_EQ(w.e.swapFrame(), 3 * kQuantum) << "the quantum that applied it";
  const int f = 40 + kDelay;  // the swap's frame as it leaves
  EXPECT_EQ(out[static_cast<std::size_t>(f - 1)], 0.5f) << "the first bank up to the swap";
  for (int i = 0; i < audio::AudioEngine::kRampFrames; ++i) {
    const float t = static_cast<float>(i + 1) / audio::AudioEngine::kRampFrames;
    ASSERT_NEAR(out[static_cast<std::size_t>(f + i)], (1 - t) * 0.5f + t * 0.25f, 1e-6f) << i;
  }
  EXPECT_EQ(out.back(), 0.25f) << "then the new bank's loop alone";
  // Once the fade is over bank 0 is let go (and freed at the next report); 2 plays.
  w.e.takeMeters(&count, &peak);
  EXPECT_EQ(w.e.banksFree(), 0b1011u);
  ASSERT_TRUE(w.e.beginIncoming());
  w.add("loop", false, [](std::int16_t* s, int n) {
    for (int i = 0; i < n; ++i) s[i] = 4096;
  });
  EXPECT_FALSE(w.e.prepareBank(2)) << "the bank playing now";
  EXPECT_TRUE(w.e.prepareBank(0));
}

TEST(WebWorklet, RefusesWhatIsNotWholeBatches) {
  Worklet w;
  w.render(0, 1);
  Command c = w.start(0, 0, 1.0f);
  std::memcpy(w.e.commandBuffer(1), &c, sizeof c);
  EXPECT_EQ(w.e.push(1), WorkletEngine::Push::kRefused) << "a command without its batch header";
  Command header{};
  header.kind = CommandKind::kBatch;
  header.repeats = 2;  // one more command than there is
  Command cut[2] = {header, c};
  std::memcpy(w.e.commandBuffer(2), cut, sizeof cut);
  EXPECT_EQ(w.e.push(2), WorkletEngine::Push::kRefused) << "a batch cut short";
  // The buffer is never grown on the audio thread: counts it cannot hold get none.
  EXPECT_EQ(w.e.commandBuffer(0), nullptr);
  EXPECT_EQ(w.e.commandBuffer(-1), nullptr);
  EXPECT_EQ(w.e.commandBuffer(audio::AudioEngine::kMaxBatch + 1), nullptr);
  EXPECT_NE(w.e.commandBuffer(audio::AudioEngine::kMaxBatch), nullptr);
  EXPECT_EQ(w.e.push(audio::AudioEngine::kMaxBatch + 1), WorkletEngine::Push::kRefused);
  EXPECT_TRUE(w.push(kQuantum, c));
}

TEST(WebWorklet, MetersAreTheLargestPeaksSinceTheLastReportAndOnlyWhatChanged) {
  Worklet w;
  w.render(0, 1);
  const Command loud = w.start(3, 0, 1.0f);
  ASSERT_TRUE(w.push(kQuantum, loud));
  w.render(kQuantum, 2);
  Command quieter = loud;
  quieter.kind = CommandKind::kSet;
  quieter.left = quieter.right = 0.5f;
  ASSERT_TRUE(w.push(3 * kQuantum, quieter));
  w.render(3 * kQuantum, 3);  // the ramp down and the quieter level after it
  int count = 0;
  float peak = 0;
  const MeterEntry* m = w.e.takeMeters(&count, &peak);
  ASSERT_EQ(count, 1) << "only the slot that plays";
  EXPECT_EQ(m[0].slot, 3u);
  EXPECT_EQ(m[0].voice, loud.voice);
  EXPECT_EQ(m[0].peak[0], 0.5f) << "the loudest quantum since the last report";
  EXPECT_EQ(m[0].origin(), kQuantum) << "the context frame its sound began on";
  EXPECT_EQ(peak, 0.5f);
  w.render(6 * kQuantum, 2);
  m = w.e.takeMeters(&count, &peak);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(m[0].peak[0], 0.25f) << "now the quieter level";
  w.render(8 * kQuantum, 2);
  w.e.takeMeters(&count, &peak);
  EXPECT_EQ(count, 0) << "nothing changed since";
  Command stop = loud;
  stop.kind = CommandKind::kStop;
  ASSERT_TRUE(w.push(10 * kQuantum, stop));
  w.render(10 * kQuantum, 3);
  m = w.e.takeMeters(&count, &peak);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(m[0].ended, loud.voice);
  EXPECT_EQ(m[0].voice, 0u);
}

// The context stood still (a hidden page) while the page's clock went on: the page's mapping
// falls back by as much, and the engine skips the frames, so that a batch stamped after it
// lands where it would have, the loop at its phase, and the meters read origins on the
// context's clock as it now stands.
TEST(WebWorklet, FramesTheContextStoodStillForAreSkipped) {
  Worklet w;
  w.render(0, 1);
  const Command loop = w.start(0, 0, 1.0f);
  ASSERT_TRUE(w.push(kQuantum, loop));
  w.render(kQuantum, 2);
  constexpr int kStill = 10 * kQuantum + 17;
  w.e.skip(kStill);
  EXPECT_EQ(w.e.renderedFrames(), 3 * kQuantum + kStill);
  // The context goes on from frame 3 * kQuantum; a batch for the frame the page's clock now
  // has in mind comes stamped kStill frames earlier than before the stand-still.
  Command quieter = loop;
  quieter.kind = CommandKind::kSet;
  quieter.left = quieter.right = 0.5f;
  ASSERT_TRUE(w.push(4 * kQuantum, quieter));
  w.render(3 * kQuantum, 1);
  EXPECT_EQ(w.e.lateBatches(), 0u) << "its engine frame is still ahead";
  w.render(4 * kQuantum, 3);
  int count = 0;
  float peak = 0;
  const MeterEntry* m = w.e.takeMeters(&count, &peak);
  ASSERT_GE(count, 1);
  EXPECT_EQ(m[0].origin(), kQuantum - kStill) << "frame 0 of the loop, on the context's clock";
  EXPECT_EQ(w.e.lateBatches(), 0u);
}

// REC MIX in the page: the worklet's reports read the take's blocks where they lie in the
// tap's ring, a run of them every 3 quanta; across the ring's wrap (12 s, more than the ring
// holds) every run is whole, and the take is the engine's output from its start to its stop,
// frame for frame, nothing lost.
TEST(WebWorklet, ATakesBlocksAreReadInPlaceWholeAndInOrderAcrossTheRingsWrap) {
  Worklet w;
  std::vector<float> out = w.render(0, 1);
  ASSERT_TRUE(w.push(kQuantum, w.start(0, 0, 1.0f)));
  Command rec{};
  rec.kind = CommandKind::kRecordStart;
  rec.voice = 7;
  const int from = 3 * kQuantum + 5;
  ASSERT_TRUE(w.push(from, rec));
  const int quanta = 12 * 48000 / kQuantum;
  const int to = (quanta - 20) * kQuantum + 77;
  std::vector<float> taken;
  const audio::TapBlock* previous = nullptr;
  bool wrapped = false, last = false;
  const auto read = [&] {
    const int n = w.e.readyTapBlocks(WorkletEngine::kMaxTapOut);
    const audio::TapBlock* b = w.e.tapBlocks();
    if (n == 0) return;
    wrapped = wrapped || (previous != nullptr && b < previous);
    previous = b;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(b[i].take, 7u);
      EXPECT_EQ(b[i].lostBefore, 0u);
      EXPECT_EQ(b[i].first, from + static_cast<std::int64_t>(taken.size()));
      for (std::uint32_t f = 0; f < b[i].frames; ++f) taken.push_back(b[i].samples[2 * f]);
      last = last || b[i].last != 0;
    }
    w.e.releaseTapBlocks(n);
  };
  for (int q = 1; q < quanta; ++q) {
    // The level changes every 50 quanta, so that the take's samples tell where they are from.
    if (q % 50 == 0) {
      Command level = w.start(0, 0, 1.0f);
      level.kind = CommandKind::kSet;
      level.voice = 1 << 9;
      level.left = level.right = 0.2f * static_cast<float>(q / 50 % 4 + 1);
      ASSERT_TRUE(w.push(q * kQuantum + 11, level));
    }
    if (q == to / kQuantum) {
      Command stop{};
      stop.kind = CommandKind::kRecordStop;
      ASSERT_TRUE(w.push(to, stop));
    }
    const std::vector<float> more = w.render(q * kQuantum, 1);
    out.insert(out.end(), more.begin(), more.end());
    if (q % 3 == 0) read();
  }
  read();
  EXPECT_TRUE(wrapped) << "the ring went round";
  EXPECT_TRUE(last) << "the take's last block came";
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(to - from));
  // Output frame f is rendered at index f + the look-ahead.
  const std::vector<float> heard(out.begin() + from + kDelay, out.begin() + to + kDelay);
  EXPECT_TRUE(taken == heard);
}

}  // namespace
}  // namespace orv::audio
