// Draws the control tree: each shown control by its kind and drawing hint (`look`), in tree
// order, with the opacity of its ancestors; then the demo advertising on top. Lights show
// their own opacity over a dark base, so a light at opacity 0 reads as "off".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/demo_ads.h"
#include "platform/sdl/painter.h"

namespace orv::sdl {

class ScreenPainter {
 public:
  explicit ScreenPainter(Painter& painter) : p_(painter) {}
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;
  // Draws one frame of the stage; `timeMs` animates the pictures that move.
  void draw(const ControlTree& tree, const DemoAds* ads, double timeMs);
  // Whether a drawing hint has a picture of its own here (empty: the kind's default).
  static bool drawsLook(const std::string& look);

 private:
  // What the pictures need to know about each channel, gathered once per frame.
  struct Channel {
    Colour colour;
    bool on = false;   // its steady light is shown
    double level = 0;  // opacity of its level light
    const Control* volumeGroove = nullptr;
    const Control* volumeKnob = nullptr;
    const Control* balanceGroove = nullptr;
    const Control* balanceKnob = nullptr;
  };
  struct Frame {
    std::array<Channel, 31> ch;  // 1..30
    const Control* hovered = nullptr;
    const Control* dragged = nullptr;
    int mixSize = 0;
    int loopsOn = 0;
    double timeMs = 0;
  };

  using Draw = void (ScreenPainter::*)(const Control&, double, double);
  struct Look {
    const char* name;
    Draw draw;
  };
  static const std::vector<Look>& looks();

  void gather(const ControlTree& tree);
  void background();
  // The background drawn once into a texture of the window's size, then copied each frame.
  void cachedBackground();
  void control(const Control& c, float parentAlpha);
  Channel& channel(const Control& c) {
    return f_.ch[c.channel >= 1 && c.channel <= 30 ? c.channel : 0];
  }

  // Mixer parts (screen_painter.cpp).
  void pad(const Control& c, double x, double y);
  void ring(const Control& c, double x, double y);
  void levelLight(const Control& c, double x, double y, float parentAlpha);
  void meter(const Control& c, double x, double y, float parentAlpha);
  void highlight(const Control& c, double x, double y);
  void volumeGroove(const Control& c, double x, double y);
  void balanceGroove(const Control& c, double x, double y);
  void fader(const Control& c, double x, double y);
  void panKnob(const Control& c, double x, double y);
  void stutterBands(const Control& c, double x, double y);
  void stutter(const Control& c, double x, double y, bool stop);
  void stutterStart(const Control& c, double x, double y) { stutter(c, x, y, false); }
  void stutterStop(const Control& c, double x, double y) { stutter(c, x, y, true); }
  void nothing(const Control&, double, double) {}
  void button(const Control& c, double x, double y);
  void radio(const Control& c, double x, double y);
  void keycap(const Control& c, double x, double y);

  // Pictures (screen_pictures.cpp).
  void display(const Control& c, double x, double y);
  void keyLegend(const Control& c, double x, double y);
  void recLight(const Control& c, double x, double y, float parentAlpha);
  void cover(const Control& c, double x, double y);
  void logo(const Control& c, double x, double y);
  void intro(const Control& c, double x, double y);
  void promo(const Control& c, double x, double y);
  void shareBox(const Control& c, double x, double y);
  void caption(const Control& c, double x, double y);
  void wordmark(double x, double cy, double size, Align align);
  void ads(const DemoAds& ads);

  Painter& p_;
  Frame f_;
  SDL_Texture* background_ = nullptr;
  int backgroundW_ = 0, backgroundH_ = 0;
};

}  // namespace orv::sdl
