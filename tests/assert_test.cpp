// ORV_ASSERT on the preconditions that matter: each breach stops the process naming the
// condition, in the builds the tests run in.
#include "base/assert.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_engine.h"
#include "audio/commands.h"
#include "testing/sim_app.h"

namespace orv {
namespace {

using namespace orv::audio;

static_assert(ORV_ASSERTS, "the tests run with the preconditions checked");

TEST(OrvAssertDeathTest, BreachesOfThePreconditionsStopTheProgramNamingThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SoundBank bank;
  bank.add("b1", std::vector<float>(2 * 480, 0.25f), false);
  EXPECT_DEATH(bank.sound(1), "ORV_ASSERT\\(id >= 0 && id < size\\(\\)\\)");
  EXPECT_DEATH(bank.sound(0).at(2 * 480), "ORV_ASSERT\\(i < ");

  // A command for a slot the engine does not have, as a corrupted batch would carry.
  EXPECT_DEATH(
      {
        AudioEngine engine(bank);
        Command batch[2] = {};
        batch[0].kind = CommandKind::kBatch;
        batch[0].repeats = 1;
        batch[1].kind = CommandKind::kSet;
        batch[1].slot = AudioEngine::kSlots;
        engine.ring().pushAll(batch, 2);
        std::vector<float> block(2 * 64);
        engine.render(block.data(), 64);
      },
      "ORV_ASSERT\\(c.slot < kSlots\\)");
  EXPECT_DEATH(
      {
        AudioEngine engine(bank);
        engine.endedVoice(AudioEngine::kSlots);
      },
      "ORV_ASSERT\\(slot >= 0");

  testing::SimAppOptions o;
  o.syntheticPack = true;
  testing::SimApp app(o);
  for (int n : {0, kChannels + 1}) EXPECT_DEATH(app.state().channel(n), "ORV_ASSERT\\(n >= 1");
}

}  // namespace
}  // namespace orv
