// The looks: how each part of the screen is drawn, in shapes and text through the painter.
// Every function draws one part for a control standing at (x, y) on the stage and takes what
// it shows as arguments; draw() hands a layer's part to its function.
#pragma once

#include <array>
#include <string>
#include <unordered_map>

#include "platform/controls.h"
#include "screen/draw/painter.h"
#include "screen/layers.h"
#include "screen/look_table.h"
#include "screen/screen_model.h"

namespace orv::screen {

// The colours most looks write in: plain text, dimmed and faint.
inline const Colour kText = rgb(palette::kText);
inline const Colour kDim = rgb(palette::kDim);
inline const Colour kFaint = rgb(palette::kFaint);

class Looks {
 public:
  explicit Looks(Painter& painter) : p_(painter) {}

  // Draws a layer's part, as the frame `f` shows it.
  void draw(const Layer& l, const Frame& f);
  // A background piece.
  void background(const BackgroundPiece& b);
  // The demo advertising of the model, over everything.
  void ads(const ScreenModel& m);
  // What stands still in the intro: drawn into a texture of its own while the intro shows.
  void introStill(const Control& c, double x, double y, const std::array<int, 6>& families);

  // The smallest size of a label on this display, in stage units: 11 points where the stage is
  // drawn smaller than a point a unit (on a phone), so that no label shrinks below what can be
  // read; 0 where the looks' own sizes are at least that already (a desktop window as large as
  // the stage or larger), which then stay exactly as they are.
  double labelFloor() const;
  // Points a label is at least tall where the stage is drawn small, and the fewest points of a
  // text that only adds to a look (smaller, it is left out).
  static constexpr double kLabelPoints = 11, kAsidePoints = 7;
  // The fewest points a pad's name shrinks to so that its widest word fits whole.
  static constexpr double kNamePoints = 6;
  // The smallest size each control's labels were drawn at so far, in stage units.
  const std::unordered_map<const Control*, double>& labelSizes() const { return labelSizes_; }
  // A pad's name where the floor holds it large: in at most two lines of `width` at `size`,
  // broken only between words, in bold where its words fit whole, else in the narrower
  // regular weight, else in the regular weight shrunk until its widest word fits (down to
  // kNamePoints); what two lines cannot hold ends in an ellipsis.
  struct Lines {
    std::string first, second;
    double size = 0;
    bool bold = true;
  };
  Lines padName(const std::string& name, double width, double size) const;

  // Controls of no look of their own: lights glow, the rest show their label.
  void plain(const Control& c, double x, double y);
  void button(const Control& c, double x, double y, const ButtonStyle& s, bool hover);
  void radio(const Control& c, double x, double y, bool hover);
  void keycap(const Control& c, double x, double y);

  // Mixer parts.
  void pad(const Control& c, double x, double y, const ChannelView& ch, bool hover);
  void ring(const Control& c, double x, double y);
  // Lights in two parts: the dark base at the parent's opacity, the lit part at the light's own.
  void levelBase(const Control& c, double x, double y);
  void levelLit(const Control& c, double x, double y);
  void meterBase(const Control& c, double x, double y);
  void meterLit(const Control& c, double x, double y, Colour colour);
  void highlight(const Control& c, double x, double y, Colour colour);
  // A volume groove with its scale, for a knob `capH` tall.
  void volumeGroove(const Control& c, double x, double y, double capH);
  // The louder the channel, the longer the coloured fill below the cap: `length` from (x, y).
  void volumeFill(double x, double y, double length, Colour colour);
  // A balance groove for a knob `knobW` wide.
  void balanceGroove(const Control& c, double x, double y, double knobW);
  // How far the balance is off the middle: `length` from (x, y).
  void balanceFill(double x, double y, double length, Colour colour);
  void fader(const Control& c, double x, double y, Colour colour, bool active);
  void panKnob(const Control& c, double x, double y, Colour colour, bool active);

  // The stutter panel: all its bands, or the one behind a row of buttons `height` tall at y.
  void stutterBands(const Control& c);
  void stutterBand(double y, double height);
  void stutter(const Control& c, double x, double y, bool stop, bool hover);
  // The glows that pulse, drawn at full strength and shown at the pulse's opacity.
  void stutterGlow(const Control& c, double x, double y);
  void openGlow(const Control& c, double x, double y);

  // Pictures (look_pictures.cpp).
  void display(const Control& c, double x, double y, const ScreenModel& m);
  void displayBars(const Control& c, double x, double y, const ScreenModel& m);
  // The two bars' eight beats, the one heard now lit, the bar line between the fourth and
  // the fifth.
  void displayBeat(const Control& c, double x, double y, const ScreenModel& m);
  void keyLegend(const Control& c, double x, double y);
  void recBase(const Control& c, double x, double y);
  void recLit(const Control& c, double x, double y);
  void cover(const Control& c, double x, double y);
  void logo(const Control& c, double x, double y, const std::array<int, 6>& families);
  // The output's level over the last frames, as bars: still in silence.
  void logoBars(const Control& c, double x, double y, const ScreenModel& m);
  // The intro whole: what stands still, its thirty pads lit at the time, the loading bar.
  void intro(const Control& c, double x, double y, const std::array<int, 6>& families,
             double timeMs);
  // Pad n of the intro's ring, `lit` 0..1.
  void introPad(double x, double y, int n, double lit, const std::array<int, 6>& families);
  void introBar(const Control& c, double x, double y, double timeMs);
  void promo(const Control& c, double x, double y, const std::array<int, 6>& families);
  void shareBox(const Control& c, double x, double y);
  void caption(const Control& c, double x, double y);
  // A line of news on the display's ground, fitted to its width; red when `selected`.
  void note(const Control& c, double x, double y);

  // The background looks.
  void backdrop(const Control& c, double x, double y);
  void stripBand(const Control& c, double x, double y);
  void well(const Control& c, double x, double y);
  void columnGuide(const Control& c, double x, double y);

 private:
  void wordmark(const Control& c, double x, double cy, double size, Align align,
                const std::array<int, 6>& families);
  // Text that names or tells something (a control's label, a pad's number, what a panel
  // says): at `size` or the floor, whichever is larger (`floored`; a pad's name that padName
  // shrank is not), and recorded for `c`.
  void label(const Control& c, const std::string& s, double x, double cy, double size,
             Colour colour, Align align, bool bold = true, bool floored = true);
  // Text that only adds to what a look shows: left out where the stage is drawn so small that
  // it would be less than kAsidePoints tall.
  void aside(const std::string& s, double x, double cy, double size, Colour colour, Align align,
             bool bold = true);
  // `size`, or smaller so that `s` fits `width`, but not below the floor where it fits there;
  // where it does not, as small as it needs (down to kNamePoints), so that it never runs
  // over what lies beside it. Drawn with label(..., floored = false).
  double fit(const std::string& s, double width, double size, bool bold = true) const;

  Painter& p_;
  std::unordered_map<const Control*, double> labelSizes_;
};

}  // namespace orv::screen
