// The advertising service where none is present: not supported, and every operation does
// nothing, so the app runs its intro without advertisements.
#pragma once

#include "platform/advertising.h"

namespace orv {

class NoAds final : public Advertising {
 public:
  bool isSupported() const override { return false; }
  void initialise(const std::string&) override {}
  void loadInterstitial(const std::string&, bool) override {}
  bool isInterstitialReady() const override { return false; }
  void showPendingInterstitial() override {}
  void setBannerUnit(const std::string&) override {}
  void showBanner(BannerSize, HAlign, VAlign) override {}
  void setBannerVisible(bool) override {}
  void addListener(AdEvent, const std::string&, std::function<void()>) override {}
  void removeListener(AdEvent, const std::string&) override {}
  std::size_t listenerCount(AdEvent) const override { return 0; }
};

}  // namespace orv
