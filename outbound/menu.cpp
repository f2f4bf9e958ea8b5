#include "outbound/menu.h"

#include <array>
#include <string>

#include "platform/screen.h"

namespace orv {

namespace {

constexpr const char* kPlayStoreBaseUri = "market://details?id=";
constexpr const char* kPlayReview = "&reviewId=0";
constexpr const char* kPublisherSearch = "market://search?q=pub:";
constexpr const char* kStoreScheme = "market";
// The store's web search, on the web details page's host, for a publisher's apps.
constexpr const char* kWebStoreSearch = "/store/search";
constexpr const char* kSoundCloudAppId = "com.soundcloud.android";

constexpr const char* kFacebookShare = "https://www.facebook.com/sharer.php";
constexpr const char* kTwitterShare = "https://twitter.com/share";
constexpr const char* kGoogleShare = "https://plus.google.com/share";
constexpr const char* kFacebookShareText = "New Vantro Orvane for android!";
constexpr const char* kTwitterShareText =
    "New Vantro Orvane in the play store - Mix Vantro beats - Get it now!";
constexpr const char* kTwitterHashtags = "Krelvan,Vantro";

constexpr const char* kBlank = "_blank";

// The five items, in the order the menu shows them.
constexpr std::array<const char*, 5> kMenuItems = {"options_mc", "facebook_mc", "play_mc",
                                                   "moreapps_mc", "soundcloud"};

// Key code that the options menu answers besides the device's menu key.
constexpr int kOptionsKeyCode = 95;

struct MenuLink {
  const char* item;
  const char* key;
  void (*handler)(State&, const Event&);
};
constexpr std::array<MenuLink, 5> kMenuLinks = {{
    {"options_mc", "fl_ExitApplication", fl_ExitApplication},
    {"play_mc", "openRatePage", openRatePage},
    {"facebook_mc", "facebookPage", facebookPage},
    {"moreapps_mc", "moreappsPage", moreappsPage},
    {"soundcloud", "screc", screc},
}};

// The menu button and the menu key share this one toggle; the items only listen while the
// menu is open, so hidden items never react.
void toggleMenu(State& st) {
  if (!st.control("options_mc").visible) {
    for (const char* name : kMenuItems) st.control(name).visible = true;
    for (const MenuLink& link : kMenuLinks) {
      auto handler = link.handler;
      st.control(link.item).addEventListener(EventKind::Click, link.key,
                                             [&st, handler](const Event& e) { handler(st, e); });
    }
    return;
  }
  for (const char* name : kMenuItems) st.control(name).visible = false;
  for (const MenuLink& link : kMenuLinks)
    st.control(link.item).removeEventListener(EventKind::Click, link.key);
}

// An app's page on the store's web site.
std::string webStorePage(const State& st, const std::string& appId) {
  return st.settings.storeWebDetails + "?id=" + percentEncode(appId);
}
std::string webStorePage(const State& st) {
  return webStorePage(st, st.settings.playAppId);
}

// The store's web site: scheme and host of its details page.
std::string webStoreOrigin(const State& st) {
  const std::string& page = st.settings.storeWebDetails;
  const std::size_t host = page.find("://");
  const std::size_t path = host == std::string::npos ? host : page.find('/', host + 3);
  return path == std::string::npos ? page : page.substr(0, path);
}

// A store link: the store app's own address where something here opens it, else the
// store's web page for the same app or search (a desktop or a browser has no store app).
void openStoreLink(State& st, const std::string& storeUri, const std::string& webUri,
                   const std::string& target) {
  st.links.openUri(st.links.canOpen(kStoreScheme) ? storeUri : webUri, target);
}

}  // namespace

std::string percentEncode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void menuu(State& st, const Event& /*event*/) {
  toggleMenu(st);
}

void fl_OptionsMenuHandler(State& st, const Event& event) {
  if (event.keyCode == kOptionsKeyCode || event.keyCode == kMenuKeyCode) toggleMenu(st);
}

void fl_ExitApplication(State& st, const Event& /*event*/) {
  st.device.exit(0);
}

void openRatePage(State& st, const Event& /*event*/) {
  openStoreLink(st, kPlayStoreBaseUri + percentEncode(st.settings.playAppId) + kPlayReview,
                webStorePage(st), "");
}

void facebookPage(State& st, const Event& /*event*/) {
  st.links.openUri(st.settings.facebookPage, "");
}

void moreappsPage(State& st, const Event& /*event*/) {
  openStoreLink(st, kPublisherSearch + percentEncode(st.settings.publisherName),
                webStoreOrigin(st) + kWebStoreSearch +
                    "?q=" + percentEncode("pub:" + st.settings.publisherName) + "&c=apps",
                "");
}

// The SoundCloud app's page in the store where a store app opens it (a phone), else
// SoundCloud's own web site (a browser or a desktop, where the store's page would only offer
// the app).
void screc(State& st, const Event& /*event*/) {
  openStoreLink(st,
                st.settings.storeWebDetails + "?id=" + percentEncode(kSoundCloudAppId) + "&hl=en",
                st.settings.soundCloudPage, "");
}

void openSiblingApp(State& st, const Event& /*event*/) {
  openStoreLink(st, kPlayStoreBaseUri + percentEncode(st.settings.siblingAppId),
                webStorePage(st, st.settings.siblingAppId), kBlank);
}

void setupShareBox(State& st) {
  st.control("sharebox").visible = false;
  st.control("closeme").visible = false;
  st.bool1 = true;
  st.control("closeme").addEventListener(EventKind::Click, "fl_MouseClickHandler99",
                                         [&st](const Event& e) { fl_MouseClickHandler99(st, e); });
  st.control("sharey").addEventListener(EventKind::Click, "fl_MouseClickHandler990",
                                        [&st](const Event& e) { fl_MouseClickHandler990(st, e); });
  // The share buttons' own clip, inside the box, connects its buttons as it shows with it.
  st.control("facebookshare").addEventListener(EventKind::Click, "fl33", [&st](const Event& e) {
    fl33(st, e);
  });
  st.control("twittershare").addEventListener(EventKind::Click, "fl34", [&st](const Event& e) {
    fl34(st, e);
  });
  st.control("googleshare").addEventListener(EventKind::Click, "fl36", [&st](const Event& e) {
    fl36(st, e);
  });
}

void fl_MouseClickHandler990(State& st, const Event& /*event*/) {
  const bool wasClosed = st.bool1;
  st.bool1 = !wasClosed;
  st.control("sharebox").visible = wasClosed;
  st.control("closeme").visible = wasClosed;
}

void fl_MouseClickHandler99(State& st, const Event& /*event*/) {
  st.control("sharebox").visible = false;
  st.control("closeme").visible = false;
  st.bool1 = true;
}

void fl33(State& st, const Event& /*event*/) {
  // A GET request whose two variables become the query.
  st.links.openUri(std::string(kFacebookShare) + "?u=" + percentEncode(webStorePage(st)) +
                       "&t=" + percentEncode(kFacebookShareText),
                   kBlank);
}

void fl34(State& st, const Event& /*event*/) {
  st.links.openUri(std::string(kTwitterShare) + "?url=" + percentEncode(webStorePage(st)) +
                       "&text=" + percentEncode(kTwitterShareText) +
                       "&hashtags=" + percentEncode(kTwitterHashtags),
                   kBlank);
}

void fl36(State& st, const Event& /*event*/) {
  st.links.openUri(std::string(kGoogleShare) + "?url=" + percentEncode(webStorePage(st)), kBlank);
}

}  // namespace orv
