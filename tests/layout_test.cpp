#include "app/layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

namespace orv {
namespace {

std::string num(const char* base, int n) {
  return base + std::to_string(n);
}
std::string slider(const char* base, int n) {
  return n == 1 ? base : num(base, n);
}

struct StageSize {
  double width, height;
};

// Every case of the layout holds on every stage: a 16:10 screen, a phone held in landscape
// (844 x 390 CSS px), the widest, 21:9, and the taller ones of a 1180 x 820 tablet and of a
// 4:3 one.
class LayoutTest : public ::testing::TestWithParam<StageSize> {
 protected:
  LayoutTest() : width(GetParam().width), height(GetParam().height), tree(width, height) {
    buildLayout(tree, manifest, width);
  }
  int orderOf(const std::string& name) {
    const auto& all = tree.all();
    return static_cast<int>(std::find(all.begin(), all.end(), &tree.find(name)) - all.begin());
  }
  // What the screen looks like once the intro sequence and the mixer cover are gone.
  void openScreen() {
    for (const char* n : {"intro", "logohead", "covers", "vcontrol"}) tree.find(n).visible = false;
  }
  double width, height;
  LoopManifest manifest;
  ControlTree tree;
};

INSTANTIATE_TEST_SUITE_P(Stages, LayoutTest,
                         ::testing::Values(StageSize{kStageWidth, kStageHeight},
                                           StageSize{stageWidthFor(844.0 / 390.0), kStageHeight},
                                           StageSize{kMaxStageWidth, kStageHeight},
                                           StageSize{kStageWidth, stageHeightFor(1180.0 / 820.0)},
                                           StageSize{kStageWidth, kMaxStageHeight}),
                         [](const ::testing::TestParamInfo<StageSize>& stage) {
                           return std::to_string(std::lround(stage.param.width)) + "x" +
                                  std::to_string(std::lround(stage.param.height));
                         });

TEST_P(LayoutTest, EveryNamedControlIsPlacedVisibleOnTheStage) {
  std::vector<std::string> names = {
      "studderControl", "studderHold",   "syncer",       "stopper",     "randommix",  "songgen",
      "stopgen",        "showkeys",      "keyss",        "rec",         "playarray",  "reset",
      "show",           "hide",          "showmenu",     "options_mc",  "play_mc",    "facebook_mc",
      "moreapps_mc",    "soundcloud",    "exiter",       "siblingapp",  "promo",      "promobutton",
      "vcontrol",       "covers",        "logohead",     "intro",       "sharepanel", "sharey",
      "sharebox",       "facebookshare", "twittershare", "googleshare", "closeme"};
  for (int k = 2; k <= 8; ++k) names.push_back(num("num", k));
  for (int n = 1; n <= 30; ++n) {
    for (const char* b : {"happer", "g", "gg", "capper", "dapper", "blinker", "blinkerstop"})
      names.push_back(num(b, n));
    for (const char* b : {"volume_mc", "volumegroove_mc", "balance_mc", "balancegroove_mc"})
      names.push_back(slider(b, n));
  }
  std::set<std::string> unique(names.begin(), names.end());
  ASSERT_EQ(unique.size(), names.size());
  for (const auto& name : names) {
    Control* c = tree.tryFind(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_TRUE(c->visible) << name;
    EXPECT_GE(c->stageX(), 0) << name;
    EXPECT_GE(c->stageY(), 0) << name;
    EXPECT_LE(c->stageX() + c->width, width) << name;
    EXPECT_LE(c->stageY() + c->height, height) << name;
  }
  // Channel 1's slider parts carry no digit, and the text field is made by the start-up.
  for (const char* n : {"volume_mc1", "volumegroove_mc1", "balance_mc1", "balancegroove_mc1", "tf"})
    EXPECT_EQ(tree.tryFind(n), nullptr) << n;
}

TEST_P(LayoutTest, SliderGeometryMatchesTheMixingFormulas) {
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(n);
    Control& vg = tree.find(slider("volumegroove_mc", n));
    Control& vk = tree.find(slider("volume_mc", n));
    Control& bg = tree.find(slider("balancegroove_mc", n));
    Control& bk = tree.find(slider("balance_mc", n));
    for (Control* c : {&vg, &vk, &bg, &bk}) EXPECT_EQ(c->parent(), &tree.stage());
    EXPECT_DOUBLE_EQ(vg.height, 38.75);
    // The lower row at the stage's foot, as far above it as on a 16:10 stage.
    EXPECT_DOUBLE_EQ(vg.y, n <= 15 ? 11.1 : 742.1 + (height - kStageHeight));
    EXPECT_DOUBLE_EQ(bg.width, 21);
    // At launch: volume 1 (knob at the groove's top) and pan 0 (knob centred).
    EXPECT_DOUBLE_EQ(vk.x, vg.x);
    EXPECT_DOUBLE_EQ(vk.y, vg.y);
    EXPECT_DOUBLE_EQ(1 - (vk.y - vg.y) / 38.75, 1.0);
    EXPECT_DOUBLE_EQ(bk.x, bg.x + 10.5);
    EXPECT_DOUBLE_EQ(bk.y, bg.y);
    EXPECT_DOUBLE_EQ((bk.x - bg.x) / 10.5 - 1, 0.0);
    EXPECT_EQ(vk.kind(), ControlKind::Knob);
    EXPECT_EQ(vk.channel, n);
  }
}

TEST_P(LayoutTest, KnobsAndPadsTakeTheirOwnTouchesWhereverTheyStand) {
  openScreen();
  tree.find("keyss").mouseEnabled = false;  // as the start-up sets it
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(n);
    Control& vg = tree.find(slider("volumegroove_mc", n));
    Control& vk = tree.find(slider("volume_mc", n));
    Control& bg = tree.find(slider("balancegroove_mc", n));
    Control& bk = tree.find(slider("balance_mc", n));
    // Every position of the drag ranges, including the stutter's low positions.
    for (double y : {vg.y, vg.y + 20.9, vg.y + 37.9, vg.y + 38.75}) {
      vk.y = y;
      EXPECT_EQ(tree.hitTest(vk.x, vk.y), &vk);
      EXPECT_EQ(tree.hitTest(vk.x + vk.width / 2, vk.y + vk.height / 2), &vk);
    }
    for (double x : {bg.x, bg.x + 10.5, bg.x + 21}) {
      bk.x = x;
      EXPECT_EQ(tree.hitTest(bk.x + bk.width / 2, bk.y + bk.height / 2), &bk);
    }
    Control& pad = tree.find(num("happer", n));
    for (const char* light : {"g", "gg"}) tree.find(num(light, n)).visible = true;
    tree.find("keyss").visible = true;
    EXPECT_EQ(tree.hitTest(pad.stageX() + pad.width / 2, pad.stageY() + pad.height / 2), &pad);
    EXPECT_EQ(tree.hitTest(pad.stageX() + 3, pad.stageY() + pad.height - 12), &pad);
    EXPECT_EQ(tree.hitTest(pad.stageX() + pad.width - 10, pad.stageY() + 12), &pad);
  }
}

TEST_P(LayoutTest, IntroCoverAndLogoBlockWhatTheyCover) {
  Control& pad = tree.find("happer5");
  EXPECT_EQ(tree.hitTest(pad.stageX() + 10, pad.stageY() + 10), &tree.find("intro"));
  tree.find("intro").visible = false;
  tree.find("keyss").mouseEnabled = false;  // as the start-up sets it
  EXPECT_EQ(tree.hitTest(pad.stageX() + 10, pad.stageY() + 10), &pad);
  for (int n : {1, 15}) {
    Control& k = tree.find(slider("volume_mc", n));
    EXPECT_EQ(tree.hitTest(k.x + 2, k.y + 2), &tree.find("logohead"));
  }
  for (int n : {16, 30}) {
    Control& k = tree.find(slider("volume_mc", n));
    EXPECT_EQ(tree.hitTest(k.x + 2, k.y + 2), &tree.find("covers"));
  }
  Control& v = tree.find("vcontrol");
  EXPECT_EQ(tree.hitTest(v.x + v.width / 2, v.y + v.height / 2), &v);
}

TEST_P(LayoutTest, StackingOrderPutsOverlaysAboveTheMixer) {
  int mixerTop = 0;
  for (int n = 1; n <= 30; ++n)
    for (const std::string& name :
         {num("happer", n), num("gg", n), num("g", n), slider("volume_mc", n)})
      mixerTop = std::max(mixerTop, orderOf(name));
  for (const char* c : {"syncer", "num8", "showkeys", "exiter", "siblingapp", "playarray"})
    mixerTop = std::max(mixerTop, orderOf(c));
  int menuLow = 1 << 30, menuTop = 0;
  for (const char* m : {"options_mc", "play_mc", "facebook_mc", "moreapps_mc", "soundcloud"}) {
    menuLow = std::min(menuLow, orderOf(m));
    menuTop = std::max(menuTop, orderOf(m));
  }
  EXPECT_LT(mixerTop, orderOf("keyss"));
  EXPECT_LT(orderOf("keyss"), orderOf("studderHold"));
  EXPECT_LT(orderOf("blinkerstop30"), menuLow);
  EXPECT_LT(menuTop, orderOf("covers"));
  EXPECT_LT(orderOf("covers"), orderOf("vcontrol"));
  EXPECT_LT(orderOf("vcontrol"), orderOf("logohead"));
  EXPECT_LT(orderOf("logohead"), orderOf("sharepanel"));
  EXPECT_LT(orderOf("logohead"), orderOf("promo"));
  EXPECT_EQ(orderOf("intro"), static_cast<int>(tree.all().size()) - 1);
}

// The background panels lie under everything and never take a touch: a tap on the bare
// stage between them reaches nothing, one on a pad reaches the pad.
TEST_P(LayoutTest, BackgroundPanelsLieUnderEverythingAndTakeNoTouch) {
  std::vector<std::string> panels = {"backdrop", "stripband1", "stripband2", "leftwell",
                                     "rightwell"};
  for (int n = 1; n <= 30; ++n) panels.push_back(num("guide", n));
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const Control& c = tree.find(panels[i]);
    EXPECT_FALSE(c.mouseEnabled) << panels[i];
    EXPECT_EQ(c.parent(), &tree.stage()) << panels[i];
    EXPECT_LT(orderOf(panels[i]), orderOf("dapper1")) << panels[i];
  }
  openScreen();
  tree.find("keyss").mouseEnabled = false;     // as the start-up sets it
  EXPECT_EQ(tree.hitTest(2, 570), nullptr);    // beside the left panel, below its band
  EXPECT_EQ(tree.hitTest(444, 560), nullptr);  // between the panels
  const Control& pad = tree.find("happer5");
  EXPECT_EQ(tree.hitTest(pad.x + 5, pad.y + 60), &pad);  // over its column's guide
}

