// The worklet module's one engine (worklet_exports.cpp), which its exports drive, and the
// test module's checks with them.
#pragma once

#include "audio/worklet_engine.h"

namespace orv::web {

audio::WorkletEngine& moduleEngine();

}  // namespace orv::web
