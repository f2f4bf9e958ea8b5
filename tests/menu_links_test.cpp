// The options menu, exits, outbound links and share box on the simulated app: the menu
// toggled by key and button, handlers present only while it is open, every URI handed to
// the system exactly, percent-encoding, the share box, and the exits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "outbound/build_settings.h"
#include "outbound/menu.h"
#include "platform/screen.h"
#include "testing/sim_app.h"
#include "tests/loop_test_support.h"

namespace orv {
namespace {

using namespace orv::testing;

std::unique_ptr<SimApp> openAppWith(const Settings& settings) {
  SimAppOptions o;
  o.capture = false;
  o.settings = settings;
  return test::openApp(o);
}

constexpr const char* kItems[] = {"options_mc", "facebook_mc", "play_mc", "moreapps_mc",
                                  "soundcloud"};

// Open: all five items shown, each with its one click handler; closed: all hidden, none.
::testing::AssertionResult menuIs(SimApp& app, bool open) {
  for (const char* name : kItems) {
    Control& item = app.state().control(name);
    if (item.visible != open)
      return ::testing::AssertionFailure() << name << (open ? " hidden" : " shown");
    if (item.listenerCount(EventKind::Click) != (open ? 1u : 0u))
      return ::testing::AssertionFailure()
             << name << " has " << item.listenerCount(EventKind::Click) << " click handlers";
  }
  return ::testing::AssertionSuccess();
}

// The menu key twice opens and closes the menu; showmenu then opens it; key code 95 closes
// it: button and keys share one state.
TEST(Menu, KeysAndButtonShareOneToggle) {
  auto app = openAppWith(test::exampleSettings());
  EXPECT_TRUE(menuIs(*app, false));
  app->sim().keyUp(kMenuKeyCode, 0);
  EXPECT_TRUE(menuIs(*app, true));
  app->sim().keyUp(kMenuKeyCode, 0);
  EXPECT_TRUE(menuIs(*app, false));
  app->sim().click("showmenu");
  EXPECT_TRUE(menuIs(*app, true));
  app->sim().keyUp(95, '_');
  EXPECT_TRUE(menuIs(*app, false));
  app->sim().click("showmenu");
  app->sim().click("showmenu");
  EXPECT_TRUE(menuIs(*app, false));
}

// Other key-ups, and key-downs of the menu keys, leave the menu as it is, open or closed.
TEST(Menu, OtherKeysLeaveTheMenuAlone) {
  auto app = openAppWith(test::exampleSettings());
  for (const bool open : {false, true}) {
    if (open) app->sim().click("showmenu");
    for (const int code :
         {0, 13, 16, 32, 65, 80, 94, 96, 191, kMenuKeyCode - 1, kMenuKeyCode + 1}) {
      app->sim().keyUp(code, 0);
      EXPECT_TRUE(menuIs(*app, open)) << "key-up " << code;
    }
    for (const int code : {95, kMenuKeyCode}) {
      app->sim().keyDown(code, 0);
      EXPECT_TRUE(menuIs(*app, open)) << "key-down " << code;
    }
  }
}

// Clicks where the closed menu's items are reach no item.
TEST(Menu, ClosedMenuItemsNeverReact) {
  auto app = openAppWith(test::exampleSettings());
  for (const char* name : kItems) app->sim().click(name);
  EXPECT_TRUE(app->sim().links().opened.empty());
  EXPECT_FALSE(app->sim().exited());
}

// The menu's exit item and the exit button both end the app at once with code 0; nothing
// due afterwards runs.
TEST(Menu, BothExitsEndTheAppWithCodeZero) {
  for (const bool fromMenu : {true, false}) {
    SCOPED_TRACE(fromMenu ? "options_mc" : "exiter");
    auto app = openAppWith(test::exampleSettings());
    if (fromMenu) app->sim().click("showmenu");
    app->sim().click(fromMenu ? "options_mc" : "exiter");
    ASSERT_TRUE(app->sim().device().exitCode.has_value());
    EXPECT_EQ(*app->sim().device().exitCode, 0);
    app->runUntil(20000);
    EXPECT_EQ(app->sim().device().deactivateListenerCount(), 0u) << "the 12 s step never ran";
  }
}

// Every link the app hands to the system, clicked on the screen, with its window target: on
// a device with the store's app, and on one without (a desktop, a browser), where each store
// link opens the store's web page for the same app or search instead.
TEST(Links, EveryOutboundUriExactly) {
  struct Case {
    const char* control;
    const char* uri;
    const char* webUri;  // where nothing opens market: links; null: the same as `uri`
    const char* target;
  };
  const std::string web =
      "https%3A%2F%2Fplay.google.com%2Fstore%2Fapps%2Fdetails%3Fid%3D"
      "com.example.mixer";
  const std::string fb = "https://www.facebook.com/sharer.php?u=" + web +
                         "&t=New%20Vantro%20Orvane%20for%20android%21";
  const std::string tw = "https://twitter.com/share?url=" + web +
                         "&text=New%20Vantro%20Orvane%20in%20the%20play%20store%20-%20Mix%20Vantro"
                         "%20beats%20-%20Get%20it%20now%21&hashtags=Krelvan%2CVantro";
  const std::string gp = "https://plus.google.com/share?url=" + web;
  const char* sibling = "https://play.google.com/store/apps/details?id=com.example.sibling";
  const std::vector<Case> cases = {
      {"play_mc", "market://details?id=com.example.mixer&reviewId=0",
       "https://play.google.com/store/apps/details?id=com.example.mixer", ""},
      {"facebook_mc", "https://www.facebook.com/example", nullptr, ""},
      {"moreapps_mc", "market://search?q=pub:Example",
       "https://play.google.com/store/search?q=pub%3AExample&c=apps", ""},
      {"soundcloud", "https://play.google.com/store/apps/details?id=com.soundcloud.android&hl=en",
       "https://soundcloud.example", ""},
      {"siblingapp", "market://details?id=com.example.sibling", sibling, "_blank"},
      {"promobutton", "market://details?id=com.example.sibling", sibling, "_blank"},
      {"facebookshare", fb.c_str(), nullptr, "_blank"},
      {"twittershare", tw.c_str(), nullptr, "_blank"},
      {"googleshare", gp.c_str(), nullptr, "_blank"},
  };
  for (const bool storeApp : {true, false}) {
    SCOPED_TRACE(storeApp ? "with the store's app" : "without the store's app");
    auto app = openAppWith(test::exampleSettings());
    if (!storeApp) app->sim().links().unhandledSchemes = {"market"};
    app->sim().click("showmenu");
    app->sim().click("sharey");
    const auto& opened = app->sim().links().opened;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.control);
      const std::size_t before = opened.size();
      app->sim().click(c.control);
      ASSERT_EQ(opened.size(), before + 1) << "one link per click";
      EXPECT_EQ(opened.back().uri, storeApp || !c.webUri ? c.uri : c.webUri);
      EXPECT_EQ(opened.back().target, c.target);
    }
    EXPECT_FALSE(app->sim().exited());
  }
}