TEST_P(LayoutTest, ClipsAndPanelHoldTheirButtons) {
  for (int n = 1; n <= 30; ++n) {
    EXPECT_EQ(tree.find(num("blinker", n)).parent(), &tree.find("studderHold"));
    EXPECT_EQ(tree.find(num("blinkerstop", n)).parent(), &tree.find("studderHold"));
    EXPECT_EQ(tree.find(num("blinker", n)).label, std::to_string(n));
  }
  EXPECT_EQ(tree.find("sharey").parent(), &tree.find("sharepanel"));
  EXPECT_EQ(tree.find("closeme").parent(), &tree.find("sharepanel"));
  EXPECT_EQ(tree.find("sharebox").parent(), &tree.find("sharepanel"));
  for (const char* s : {"facebookshare", "twittershare", "googleshare"})
    EXPECT_EQ(tree.find(s).parent(), &tree.find("sharebox"));
  EXPECT_EQ(tree.find("promobutton").parent(), &tree.find("promo"));
  // A hidden panel hides its buttons from touches.
  openScreen();
  Control& b = tree.find("blinker7");
  const double bx = b.stageX() + 5, by = b.stageY() + 5;
  EXPECT_EQ(tree.hitTest(bx, by), &tree.find("blinkerstop7"));  // stop lies on top of start
  tree.find("studderHold").visible = false;
  EXPECT_NE(tree.hitTest(bx, by), &b);
  EXPECT_NE(tree.hitTest(bx, by), &tree.find("blinkerstop7"));
}

