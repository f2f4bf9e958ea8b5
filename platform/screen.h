// The screen as the core sees it: the control tree plus the few services that only the
// backend can give (touch mode, soft keyboard, keyboard focus).
#pragma once

#include "platform/controls.h"

namespace orv {

// Key code of the device's menu key (the Android menu key, a PC keyboard's context-menu key).
inline constexpr int kMenuKeyCode = 16777234;

class Screen {
 public:
  virtual ~Screen() = default;
  virtual ControlTree& controls() = 0;
  // Every finger produces its own touch events.
  virtual void setTouchPointsMode() = 0;
  // Raises the soft keyboard for a text field.
  virtual void raiseSoftKeyboard(Control& field) = 0;
  // Clears the keyboard focus, which lowers the soft keyboard.
  virtual void clearFocus() = 0;
};

}  // namespace orv
