#include "outbound/build_settings.h"

#include "orv_settings.h"

namespace orv {

Settings buildSettings() {
  Settings s;
  s.interstitialUnitId = build::kInterstitialUnit;
  s.bannerUnitId = build::kBannerUnit;
  s.playAppId = build::kPlayAppId;
  s.facebookPage = build::kFacebookPage;
  s.publisherName = build::kPublisherName;
  s.siblingAppId = build::kSiblingAppId;
  s.storeWebDetails = build::kStoreWebDetails;
  s.soundCloudPage = build::kSoundCloudPage;
  return s;
}

}  // namespace orv
