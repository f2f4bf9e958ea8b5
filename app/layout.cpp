#include "app/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/regular_file.h"
#include "base/utf8.h"

namespace orv {

namespace {

// Fifteen channel columns span the stage; channel n of a row sits in column (n - 1) % 15.
// Every height and y below is the same at every stage width; a wider stage spreads what lies
// across it (Across), a taller one what lies down it (Down).
constexpr double kColumnLeft = 10;
constexpr double kPadHeight = 120, kPadGap = 8;
constexpr double kRow1PadY = 80, kRow2PadY = 600;
// The strip of a channel is drawn for a column this wide, centred in a wider one.
constexpr double kStripWidth = 84;

// Strip parts, relative to the column's left edge.
constexpr double kVolumeDx = 8, kFaderWidth = 24, kFaderCapHeight = 12;
constexpr double kBalanceDx = 40, kBalanceKnobSize = 12;
constexpr double kRow1BalanceY = 30, kRow2BalanceY = 761;
constexpr double kRow1MeterY = 14, kRow2MeterY = 745;

// The stutter panel's two button rows, between the pads and the shared controls.
constexpr double kStutterPanelY = 204;
constexpr double kRow1StutterY = 206, kRow2StutterY = 562, kStutterHeight = 32;

// The shared controls in the band between the pad rows: performance on the left, the
// display and the recorder in the middle, keyboard, menu, links and sharing on the right.
constexpr double kBandRowA = 252, kBandRowB = 330, kBandRowC = 412, kBandRowD = 474;
constexpr double kBigH = 62;

bool rowOne(int n) {
  return n <= 15;
}

// Where things stand across a stage `width` units wide: at 1280 the layout as drawn for a
// 16:10 screen; every unit more widens the fifteen columns (and the pads in them) evenly, and
// the band's four button columns by a sixth of it each and its middle by a third.
struct Across {
  Across(double stageWidth, double pointsPerUnit)
      : width(stageWidth),
        columnWidth((stageWidth - 2 * kColumnLeft) / 15),
        padGap(padGapFor(columnWidth, pointsPerUnit)),
        padWidth(columnWidth - padGap),
        extra(stageWidth - kStageWidth),
        bigW(200 + extra / 6),
        leftA(16),
        leftB(leftA + bigW + 16),
        midX(448 + extra / 3),
        midW(384 + extra / 3),
        rightA(midX + midW + 16),
        rightB(rightA + bigW + 16) {}
  // 8 units between two pads, less on a screen where that would leave a pad narrower than
  // kMinPadPoints.
  static double padGapFor(double columnWidth, double pointsPerUnit) {
    if (!(pointsPerUnit > 0) || (columnWidth - kPadGap) * pointsPerUnit >= kMinPadPoints)
      return kPadGap;
    return std::clamp(columnWidth - kMinPadPoints / pointsPerUnit, 2.0, kPadGap);
  }
  double width, columnWidth, padGap, padWidth, extra;
  double bigW;  // a big button of the band
  double leftA, leftB, midX, midW, rightA, rightB;

  double columnX(int n) const { return kColumnLeft + columnWidth * ((n - 1) % 15); }
  // Where a pad (and what lies on it) starts in its column.
  double padX(int n) const { return columnX(n) + (columnWidth - padWidth) / 2; }
  // How far a channel's strip parts move right to stay centred in a wider column.
  double stripShift() const { return (columnWidth - kStripWidth) / 2; }
  // A position or width in the middle of the band, drawn for a middle 384 wide.
  double mid(double units) const { return units * midW / 384; }
  // The same in a big button's width, drawn for 200.
  double big(double units) const { return units * bigW / 200; }
};

// Where things stand down a stage `height` units tall: at 800 the layout as drawn for a 16:10
// screen; on a taller one (a tablet, up to 4:3) each row of pads grows by a quarter of the
// extra height and the band between them by half of it, everything in the band in proportion,
// and the lower row's strip moves down by all of it. The strips keep their figures, so the
// sliders' grooves, knobs and travels are the same, the lower row's only lower.
struct Down {
  explicit Down(double stageHeight)
      : height(stageHeight),
        extra(stageHeight - kStageHeight),
        padH(kPadHeight + extra / 4),
        bandScale((kBandHeight + extra / 2) / kBandHeight) {}
  static constexpr double kBandTop = 246, kBandHeight = 296;
  double height, extra, padH, bandScale;