TEST_P(LayoutTest, MixSizeRadiosFormOneGroupWithFourSelected) {
  int selected = 0;
  for (int k = 2; k <= 8; ++k) {
    Control& r = tree.find(num("num", k));
    EXPECT_EQ(r.kind(), ControlKind::Radio);
    EXPECT_EQ(r.group, "mixsize");
    EXPECT_EQ(r.label, std::to_string(k));
    selected += r.selected;
  }
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(tree.find("num4").selected);
  tree.select(tree.find("num7"));
  EXPECT_FALSE(tree.find("num4").selected);
}

// A wider stage spreads the controls across it and leaves everything vertical as it is at
// 1280: every y and height, and every slider part's size (the mixing formulas read them).
TEST_P(LayoutTest, SpreadsAcrossTheWidthKeepingTheVerticalGeometry) {
  ControlTree narrow(kStageWidth, height);
  buildLayout(narrow, manifest);
  ASSERT_EQ(tree.all().size(), narrow.all().size());
  for (std::size_t i = 0; i < tree.all().size(); ++i) {
    const Control& c = *tree.all()[i];
    const Control& n = *narrow.all()[i];
    ASSERT_EQ(c.name(), n.name());
    EXPECT_EQ(c.y, n.y) << c.name();
    EXPECT_EQ(c.height, n.height) << c.name();
    if (c.kind() == ControlKind::Knob || c.kind() == ControlKind::Groove) {
      EXPECT_EQ(c.width, n.width) << c.name();
    }
    EXPECT_GE(c.width, n.width) << c.name();
  }
  // Fifteen even columns from edge to edge: the pads widen with the stage, one gap apart.
  for (int n = 1; n <= 30; ++n) {
    const Control& pad = tree.find(num("happer", n));
    EXPECT_DOUBLE_EQ(pad.width, (width - 20) / 15 - 8) << n;
    if (n % 15 != 1) {
      const Control& left = tree.find(num("happer", n - 1));
      EXPECT_NEAR(pad.x - (left.x + left.width), 8, 1e-9) << n;
    }
    // Its strip stands centred over (or under) it, its stutter buttons on its column.
    const Control& groove = tree.find(slider("volumegroove_mc", n));
    const Control& balance = tree.find(slider("balancegroove_mc", n));
    const double mid = pad.x + pad.width / 2;
    EXPECT_NEAR((groove.x + balance.x + balance.width + 12) / 2, mid, 6) << n;
    EXPECT_EQ(tree.find(num("blinker", n)).x, pad.x);
    EXPECT_EQ(tree.find(num("blinker", n)).width, pad.width);
  }
  const Control& last = tree.find("happer15");
  EXPECT_DOUBLE_EQ(width - (last.x + last.width), tree.find("happer1").x);
  // The band: each button column inside its well, the display between the wells.
  const Control& lw = tree.find("leftwell");
  const Control& rw = tree.find("rightwell");
  for (const char* b : {"syncer", "stopper", "randommix", "songgen", "studderControl", "showkeys",
                        "num2", "num8"}) {
    const Control& c = tree.find(b);
    EXPECT_GE(c.x, lw.x) << b;
    EXPECT_LE(c.x + c.width, lw.x + lw.width) << b;
  }
  for (const char* b : {"show", "showmenu", "siblingapp", "exiter", "sharepanel", "promo"}) {
    const Control& c = tree.find(b);
    EXPECT_GE(c.x, rw.x) << b;
    EXPECT_LE(c.x + c.width, rw.x + rw.width) << b;
  }
  const Control& display = tree.find("display");
  EXPECT_GT(display.x, lw.x + lw.width);
  EXPECT_LT(display.x + display.width, rw.x);
  EXPECT_DOUBLE_EQ(rw.x + rw.width, width - 8);
  EXPECT_DOUBLE_EQ(tree.find("vcontrol").x + tree.find("vcontrol").width / 2, width / 2);
}

