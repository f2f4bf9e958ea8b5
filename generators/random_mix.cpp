#include "generators/random_mix.h"

#include <algorithm>
#include <cmath>

#include "engine/bank.h"
#include "engine/stop.h"

namespace orv {

void mixup(State& st, const Event& /*event*/) {
  stoppa(st);
  st.studderControl->visible = true;
  // Picks with replacement: a channel drawn twice is only switched on again.
  for (int i = 0; i < st.mixnum; ++i) {
    st.randomnumber2 = std::floor(st.time.random() * kChannels) + 1;
    switchChannelOn(st, std::clamp(static_cast<int>(st.randomnumber2), 1, kChannels));
  }
}

}  // namespace orv