// The build's own settings reach the links: every one filled in, none with a space.
TEST(Links, BuildSettingsAreAllFilledIn) {
  const Settings s = buildSettings();
  for (const std::string* v :
       {&s.interstitialUnitId, &s.bannerUnitId, &s.playAppId, &s.facebookPage, &s.publisherName,
        &s.siblingAppId, &s.storeWebDetails, &s.soundCloudPage}) {
    EXPECT_FALSE(v->empty());
    EXPECT_EQ(v->find(' '), std::string::npos) << *v;
  }
  EXPECT_NE(s.storeWebDetails.find("/store/apps/details"), std::string::npos);
  auto app = openAppWith(s);
  app->sim().click("siblingapp");
  ASSERT_EQ(app->sim().links().opened.size(), 1u);
  EXPECT_EQ(app->sim().links().opened[0].uri, "market://details?id=" + s.siblingAppId);
}

TEST(Links, PercentEncodeKeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"a b", "a%20b"},
      {"https://x.org/p?a=1&b=2#f", "https%3A%2F%2Fx.org%2Fp%3Fa%3D1%26b%3D2%23f"},
      {"+,!*'()", "%2B%2C%21%2A%27%28%29"},
      {"%", "%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x1F\x7F", 3), "%00%1F%7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEncode(c.in), c.out) << c.in;
}

// The share box: closed at start; sharey opens and closes it; closeme closes it, also when
// it is closed already; sharey opens it again after closeme.
TEST(ShareBox, TogglesAndCloses) {
  auto app = openAppWith(test::exampleSettings());
  State& st = app->state();
  auto isOpen = [&](bool open) {
    return st.bool1 == !open && st.control("sharebox").visible == open &&
           st.control("closeme").visible == open;
  };
  EXPECT_TRUE(isOpen(false));
  app->sim().click("sharey");
  EXPECT_TRUE(isOpen(true));
  app->sim().click("sharey");
  EXPECT_TRUE(isOpen(false));
  // closeme is hidden with the box, so this one comes from the button's own handler.
  test::inEvent(*app, [&] { fl_MouseClickHandler99(st, Event{}); });
  EXPECT_TRUE(isOpen(false));
  app->sim().click("sharey");
  EXPECT_TRUE(isOpen(true));
  app->sim().click("closeme");
  EXPECT_TRUE(isOpen(false));
  app->sim().click("sharey");
  EXPECT_TRUE(isOpen(true));
  // A closed box's share buttons are hidden with it and take no clicks.
  app->sim().click("closeme");
  app->sim().click("facebookshare");
  EXPECT_TRUE(app->sim().links().opened.empty());
}

// A link opened after the twelve-second step: the other app coming to the front
// deactivates this one, which then ends with code 0. Before that step it carries on.
TEST(Links, LinkThenDeactivationEndsTheAppAfterTwelveSeconds) {
  for (const double at : {6000.0, 13000.0}) {
    SCOPED_TRACE(at);
    auto app = openAppWith(test::exampleSettings());
    app->runUntil(at);
    app->sim().click("siblingapp");
    app->sim().deactivate();
    EXPECT_EQ(app->sim().exited(), at > 12000);
  }
}

}  // namespace
}  // namespace orv