// A taller stage (a tablet's) grows the layout down it: what lies across is as on a 16:10
// stage of the same width, every slider part keeps its size and the lower row's strip lies
// lower by what the stage grew, the whole stage is filled, and no two controls that lie apart
// on the 16:10 stage meet on the taller one.
TEST_P(LayoutTest, GrowsDownTheHeightKeepingTheSliderParts) {
  ControlTree flat(width, kStageHeight);
  buildLayout(flat, manifest, width);
  ASSERT_EQ(tree.all().size(), flat.all().size());
  const double extra = height - kStageHeight;
  const auto isSliderPart = [](const Control& c) {
    const std::string& n = c.name();
    return c.kind() == ControlKind::Knob || c.kind() == ControlKind::Groove ||
           n.rfind("dapper", 0) == 0 || n.rfind("capper", 0) == 0;
  };
  for (std::size_t i = 0; i < tree.all().size(); ++i) {
    const Control& c = *tree.all()[i];
    const Control& f = *flat.all()[i];
    ASSERT_EQ(c.name(), f.name());
    EXPECT_EQ(c.x, f.x) << c.name();
    EXPECT_EQ(c.width, f.width) << c.name();
    if (isSliderPart(c)) {
      EXPECT_EQ(c.height, f.height) << c.name();
      EXPECT_DOUBLE_EQ(c.y, f.y + (c.channel > 15 ? extra : 0)) << c.name();
    } else {
      EXPECT_GE(c.height, f.height) << c.name();
    }
  }
  for (const char* n : {"backdrop", "intro"}) EXPECT_EQ(tree.find(n).height, height) << n;
  const Control& covers = tree.find("covers");
  EXPECT_DOUBLE_EQ(covers.y + covers.height, height);
  // Shown together: the screen with the mixer open, and with it the stutter panel.
  const auto rectOf = [](const Control& c) {
    return Rect{c.stageX(), c.stageY(), c.width, c.height};
  };
  const auto meet = [](const Rect& a, const Rect& b) {
    const double eps = 1e-6;
    return a.x + eps < b.x + b.width && b.x + eps < a.x + a.width && a.y + eps < b.y + b.height &&
           b.y + eps < a.y + a.height;
  };
  const auto& all = tree.all();
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      if (meet(rectOf(*flat.all()[i]), rectOf(*flat.all()[j]))) continue;
      EXPECT_FALSE(meet(rectOf(*all[i]), rectOf(*all[j])))
          << all[i]->name() << " and " << all[j]->name() << " meet on a stage " << height
          << " tall";
    }
  }
}

