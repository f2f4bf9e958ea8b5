// Labels on a small screen: the floor the looks hold every label to where the stage is drawn
// smaller than a point a unit, and a pad's name laid out in two lines at that size, on the
// glyph atlas the build makes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "screen/draw/painter.h"
#include "screen/draw/renderer.h"
#include "screen/looks.h"

namespace orv::screen {
namespace {

// Makes textures and takes draw lists; draws nothing.
class NoRenderer final : public Renderer {
 public:
  TextureId createTexture(int, int, const std::uint32_t*, Filter, std::string*) override {
    return ++made;
  }
  TextureId createTarget(int, int) override { return ++made; }
  void destroyTexture(TextureId) override {}
  bool setBlend(TextureId, Blend) override { return true; }
  void setFilter(TextureId, Filter) override {}
  void updateTexture(TextureId, const PixelRect&, const std::uint32_t*) override {}
  void maxTextureSize(int* w, int* h) const override { *w = *h = 4096; }
  TextureId target() const override { return 0; }
  bool setTarget(TextureId) override { return true; }
  void clear(Rgba8) override {}
  void submit(const DrawList&) override {}
  bool readPixels(const PixelRect&, std::uint32_t*) override { return false; }
  TextureId made = 0;
};

// A stage `stageW` x 800 in a window of `points` with `ratio` pixels a point.
StageView viewOf(double stageW, int pointsW, int pointsH, int ratio) {
  StageView v;
  v.stageW = stageW;
  v.stageH = 800;
  v.windowW = pointsW;
  v.windowH = pointsH;
  v.pixelW = pointsW * ratio;
  v.pixelH = pointsH * ratio;
  return v;
}

class Labels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(std::string(ORV_ASSET_DIR) + "/glyphs.txt");
    ASSERT_TRUE(in) << "no glyphs.txt in " << ORV_ASSET_DIR;
    GlyphAtlas atlas;
    std::string error;
    ASSERT_TRUE(atlas.parse(in, &error)) << error;
    const std::vector<std::uint8_t> coverage(static_cast<std::size_t>(atlas.width()) *
                                             static_cast<std::size_t>(atlas.height()));
    ASSERT_TRUE(painter.setGlyphs(atlas, coverage.data(), atlas.width(), atlas.height(),
                                  atlas.width(), &error))
        << error;
  }
  // A phone held in landscape: 844 x 390 CSS px at 3 pixels each, the stage as wide as it.
  void phone() { painter.setView(viewOf(1731, 844, 390, 3)); }
  NoRenderer renderer;
  Painter painter{renderer};
  Looks looks{painter};
};

TEST_F(Labels, HeldAtElevenPointsOnlyWhereTheStageIsDrawnSmall) {
  painter.setView(viewOf(1280, 1280, 800, 1));  // the desktop's window: the looks' own sizes
  EXPECT_EQ(looks.labelFloor(), 0);
  painter.setView(viewOf(1280, 1920, 1200, 2));  // larger, on a high-density screen
  EXPECT_EQ(looks.labelFloor(), 0);
  painter.setView(viewOf(1280, 800, 500, 1));  // a small window: 0.625 points a unit
  EXPECT_DOUBLE_EQ(looks.labelFloor(), 11 / 0.625);
  phone();
  EXPECT_NEAR(looks.labelFloor(), 11 / (390.0 / 800), 1e-9);
  // Bars at the sides do not change it: the stage's height fills the window.
  painter.setView(viewOf(1731, 1000, 390, 2));
  EXPECT_NEAR(looks.labelFloor(), 11 / (390.0 / 800), 1e-9);
}

