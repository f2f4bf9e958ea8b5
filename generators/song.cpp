#include "generators/song.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/bank.h"

namespace orv {

namespace {

// The channels a song can start from, addressed by an index 1..7.
constexpr std::array<int, 7> kSeeds = {2, 3, 5, 10, 13, 20, 21};

// The generator's switch-on: the channel on, its hold started (a running hold is not
// extended), and the hold's switch-off attached. The switch-off has one key per channel, so
// however often a channel is picked its hold timer carries a single listener.
void generatorSwitchOn(State& st, int n) {
  switchChannelOn(st, n);
  Timer& hold = *st.channel(n).fl_CountDownTimerInstance;
  hold.start();
  hold.addTickListener("fl_CountDownTimerHandler" + std::to_string(n),
                       [&st, n] { fl_CountDownTimerHandler(st, n); });
}

}  // namespace

void gensong(State& st, const Event& /*event*/) {
  // The resync has run just before, as the first handler of the same touch.
  const SoundId voicetag = st.audio.makeSound("voicetag");
  if (voicetag >= 0) st.audio.play(voicetag, 0, 0);  // played once, its voice not kept
  st.studderControl->visible = true;
  st.control("stopgen").visible = true;
  st.control("songgen").visible = false;
  st.fl_CountDownTimerInstance->start();
  st.randomnumber = std::floor(st.time.random() * 7 + 1);
  const int k = std::clamp(static_cast<int>(st.randomnumber), 1, 7);
  generatorSwitchOn(st, kSeeds[static_cast<std::size_t>(k - 1)]);
}

void fl_CountDownTimerHandler(State& st) {
  st.randomnumber = std::floor(st.time.random() * kChannels) + 1;
  generatorSwitchOn(st, std::clamp(static_cast<int>(st.randomnumber), 1, kChannels));
}

void fl_CountDownTimerHandler(State& st, int n) {
  switchChannelOff(st, n);
}

}  // namespace orv