TEST(LayoutHeight, FillsScreensFrom16To10DownTo4To3) {
  EXPECT_EQ(stageHeightFor(16.0 / 10.0), 800);
  EXPECT_EQ(stageHeightFor(844.0 / 390.0), 800);  // wider: stageWidthFor fills it
  EXPECT_EQ(stageHeightFor(1180.0 / 820.0), 889);
  EXPECT_EQ(stageHeightFor(4.0 / 3.0), kMaxStageHeight);
  EXPECT_EQ(stageHeightFor(2048.0 / 1536.0), 960);
  EXPECT_EQ(stageHeightFor(5.0 / 4.0), kMaxStageHeight);  // narrower: bars above and below
  EXPECT_EQ(stageHeightFor(0), 800);
}

TEST(LayoutWidth, FillsScreensFrom16To10UpTo21To9) {
  EXPECT_EQ(stageWidthFor(16.0 / 10.0), 1280);
  EXPECT_EQ(stageWidthFor(2.0), 1600);
  EXPECT_EQ(stageWidthFor(844.0 / 390.0), 1731);
  EXPECT_EQ(stageWidthFor(21.0 / 9.0), kMaxStageWidth);
  EXPECT_EQ(stageWidthFor(3.0), kMaxStageWidth);  // wider: bars at the sides
  EXPECT_EQ(stageWidthFor(4.0 / 3.0), 1280);      // narrower: bars above and below
  EXPECT_EQ(stageWidthFor(0), 1280);
  // On a phone held in landscape, 844 x 390 CSS px: every pad 48 CSS px wide or more.
  const double phone = stageWidthFor(844.0 / 390.0);
  ControlTree tree(phone, kStageHeight);
  buildLayout(tree, LoopManifest{}, phone);
  const double cssPerUnit = 390.0 / kStageHeight;
  for (int n = 1; n <= 30; ++n) EXPECT_GE(tree.find(num("happer", n)).width * cssPerUnit, 48) << n;
}

