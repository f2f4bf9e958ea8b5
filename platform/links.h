// Opening a URI in another app or the browser.
#pragma once

#include <string>

namespace orv {

class Links {
 public:
  virtual ~Links() = default;
  // Hands the URI to the system; `target` is a window target such as "_blank", or empty.
  virtual void openUri(const std::string& uri, const std::string& target) = 0;
};

}  // namespace orv
