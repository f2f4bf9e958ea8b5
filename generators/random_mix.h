// The random mix: a clear, then mixnum random picks switched on.
#pragma once

#include "engine/state.h"

namespace orv {

void mixup(State& st, const Event& event);

}  // namespace orv