// Told how small the screen is, the layout narrows the gaps between pads where a pad would be
// narrower than 40 points: on a 640 x 360 phone (pads 38.5 points with the usual gap), not on
// an 844 x 390 one or a desktop's window; every pad still in its column, one gap apart, and
// nothing but the pads, their lights and stutter buttons moves.
TEST(LayoutWidth, OnASmallPhoneThePadsTakeTheGapsToStay40PointsWide) {
  struct Screen {
    int w, h;
    double gap;  // between two pads, in stage units
  };
  for (const Screen& sc : {Screen{640, 360, 0}, Screen{844, 390, 8}, Screen{1280, 800, 8}}) {
    SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h));
    const double width = stageWidthFor(double(sc.w) / sc.h);
    const double points = double(sc.h) / kStageHeight;
    ControlTree plain(width, kStageHeight), told(width, kStageHeight);
    buildLayout(plain, LoopManifest{}, width);
    buildLayout(told, LoopManifest{}, width, points);
    for (int n = 1; n <= 30; ++n) {
      const Control& pad = told.find(num("happer", n));
      EXPECT_GE(pad.width * points, 40 - 1e-9) << n;
      if (n % 15 != 1) {
        const Control& left = told.find(num("happer", n - 1));
        const double gap = pad.x - (left.x + left.width);
        if (sc.gap > 0) {
          EXPECT_NEAR(gap, sc.gap, 1e-9) << n;
        }
        EXPECT_GE(gap, 2 - 1e-9) << n;
        EXPECT_GT(pad.x, left.x + left.width) << "pads never touch";
      }
      EXPECT_EQ(told.find(num("blinker", n)).width, pad.width);
    }
    for (std::size_t i = 0; i < plain.all().size(); ++i) {
      const Control& a = *plain.all()[i];
      const Control& b = *told.all()[i];
      const std::string name = a.name();
      const bool padPart = name.rfind("happer", 0) == 0 || name.rfind("gg", 0) == 0 ||
                           (name.rfind("g", 0) == 0 && name.size() <= 3) ||
                           name.rfind("blinker", 0) == 0 || name.rfind("keycap", 0) == 0;
      if (padPart && sc.gap == 0) continue;
      EXPECT_EQ(a.x, b.x) << name;
      EXPECT_EQ(a.width, b.width) << name;
    }
  }
}

