// The app: its one state object, and the start-up sequence that creates everything once and
// connects every control, key event, timer and the frame callback to its operation.
#pragma once

#include <memory>

#include "engine/state.h"

namespace orv {

class OrvaneApp {
 public:
  // The layout must already be in the platform's control tree.
  OrvaneApp(Platform& platform, Settings settings);
  // Runs the start-up sequence once. Throws std::runtime_error naming a control the layout
  // lacks or a sound the pack lacks.
  void start();
  State& state() { return state_; }

 private:
  State state_;
};

}  // namespace orv