// A pad's name on a phone: whole words in at most two lines at the floor, bold where they fit,
// else regular, else shrunk until the widest word fits; never broken inside a word. On a
// smaller phone (640 x 360) the same rule shrinks more.
TEST_F(Labels, APadsNameWrapsBetweenWordsAndShrinksRatherThanBreakOne) {
  struct Case {
    std::string name, first, second;
    bool shrunk;
  };
  const std::vector<Case> cases = {
      {"Kick", "Kick", "", false},
      {"House Beat", "House", "Beat", false},
      {"Vox Shout", "Vox", "Shout", false},
      {"Percussion", "Percussion", "", true},  // too wide in either weight: smaller
      {"Supersaw", "Supersaw", "", true},
      {"Wobble", "Wobble", "", false},  // fits in the regular weight (at 844 x 390)
      {"Antidisestablishment Arpeggiator", "Antidisestablishm\xE2\x80\xA6", "", true},
  };
  struct Screen {
    double stageW;
    int w, h, ratio;
    double padW;
  };
  for (const Screen& sc : {Screen{1731, 844, 390, 3, (1731.0 - 20) / 15 - 8},
                           Screen{1422, 640, 360, 2, (1422.0 - 20) / 15 - 4}}) {
    SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h));
    painter.setView(viewOf(sc.stageW, sc.w, sc.h, sc.ratio));
    const double size = looks.labelFloor();
    const double width = sc.padW - 12;  // less the pad's margins
    const double least = size * Looks::kNamePoints / Looks::kLabelPoints;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Looks::Lines l = looks.padName(c.name, width, size);
      for (const std::string& line : {l.first, l.second}) {
        EXPECT_LE(painter.textWidth(line, l.size, l.bold), width) << line;
        EXPECT_EQ(line.find('-'), std::string::npos) << "no word broken: " << line;
      }
      if (c.name.size() > 20) {
        EXPECT_EQ(l.size, least) << "no smaller than the least size";
        EXPECT_NE(l.first.find("\xE2\x80\xA6"), std::string::npos);
        continue;
      }
      EXPECT_EQ(l.first, c.first);
      EXPECT_EQ(l.second, c.second);
      EXPECT_GE(l.size, least);
      EXPECT_LE(l.size, size);
      // On the larger phone each case's own size; on the smaller one more names shrink.
      if (sc.w == 844) {
        EXPECT_EQ(l.size < size, c.shrunk);
        if (c.shrunk) {
          EXPECT_FALSE(l.bold);
        }
      }
    }
    EXPECT_TRUE(looks.padName("Kick", width, size).bold);
  }
}

// Every label of a pad and its stutter button at the floor or larger, but for a name whose
// widest word needs it smaller, which stays at kNamePoints or larger.
TEST_F(Labels, EveryLabelOfAPadIsDrawnAtTheFloorOrLarger) {
  phone();
  ControlTree tree(1731, 800);
  Control& pad = tree.add("happer12", ControlKind::Button, nullptr, 10, 80, 106, 120);
  pad.label = "House Beat";
  pad.channel = 12;
  pad.text = "drums";
  Control& longer = tree.add("happer13", ControlKind::Button, nullptr, 124, 80, 106, 120);
  longer.label = "Percussion";
  longer.channel = 13;
  Control& stop = tree.add("blinkerstop12", ControlKind::Button, nullptr, 10, 206, 106, 32);
  stop.label = "12";
  looks.pad(pad, pad.x, pad.y, ChannelView{}, false);
  looks.pad(longer, longer.x, longer.y, ChannelView{}, false);
  looks.stutter(stop, stop.x, stop.y, true, false);
  const double floor = looks.labelFloor();
  for (const auto& [c, least] : {std::pair<const Control*, double>{&pad, floor},
                                 {&stop, floor},
                                 {&longer, floor * Looks::kNamePoints / Looks::kLabelPoints}}) {
    const auto at = looks.labelSizes().find(c);
    ASSERT_NE(at, looks.labelSizes().end()) << c->name();
    EXPECT_GE(at->second, least) << c->name();
  }
  EXPECT_LT(looks.labelSizes().at(&longer), floor);
}

}  // namespace
}  // namespace orv::screen