  double padY(int n) const { return rowOne(n) ? kRow1PadY : kRow2PadY + extra * 3 / 4; }
  double stutterY(int n) const {
    return rowOne(n) ? kRow1StutterY + extra / 4 : kRow2StutterY + extra * 3 / 4;
  }
  // A y in the band between the pad rows, drawn for a band 296 tall from 246, and a height
  // there.
  double band(double y) const { return kBandTop + extra / 4 + (y - kBandTop) * bandScale; }
  double bandH(double h) const { return h * bandScale; }
  // A y in the lower strip of faders, at the stage's foot.
  double foot(double y) const { return y + extra; }
};

// The name of a per-channel control; channel 1 drops the digit for the slider parts.
std::string sliderName(const char* base, int n) {
  return n == 1 ? std::string(base) : base + std::to_string(n);
}

Control& place(ControlTree& t, const std::string& name, ControlKind kind, Control* parent, double x,
               double y, double w, double h, const std::string& label = "",
               Look look = Look::None) {
  Control& c = t.add(name, kind, parent, x, y, w, h);
  c.label = label;
  c.look = look;
  if (kind == ControlKind::Button || kind == ControlKind::Radio) c.buttonMode = true;
  return c;
}

// A control that only shows something and lets touches through to what lies below.
Control& decor(ControlTree& t, const std::string& name, ControlKind kind, Control* parent, double x,
               double y, double w, double h, const std::string& label = "",
               Look look = Look::None) {
  Control& c = place(t, name, kind, parent, x, y, w, h, label, look);
  c.mouseEnabled = false;
  return c;
}

// The background panels behind everything, drawn once: the stage's backdrop, the two strips of
// faders, the two panels of shared controls beside the display, and a faint guide behind each
// channel's column that ties its strip to its pad.
void placeBackground(ControlTree& t, const Across& a, const Down& d) {
  decor(t, "backdrop", ControlKind::Picture, nullptr, 0, 0, a.width, d.height, "", Look::Backdrop);
  decor(t, "stripband1", ControlKind::Picture, nullptr, 4, 3, a.width - 8, 66, "", Look::StripBand);
  decor(t, "stripband2", ControlKind::Picture, nullptr, 4, d.foot(733), a.width - 8, 64, "",
        Look::StripBand);
  // Each well reaches 8 units past its two button columns.
  const double wellW = a.leftB + a.bigW;
  const double wellY = d.band(Down::kBandTop), wellH = d.bandH(Down::kBandHeight);
  decor(t, "leftwell", ControlKind::Picture, nullptr, 8, wellY, wellW, wellH, "", Look::Well);
  decor(t, "rightwell", ControlKind::Picture, nullptr, a.rightA - 8, wellY, wellW, wellH, "",
        Look::Well);
  for (int i = 0; i < 15; ++i) {
    const double x = a.columnX(i + 1) + 2;
    decor(t, "guide" + std::to_string(i + 1), ControlKind::Picture, nullptr, x, d.padY(i + 1) - 4,
          a.columnWidth - 4, d.padH + 8, "", Look::ColumnGuide);
    decor(t, "guide" + std::to_string(i + 16), ControlKind::Picture, nullptr, x, d.padY(i + 16) - 4,
          a.columnWidth - 4, d.padH + 8, "", Look::ColumnGuide);
  }
}

void placeStrip(ControlTree& t, const Across& a, const Down& d, int n) {
  const double cx = a.columnX(n) + a.stripShift();
  const double restY = rowOne(n) ? kRow1RestY : d.foot(kRow2RestY);
  const double balanceY = rowOne(n) ? kRow1BalanceY : d.foot(kRow2BalanceY);
  const double meterY = rowOne(n) ? kRow1MeterY : d.foot(kRow2MeterY);

  Control& hl =
      decor(t, "dapper" + std::to_string(n), ControlKind::Light, nullptr, cx + 3, restY - 6,
            kFaderWidth + 10, kVolumeTravel + kFaderCapHeight + 12, "", Look::Highlight);
  hl.alpha = 0;  // lit only while the pointer is over the volume knob
  hl.channel = n;

  Control& vg = decor(t, sliderName("volumegroove_mc", n), ControlKind::Groove, nullptr,
                      cx + kVolumeDx, restY, kFaderWidth, kVolumeTravel, "", Look::Volume);
  vg.channel = n;
  Control& bg =
      decor(t, sliderName("balancegroove_mc", n), ControlKind::Groove, nullptr, cx + kBalanceDx,
            balanceY, kBalanceTravel, kBalanceKnobSize, std::to_string(n), Look::Balance);
  bg.channel = n;

  Control& meter =
      decor(t, "capper" + std::to_string(n), ControlKind::Light, nullptr, cx + kBalanceDx, meterY,
            kBalanceTravel + kBalanceKnobSize, 8, "", Look::Meter);
  meter.alpha = 0;  // follows the voice's level every frame
  meter.channel = n;

  // Knobs: top-left corner is the position the formulas read; rest = groove's (x, y),
  // balance centred (pan 0) at groove x + half the travel.
  Control& vk = place(t, sliderName("volume_mc", n), ControlKind::Knob, nullptr, vg.x, vg.y,
                      kFaderWidth, kFaderCapHeight, "", Look::Fader);
  vk.channel = n;
  Control& bk =
      place(t, sliderName("balance_mc", n), ControlKind::Knob, nullptr, bg.x + kBalanceTravel / 2,
            bg.y, kBalanceKnobSize, kBalanceKnobSize, "", Look::Pan);
  bk.channel = n;
}

void placePad(ControlTree& t, const Across& a, const Down& d, int n,
              const LoopManifest::Loop& loop) {
  const double x = a.padX(n), w = a.padWidth;
  const double y = d.padY(n), h = d.padH;
  Control& pad = place(t, "happer" + std::to_string(n), ControlKind::Button, nullptr, x, y, w, h,
                       loop.name, Look::Pad);
  pad.channel = n;
  pad.colour = familyColour(loop.family);
  pad.text = loop.family;

  // Lights lie on the pad and never take its touches.
  Control& ring = decor(t, "gg" + std::to_string(n), ControlKind::Light, nullptr, x - 3, y - 3,
                        w + 6, h + 6, "", Look::Ring);
  ring.channel = n;
  ring.colour = pad.colour;
  Control& level = decor(t, "g" + std::to_string(n), ControlKind::Light, nullptr, x + 8, y + h - 16,
                         w - 16, 8, "", Look::Level);
  level.channel = n;
  level.colour = pad.colour;
}

void placeStutterPanel(ControlTree& t, const Across& a, const Down& d, const LoopManifest& m) {
  const double panelY = d.stutterY(1) - (kRow1StutterY - kStutterPanelY);
  Control& panel =
      decor(t, "studderHold", ControlKind::Panel, nullptr, 0, panelY, a.width,
            d.stutterY(kLoopCount) + kStutterHeight + 2 - panelY, "", Look::StutterBands);
  for (int n = 1; n <= kLoopCount; ++n) {
    const double x = a.padX(n);
    const double y = d.stutterY(n) - panelY;
    const int colour = familyColour(m.loops[static_cast<std::size_t>(n - 1)].family);
    // Start and stop share one place: exactly one of the two shows at a time.
    Control& start = place(t, "blinker" + std::to_string(n), ControlKind::Button, &panel, x, y,
                           a.padWidth, kStutterHeight, std::to_string(n), Look::Stutter);
    start.channel = n;
    start.colour = colour;
    Control& stop = place(t, "blinkerstop" + std::to_string(n), ControlKind::Button, &panel, x, y,
                          a.padWidth, kStutterHeight, std::to_string(n), Look::StutterStop);
    stop.channel = n;
    stop.colour = colour;
  }
}

void placeSharedControls(ControlTree& t, const Across& a, const Down& d) {
  place(t, "syncer", ControlKind::Button, nullptr, a.leftA, d.band(kBandRowA), a.bigW,
        d.bandH(kBigH), "RESYNC", Look::Resync);
  place(t, "stopper", ControlKind::Button, nullptr, a.leftB, d.band(kBandRowA), a.bigW,
        d.bandH(kBigH), "STOP ALL", Look::Danger);
  place(t, "randommix", ControlKind::Button, nullptr, a.leftA, d.band(kBandRowB), a.bigW,
        d.bandH(kBigH), "RANDOM MIX", Look::Accent);
  place(t, "songgen", ControlKind::Button, nullptr, a.leftB, d.band(kBandRowB), a.bigW,
        d.bandH(kBigH), "SONG GEN", Look::Song);
  place(t, "stopgen", ControlKind::Button, nullptr, a.leftB, d.band(kBandRowB), a.bigW,
        d.bandH(kBigH), "STOP GEN", Look::Danger);

  // The mix sizes stay square, centred in their taller row on a taller stage.
  const double radioY = d.band(kBandRowC) + (d.bandH(44) - 44) / 2;
  decor(t, "mixsize_caption", ControlKind::Picture, nullptr, a.leftA, radioY, 60, 44, "MIX",
        Look::Caption);
  for (int k = 2; k <= 8; ++k) {
    Control& r = place(t, "num" + std::to_string(k), ControlKind::Radio, nullptr,
                       a.leftA + 64 + (k - 2) * (50 + a.extra / 18), radioY, 44, 44,
                       std::to_string(k), Look::Radio);
    r.group = "mixsize";
    r.selected = k == 4;  // the mix size the app starts with
  }

  place(t, "studderControl", ControlKind::Button, nullptr, a.leftA, d.band(kBandRowD), a.bigW,
        d.bandH(kBigH), "STUTTER", Look::Toggle);
  place(t, "showkeys", ControlKind::Button, nullptr, a.leftB, d.band(kBandRowD), a.bigW,
        d.bandH(kBigH), "KEY MAP", Look::Toggle);

  // The display grows with the band; what lies on it keeps its place from the display's top
  // (the wordmark and the status line are drawn there) or its foot.
  const double displayY = d.band(kBandRowA), displayH = d.bandH(206);
  decor(t, "display", ControlKind::Picture, nullptr, a.midX, displayY, a.midW, displayH, "ORVANE",
        Look::Display);
  decor(t, "rec", ControlKind::Picture, nullptr, a.midX, d.band(kBandRowD), a.mid(112),
        d.bandH(kBigH), "REC", Look::Rec);
  place(t, "playarray", ControlKind::Button, nullptr, a.midX + a.mid(122), d.band(kBandRowD),
        a.mid(126), d.bandH(kBigH), "PLAY", Look::Play);
  // REC MIX in the display's top right corner; its note stands over the status line.
  place(t, "mixrec", ControlKind::Button, nullptr, a.midX + a.midW - 12 - a.mid(128), displayY + 10,
        a.mid(128), 30, "REC MIX", Look::MixRec);
  decor(t, "mixrecnote", ControlKind::Picture, nullptr, a.midX + 12, displayY + 43, a.midW - 24, 22,
        "", Look::MixRecNote);
  // SAVE LAST beside it; the offer of the last session's mix across the display's foot, shown
  // only at start.
  place(t, "keeplast", ControlKind::Button, nullptr, a.midX + a.midW - 20 - a.mid(128) - a.mid(112),
        displayY + 10, a.mid(112), 30, "SAVE 2:00", Look::MixRec);
  const double offerY = displayY + displayH - 56;
  place(t, "restore", ControlKind::Button, nullptr, a.midX + 12, offerY, a.mid(250), 44,
        "RESTORE LAST MIX", Look::Accent);
  place(t, "restorex", ControlKind::Button, nullptr, a.midX + a.midW - 12 - a.mid(100), offerY,
        a.mid(100), 44, "NOT NOW", Look::Plain);
  place(t, "reset", ControlKind::Button, nullptr, a.midX + a.mid(258), d.band(kBandRowD),
        a.mid(126), d.bandH(kBigH), "CLEAR", Look::Plain);

  place(t, "show", ControlKind::Button, nullptr, a.rightA, d.band(kBandRowA), a.bigW,
        d.bandH(kBigH), "KEYBOARD", Look::Plain);
  place(t, "hide", ControlKind::Button, nullptr, a.rightA, d.band(kBandRowA), a.bigW,
        d.bandH(kBigH), "HIDE KEYBOARD", Look::Plain);
  place(t, "showmenu", ControlKind::Button, nullptr, a.rightB, d.band(kBandRowA), a.bigW,
        d.bandH(kBigH), "MENU", Look::Menu);
  place(t, "siblingapp", ControlKind::Button, nullptr, a.rightA, d.band(kBandRowB), a.bigW,
        d.bandH(kBigH), "SISTER APP", Look::Link);
  place(t, "exiter", ControlKind::Button, nullptr, a.rightB, d.band(kBandRowB), a.bigW,
        d.bandH(kBigH), "EXIT", Look::Exit);
}

// The key map overlay: a key cap on every pad, in its top corner beside the channel number
// and above the family's name (both stay readable), and a legend of the other keys over the
// display, the replay's own keys for loops 28 to 30 among them.
constexpr double kKeyCapW = 28, kKeyCapH = 18, kKeyCapInset = 4;

void placeKeyMap(ControlTree& t, const Across& a, const Down& d) {
  Control& keyss = place(t, "keyss", ControlKind::Picture, nullptr, 0, d.padY(1) - 6, a.width,
                         d.padY(kLoopCount) + d.padH + 12 - d.padY(1), "", Look::KeyMap);
  for (int n = 1; n <= kLoopCount; ++n) {
    const double x = a.padX(n) + a.padWidth - kKeyCapInset - kKeyCapW;
    const double y = d.padY(n) + kKeyCapInset - keyss.y;
    Control& cap = decor(t, "keycap" + std::to_string(n), ControlKind::Picture, &keyss, x, y,
                         kKeyCapW, kKeyCapH, channelKeyName(n), Look::Keycap);
    cap.channel = n;
  }
  decor(t, "keylegend", ControlKind::Picture, &keyss, a.midX, d.band(kBandRowA) - keyss.y, a.midW,
        d.bandH(206), "/  ;\tKICK\nENTER\tKILL ALL\nSPACE\tRESYNC\nP  [  ]\t28 29 30 IN A REPLAY",
        Look::KeyLegend);
}

// The options menu: five items stacked over the display and the recorder.
void placeMenu(ControlTree& t, const Across& a, const Down& d) {
  const char* names[] = {"play_mc", "facebook_mc", "moreapps_mc", "soundcloud", "options_mc"};
  const char* labels[] = {"RATE THIS APP", "FACEBOOK PAGE", "MORE APPS", "SOUNDCLOUD", "EXIT"};
  const Look looks[] = {Look::MenuItem, Look::MenuItem, Look::MenuItem, Look::MenuItem,
                        Look::MenuExit};
  for (int i = 0; i < 5; ++i)
    place(t, names[i], ControlKind::Button, nullptr, a.midX + 4, d.band(kBandRowA - 2 + i * 58.0),
          a.midW - 8, d.bandH(52), labels[i], looks[i]);
}

// The pack control in the band's right well, in the row of STUTTER and PLAY, under SHARE (whose
// box, when open, lies over it), and its list: up to kPackItems items over the display, two a
// row, drawn as the options menu's cards. app/pack_control.cpp sets the labels and what shows.
void placePackControl(ControlTree& t, const Across& a, const Down& d) {
  place(t, "pack", ControlKind::Button, nullptr, a.rightA, d.band(kBandRowD), a.bigW,
        d.bandH(kBigH), "PACK", Look::Toggle);
}

void placePackList(ControlTree& t, const Across& a, const Down& d) {
  const double w = (a.midW - 32) / 2;
  for (int i = 0; i < kPackItems; ++i)
    place(t, "packitem" + std::to_string(i + 1), ControlKind::Button, nullptr,
          a.midX + 12 + (i % 2) * (w + 8), d.band(kBandRowA + 50 + (i / 2) * 38.0), w, d.bandH(32),
          "", Look::MenuItem);
}

// LINK in the display's top edge, between the logo and SAVE 2:00, which with REC MIX moves
// over to make room: off it reads LINK, joined it is lit and reads the other peers and the
// session's tempo (set by the window each frame).
void placeSession(ControlTree& t, const Across& a, const Down& d) {
  Control& rec = t.find("mixrec");
  rec.width = a.mid(104);
  rec.x = a.midX + a.midW - 12 - rec.width;
  Control& keep = t.find("keeplast");
  keep.width = a.mid(84);
  keep.x = rec.x - 8 - keep.width;
  const double x = a.midX + a.mid(120);
  place(t, "link", ControlKind::Button, nullptr, x, d.band(kBandRowA) + 10, keep.x - 4 - x, 30,
        "LINK", Look::Session);
}

void placeShareAndPromo(ControlTree& t, const Across& a, const Down& d) {
  Control& share = decor(t, "sharepanel", ControlKind::Clip, nullptr, a.rightA, d.band(kBandRowC),
                         a.bigW, d.bandH(124), "", Look::Clip);
  place(t, "sharey", ControlKind::Button, &share, 0, 0, a.bigW, d.bandH(56), "SHARE", Look::Share);
  const double boxY = d.bandH(62), boxH = d.bandH(62);
  Control& box = decor(t, "sharebox", ControlKind::Clip, &share, 0, boxY, a.big(152), boxH, "",
                       Look::ShareBox);
  place(t, "facebookshare", ControlKind::Button, &box, 0, 0, a.big(48), boxH, "f", Look::Facebook);
  place(t, "twittershare", ControlKind::Button, &box, a.big(52), 0, a.big(48), boxH, "t",
        Look::Twitter);
  place(t, "googleshare", ControlKind::Button, &box, a.big(104), 0, a.big(48), boxH, "G+",
        Look::Google);
  place(t, "closeme", ControlKind::Button, &share, a.big(156), boxY, a.big(44), boxH, "\xC3\x97",
        Look::Close);

  Control& promo = decor(t, "promo", ControlKind::Clip, nullptr, a.rightB, d.band(kBandRowC),
                         a.bigW, d.bandH(124), "VANTRO DRUMS\tFree drum machine", Look::Promo);
  place(t, "promobutton", ControlKind::Button, &promo, 12, d.bandH(70), a.bigW - 24, d.bandH(44),
        "GET IT", Look::Get);
}

}  // namespace

LoopManifest::LoopManifest() {
  for (std::size_t i = 0; i < loops.size(); ++i)
    loops[i] = {"Loop " + std::to_string(i + 1), "drums"};
}

namespace {

// Where `text` stops being well-formed UTF-8, or npos. `chars` gets the number of code
// points.
std::size_t utf8Fault(std::string_view text, std::size_t* chars) {
  *chars = 0;
  for (std::size_t i = 0; i < text.size(); ++(*chars)) {
    const std::size_t start = i;
    // U+FFFD stands for a malformed sequence, unless the text holds that character itself.
    if (nextCodePoint(text, i) == kReplacementChar &&
        text.substr(start, i - start) != "\xEF\xBF\xBD")
      return start;
  }
  return std::string_view::npos;
}

}  // namespace

bool loadManifest(const std::string& path, LoopManifest& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string text, why;
  if (!readRegularFile(path, kMaxManifestBytes, &text, &why)) return fail(why);
  LoopManifest m;
  std::array<bool, kLoopCount> seen{};
  std::size_t lineNo = 0;
  // A UTF-8 byte-order mark, as some editors write at a file's start, is no part of the first
  // line: skipped.
  const std::size_t bom = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  for (std::size_t at = bom; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, nl - at);
    at = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = path + ":" + std::to_string(lineNo) + ": ";
    std::size_t chars = 0;
    if (const std::size_t bad = utf8Fault(line, &chars); bad != std::string_view::npos) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(line[bad]));
      return fail(where + "not valid UTF-8 (byte " + byte + " at column " +
                  std::to_string(bad + 1) + ")");
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> f;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      f.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (f.size() != 3) return fail(where + "expected b<N>, name and family separated by tabs");
    int n = 0;
    if (f[0].size() < 2 || f[0].size() > 3 || f[0][0] != 'b' ||
        f[0].find_first_not_of("0123456789", 1) != std::string_view::npos ||
        (n = std::stoi(std::string(f[0].substr(1)))) < 1 || n > kLoopCount)
      return fail(where + "\"" + std::string(f[0].substr(0, 8)) +
                  (f[0].size() > 8 ? "...\"" : "\"") + " is not a loop b1..b30");
    const std::string loop(f[0]);
    if (seen[static_cast<std::size_t>(n - 1)]) return fail(where + loop + " appears twice");
    if (f[1].empty()) return fail(where + loop + " has no display name");
    std::size_t nameChars = 0;
    utf8Fault(f[1], &nameChars);
    if (nameChars > kMaxLoopNameChars)
      return fail(where + "the name of " + loop + " is " + std::to_string(nameChars) +
                  " characters long; at most " + std::to_string(kMaxLoopNameChars));
    for (std::size_t i = 0; i < f[1].size();) {
      const unsigned cp = nextCodePoint(f[1], i);
      if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return fail(where + "the name of " + loop + " holds a control character");
    }
    bool known = false;
    for (const char* fam : kLoopFamilies) known = known || f[2] == fam;
    if (!known)
      return fail(where + "unknown family \"" + std::string(f[2].substr(0, 16)) +
                  (f[2].size() > 16 ? "...\"" : "\"") +
                  " (families: drums, bass, harmony, lead, vocal, fx)");
    seen[static_cast<std::size_t>(n - 1)] = true;
    m.loops[static_cast<std::size_t>(n - 1)] = {std::string(f[1]), std::string(f[2])};
  }
  for (int n = 1; n <= kLoopCount; ++n)
    if (!seen[static_cast<std::size_t>(n - 1)])
      return fail(path + ": no entry for b" + std::to_string(n));
  out = std::move(m);
  return true;
}

