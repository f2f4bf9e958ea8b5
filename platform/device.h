// The device and the app's life cycle.
#pragma once

#include <functional>
#include <string>

namespace orv {

class Device {
 public:
  virtual ~Device() = default;
  // No idle dimming or sleep while `awake` is true.
  virtual void keepAwake(bool awake) = 0;
  // Deactivation: the app went to the background (not a mere focus change).
  virtual void addDeactivateListener(const std::string& key, std::function<void()> handler) = 0;
  virtual void removeDeactivateListener(const std::string& key) = 0;
  // Ends the app's loop with this exit code; nothing after the current handler runs.
  virtual void exit(int code) = 0;
};

}  // namespace orv