TEST(LayoutManifest, PadsShowTheLoopNamesInTheirFamilyColours) {
  LoopManifest m;
  EXPECT_EQ(m.loops[0].name, "Loop 1");
  EXPECT_EQ(m.loops[29].name, "Loop 30");
  EXPECT_EQ(m.loops[29].family, "drums");
  m.loops[4] = {"Acid Line", "bass"};
  m.loops[20] = {"Vox Chop", "vocal"};
  ControlTree tree(kStageWidth, kStageHeight);
  buildLayout(tree, m);
  EXPECT_EQ(tree.find("happer5").label, "Acid Line");
  EXPECT_EQ(tree.find("happer5").channel, 5);
  EXPECT_EQ(tree.find("happer5").colour, familyColour("bass"));
  EXPECT_EQ(tree.find("happer21").colour, familyColour("vocal"));
  EXPECT_EQ(tree.find("happer1").colour, familyColour("drums"));
  std::set<int> colours;
  for (const char* f : kLoopFamilies) colours.insert(familyColour(f));
  EXPECT_EQ(colours.size(), kLoopFamilies.size());
}

TEST(LayoutManifest, KeyCapsFollowTheKeyboardRows) {
  ControlTree tree(kStageWidth, kStageHeight);
  buildLayout(tree, LoopManifest{});
  const std::string expected = "ASDFGHJKLZXCVBNM,.QWERTYUIO123";
  for (int n = 1; n <= 30; ++n) {
    EXPECT_EQ(channelKeyName(n), expected.substr(static_cast<std::size_t>(n - 1), 1));
    Control& cap = tree.find(num("keycap", n));
    EXPECT_EQ(cap.parent(), &tree.find("keyss"));
    EXPECT_EQ(cap.label, channelKeyName(n));
    EXPECT_FALSE(cap.mouseEnabled);
    // The cap lies on its own pad, in its top corner: above the family's name (which starts
    // 23 units down) and right of the channel number, so both stay readable.
    Control& pad = tree.find(num("happer", n));
    EXPECT_TRUE((Rect{pad.stageX(), pad.stageY(), pad.width, pad.height}.contains(
        cap.stageX() + cap.width / 2, cap.stageY() + cap.height / 2)));
    EXPECT_LE(cap.stageY() + cap.height, pad.stageY() + 23) << n;
    EXPECT_GE(cap.stageX(), pad.stageX() + 36) << n;
    EXPECT_LE(cap.stageX() + cap.width, pad.stageX() + pad.width) << n;
  }
  // The legend names every other key, the replay's keys for loops 28 to 30 too.
  const std::string legend = tree.find("keylegend").label;
  for (const char* key : {"/", ";", "ENTER", "SPACE", "P", "[", "]"})
    EXPECT_NE(legend.find(key), std::string::npos) << key;
}

