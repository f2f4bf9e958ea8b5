// The settings supplied with the build, as the app state takes them.
#pragma once

#include "engine/state.h"

namespace orv {

// Ad units, store ids, page addresses and publisher name from the build's configuration.
Settings buildSettings();

}  // namespace orv