int familyColour(const std::string& family) {
  if (family == "bass") return 0x5B6CFF;
  if (family == "harmony") return 0x1FC8B0;
  if (family == "lead") return 0xFFC83D;
  if (family == "vocal") return 0xFF5FA8;
  if (family == "fx") return 0x8BE04E;
  return 0xFF7A3D;  // drums
}

const char* channelKeyName(int n) {
  static const char* const keys[kLoopCount] = {"A", "S", "D", "F", "G", "H", "J", "K", "L", "Z",
                                               "X", "C", "V", "B", "N", "M", ",", ".", "Q", "W",
                                               "E", "R", "T", "Y", "U", "I", "O", "1", "2", "3"};
  return n >= 1 && n <= kLoopCount ? keys[n - 1] : "";
}

double stageWidthFor(double aspect) {
  if (!(aspect > 0)) return kStageWidth;
  return std::clamp(std::round(kStageHeight * aspect), kStageWidth, kMaxStageWidth);
}

double stageHeightFor(double aspect) {
  if (!(aspect > 0)) return kStageHeight;
  return std::clamp(std::round(kStageWidth / aspect), kStageHeight, kMaxStageHeight);
}

void buildLayout(ControlTree& tree, const LoopManifest& manifest, double stageWidth,
                 double pointsPerUnit, bool link) {
  const Across a(std::clamp(stageWidth, kStageWidth, kMaxStageWidth), pointsPerUnit);
  const Down d(std::clamp(tree.stageHeight(), kStageHeight, kMaxStageHeight));
  placeBackground(tree, a, d);
  // Mixer controls first: the strips of both rows, then the pads with their lights.
  for (int n = 1; n <= kLoopCount; ++n) placeStrip(tree, a, d, n);
  for (int n = 1; n <= kLoopCount; ++n)
    placePad(tree, a, d, n, manifest.loops[static_cast<std::size_t>(n - 1)]);
  placeSharedControls(tree, a, d);
  if (link) placeSession(tree, a, d);
  placeKeyMap(tree, a, d);
  placeStutterPanel(tree, a, d, manifest);
  placeMenu(tree, a, d);

  // The cover over the lower strip with its open button, the logo over the upper one.
  place(tree, "covers", ControlKind::Picture, nullptr, 0, d.foot(732), a.width, kStageHeight - 732,
        "", Look::Cover);
  place(tree, "vcontrol", ControlKind::Button, nullptr, (a.width - 240) / 2, d.foot(740), 240, 52,
        "OPEN MIXER", Look::Open);
  place(tree, "logohead", ControlKind::Picture, nullptr, 0, 0, a.width, 70, "ORVANE", Look::Logo);

  placePackControl(tree, a, d);
  placeShareAndPromo(tree, a, d);
  placePackList(tree, a, d);
  place(tree, "intro", ControlKind::Picture, nullptr, 0, 0, a.width, d.height, "ORVANE",
        Look::Intro);
}

}  // namespace orv