class ManifestFile : public ::testing::Test {
 protected:
  std::string write(const std::string& body) {
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  static std::string full() {
    std::string s = "# name\tfamily\n";
    for (int n = 1; n <= 30; ++n)
      s += "b" + std::to_string(n) + "\tLoop Name " + std::to_string(n) + "\t" +
           kLoopFamilies[static_cast<std::size_t>(n % 6)] + "\n";
    return s;
  }
  void TearDown() override { std::remove(path.c_str()); }
  // One file per test and process: ctest runs the cases of this fixture side by side.
  std::string path = std::string(ORV_BINARY_DIR) + "/layout_test_manifest_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                     std::to_string(::getpid()) + ".tsv";
};

TEST_F(ManifestFile, ReadsEveryLoop) {
  LoopManifest m;
  std::string error;
  ASSERT_TRUE(loadManifest(write(full() + "\r\n"), m, &error)) << error;
  EXPECT_EQ(m.loops[0].name, "Loop Name 1");
  EXPECT_EQ(m.loops[0].family, "bass");
  EXPECT_EQ(m.loops[29].family, "drums");
}

TEST_F(ManifestFile, RejectsBrokenFilesNamingTheLine) {
  struct Case {
    std::string from, to, message;
  };
  const std::vector<Case> cases = {
      {"b7\tLoop Name 7\tbass\n", "", "no entry for b7"},
      {"b7\tLoop Name 7\tbass", "b7\tLoop Name 7\tpiano", ":8: unknown family \"piano\""},
      {"b7\tLoop Name 7\tbass", "b7\tLoop Name 7", ":8: expected"},
      {"b7\tLoop Name 7", "b31\tLoop Name 7", ":8: \"b31\" is not a loop"},
      {"b7\tLoop Name 7", "x7\tLoop Name 7", ":8: \"x7\" is not a loop"},
      {"b7\tLoop Name 7", "b6\tLoop Name 7", ":8: b6 appears twice"},
      {"b7\tLoop Name 7", "b7\t", ":8: b7 has no display name"},
      {"b7\tLoop Name 7", "b7\tLoop \xC3\x28", ":8: not valid UTF-8 (byte 0xC3 at column 9)"},
      {"b7\tLoop Name 7", "b7\tLoop \xED\xA0\x80", ":8: not valid UTF-8 (byte 0xED"},
      {"# name", "# \xFF", ":1: not valid UTF-8"},
      {"b7\tLoop Name 7", "b7\t" + std::string(33, 'x'), ":8: the name of b7 is 33 characters"},
      {"b7\tLoop Name 7", "b7\tLoop\x1B[31m", ":8: the name of b7 holds a control character"},
      // C1 controls are controls too: NEL, and CSI that some terminals take as ESC [.
      {"b7\tLoop Name 7", "b7\tLoop\xC2\x85", ":8: the name of b7 holds a control character"},
      {"b7\tLoop Name 7",
       "b7\t\xC2\x9B"
       "31m",
       ":8: the name of b7 holds a control character"},
  };
  for (const auto& c : cases) {
    std::string body = full();
    body.replace(body.find(c.from), c.from.size(), c.to);
    LoopManifest m;
    m.loops[0].name = "untouched";
    std::string error;
    EXPECT_FALSE(loadManifest(write(body), m, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(m.loops[0].name, "untouched");
  }
  LoopManifest m;
  std::string error;
  EXPECT_FALSE(loadManifest(path + ".missing", m, &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
  // At the limit: 32 characters of two bytes each, and a character that is U+FFFD itself.
  std::string body = full();
  std::string name;
  for (int i = 0; i < 32; ++i) name += "\xC3\xA9";
  body.replace(body.find("Loop Name 7"), 11, name);
  body.replace(body.find("Loop Name 8"), 11, "Loop \xEF\xBF\xBD");
  ASSERT_TRUE(loadManifest(write(body), m, &error)) << error;
  EXPECT_EQ(m.loops[6].name, name);
  // A byte-order mark before the first line, as some editors save UTF-8, is skipped.
  ASSERT_TRUE(loadManifest(write("\xEF\xBB\xBF" + full()), m, &error)) << error;
  EXPECT_EQ(m.loops[0].name, "Loop Name 1");
}

// LINK, where the build has it, lies clear of every other button, SAVE 2:00 and REC MIX
// among them, at every stage width.
TEST(LayoutLink, LinkCoversNoOtherButton) {
  for (const double width : {kStageWidth, kMaxStageWidth}) {
    ControlTree tree(width, kStageHeight);
    buildLayout(tree, LoopManifest{}, width, 1.0, true);
    const Control& link = tree.find("link");
    for (const Control* c : tree.all()) {
      if (c == &link || c->kind() != ControlKind::Button || c->parent() != nullptr) continue;
      const bool apart =
          c->stageX() >= link.stageX() + link.width || link.stageX() >= c->stageX() + c->width ||
          c->stageY() >= link.stageY() + link.height || link.stageY() >= c->stageY() + c->height;
      EXPECT_TRUE(apart) << c->name() << " at " << width;
    }
  }
}

}  // namespace
}  // namespace orv
