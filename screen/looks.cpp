#include "screen/looks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orv::screen {

namespace pal = palette;

namespace {

const Colour kSlot = rgb(pal::kSlot);

// Splits a label into at most two lines that fit `width` at `size`.
std::pair<std::string, std::string> wrap(const Painter& p, const std::string& s, double width,
                                         double size) {
  if (p.textWidth(s, size) <= width) return {s, ""};
  const auto sp = s.find(' ');
  if (sp == std::string::npos) return {s, ""};
  // Break at the space that balances the two lines best.
  std::size_t best = sp;
  double bestW = 1e9;
  for (std::size_t i = s.find(' '); i != std::string::npos; i = s.find(' ', i + 1)) {
    const double w =
        std::max(p.textWidth(s.substr(0, i), size), p.textWidth(s.substr(i + 1), size));
    if (w < bestW) {
      bestW = w;
      best = i;
    }
  }
  return {s.substr(0, best), s.substr(best + 1)};
}

}  // namespace

double Looks::labelFloor() const {
  const double points = p_.view().points();
  return points > 0 && points < 1 ? kLabelPoints / points : 0;
}

void Looks::label(const Control& c, const std::string& s, double x, double cy, double size,
                  Colour colour, Align align, bool bold, bool floored) {
  if (s.empty()) return;
  if (floored) size = std::max(size, labelFloor());
  p_.text(s, x, cy, size, colour, align, bold);
  const auto [at, added] = labelSizes_.try_emplace(&c, size);
  if (!added) at->second = std::min(at->second, size);
}

void Looks::aside(const std::string& s, double x, double cy, double size, Colour colour,
                  Align align, bool bold) {
  if (labelFloor() == 0 || size * kLabelPoints / labelFloor() >= kAsidePoints)
    p_.text(s, x, cy, size, colour, align, bold);
}

double Looks::fit(const std::string& s, double width, double size, bool bold) const {
  const double floor = labelFloor();
  const double fits = p_.fitSize(s, width, size, bold);
  if (fits >= floor || p_.textWidth(s, floor, bold) <= width) return std::max(fits, floor);
  // The glyph faces drawn at a size are not exactly in proportion: a few steps smaller where
  // the proportional size is still a little too wide.
  const double least = floor * kNamePoints / kLabelPoints;
  double at = std::max(fits, least);
  while (at > least && p_.textWidth(s, at, bold) > width) at = std::max(least, at * 0.96);
  return at;
}

Looks::Lines Looks::padName(const std::string& name, double width, double size) const {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t sp = name.find(' ', i);
    const std::size_t end = sp == std::string::npos ? name.size() : sp;
    if (end > i) words.push_back(name.substr(i, end - i));
    i = end + 1;
  }
  // Whole words in at most two lines at `at` (false where a word alone is wider than a line),
  // an ellipsis where text is left over.
  const auto layOut = [&](bool bold, double at, Lines* out) {
    const auto fits = [&](const std::string& t) { return p_.textWidth(t, at, bold) <= width; };
    std::vector<std::string> lines(1);
    std::size_t k = 0;
    while (k < words.size()) {
      std::string& line = lines.back();
      const std::string joined = line.empty() ? words[k] : line + " " + words[k];
      if (fits(joined)) {
        line = joined;
        ++k;
        continue;
      }
      if (line.empty()) return false;
      if (lines.size() == 2) break;
      lines.emplace_back();
    }
    if (lines.back().empty()) lines.pop_back();
    out->first = lines.empty() ? "" : lines[0];
    out->second = lines.size() > 1 ? lines[1] : "";
    out->size = at;
    out->bold = bold;
    if (k < words.size()) {  // more than two lines' worth
      std::string& last = lines.size() > 1 ? out->second : out->first;
      const std::string dots = "\xE2\x80\xA6";
      while (!last.empty() && !fits(last + dots)) last.pop_back();
      while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0x80)
        last.pop_back();
      last += dots;
    }
    return true;
  };
  // Bold where the words fit whole, else the narrower regular weight, else the regular
  // weight as small as the widest word needs (never below kNamePoints): a word is never
  // broken. A word too wide even then ends in an ellipsis.
  Lines out;
  if (layOut(true, size, &out) || layOut(false, size, &out)) return out;
  const double least = labelFloor() > 0 ? size * kNamePoints / kLabelPoints : size / 2;
  double smaller = size;
  for (const std::string& w : words) smaller = std::min(smaller, p_.fitSize(w, width, size, false));
  // A size found to fit is held to whole glyph metrics when drawn: a few steps smaller where
  // that still leaves the widest word a little too wide.
  for (smaller = std::max(smaller, least); smaller > least;
       smaller = std::max(least, smaller * 0.96))
    if (layOut(false, smaller, &out)) return out;
  if (layOut(false, least, &out)) return out;
  // The widest word cut to the line with an ellipsis, and what follows it left out.
  std::string cut = words.empty() ? "" : words[0];
  for (const std::string& w : words)
    if (p_.textWidth(w, smaller, false) > p_.textWidth(cut, smaller, false)) cut = w;
  const std::string dots = "\xE2\x80\xA6";
  while (!cut.empty() && p_.textWidth(cut + dots, smaller, false) > width) {
    cut.pop_back();
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
  }
  out = Lines{cut + dots, "", smaller, false};
  return out;
}

void Looks::draw(const Layer& l, const Frame& f) {
  const Control& c = *l.control;
  const double x = l.x, y = l.y;
  const ScreenModel& m = *f.model;
  const ChannelView& ch = m.channel(c.channel);
  const bool hover = f.hovered(c);
  const bool active = hover || f.dragged(c);
  switch (l.part) {
    case Part::None:
      return;
    case Part::Plain:
      return plain(c, x, y);
    case Part::Button: {
      const LookInfo& look = lookInfo(c.look);
      return button(c, x, y, look.role == LookInfo::Role::Button ? look.style : plainButton(),
                    hover);
    }
    case Part::Radio:
      return radio(c, x, y, hover);
    case Part::Keycap:
      return keycap(c, x, y);
    case Part::Pad:
      return pad(c, x, y, ch, hover);
    case Part::Ring:
      return ring(c, x, y);
    case Part::LevelBase:
      return levelBase(c, x, y);
    case Part::LevelLit:
      return levelLit(c, x, y);
    case Part::MeterBase:
      return meterBase(c, x, y);
    case Part::MeterLit:
      return meterLit(c, x, y, colourOf(ch));
    case Part::RecBase:
      return recBase(c, x, y);
    case Part::RecLit:
      return recLit(c, x, y);
    case Part::Highlight:
      return highlight(c, x, y, colourOf(ch));
    case Part::VolumeGroove: {
      const Rect& k = ch.volumeKnob;
      return volumeGroove(c, x, y, k.width > 0 || k.height > 0 ? k.height : 12);
    }
    case Part::VolumeFill:
      return volumeFill(x, y, l.length, colourOf(ch));
    case Part::BalanceGroove: {
      const Rect& k = ch.balanceKnob;
      return balanceGroove(c, x, y, k.width > 0 || k.height > 0 ? k.width : 12);
    }
    case Part::BalanceFill:
      return balanceFill(x, y, l.length, colourOf(ch));
    case Part::Fader:
      return fader(c, x, y, colourOf(ch), active);
    case Part::PanKnob:
      return panKnob(c, x, y, colourOf(ch), active);
    case Part::StutterBands:
      return stutterBands(c);
    case Part::StutterBand:
      return stutterBand(y, l.length);
    case Part::StutterStart:
      return stutter(c, x, y, false, hover);
    case Part::StutterStop:
      return stutter(c, x, y, true, hover);
    case Part::StutterGlow:
      return stutterGlow(c, x, y);
    case Part::OpenGlow:
      return openGlow(c, x, y);
    case Part::Display:
      return display(c, x, y, m);
    case Part::DisplayBars:
      return displayBars(c, x, y, m);
    case Part::DisplayBeat:
      return displayBeat(c, x, y, m);
    case Part::KeyLegend:
      return keyLegend(c, x, y);
    case Part::Cover:
      return cover(c, x, y);
    case Part::Logo:
      return logo(c, x, y, m.familyColours);
    case Part::LogoBars:
      return logoBars(c, x, y, m);
    case Part::Intro:
      return intro(c, x, y, m.familyColours, f.timeMs);
    case Part::IntroBackdrop:
      return introStill(c, x, y, m.familyColours);
    case Part::IntroPad:
      return introPad(x, y, l.index, l.length, m.familyColours);
    case Part::IntroBar:
      return introBar(c, x, y, f.timeMs);
    case Part::Promo:
      return promo(c, x, y, m.familyColours);
    case Part::ShareBox:
      return shareBox(c, x, y);
    case Part::Caption:
      return caption(c, x, y);
    case Part::Note:
      return note(c, x, y);
    case Part::Backdrop:
    case Part::StripBand:
    case Part::Well:
    case Part::ColumnGuide:
      return background({&c, x, y, l.alpha});
  }
}

void Looks::background(const BackgroundPiece& b) {
  const Control& c = *b.control;
  switch (lookInfo(c.look).part) {
    case Part::Backdrop:
      return backdrop(c, b.x, b.y);
    case Part::StripBand:
      return stripBand(c, b.x, b.y);
    case Part::Well:
      return well(c, b.x, b.y);
    case Part::ColumnGuide:
      return columnGuide(c, b.x, b.y);
    default:
      return;
  }
}

void Looks::backdrop(const Control& c, double x, double y) {
  p_.roundRect(x, y, c.width, c.height, 0, rgb(pal::kStageTop), rgb(pal::kStageBottom));
}

void Looks::stripBand(const Control& c, double x, double y) {
  p_.roundRect(x, y, c.width, c.height, 10, rgb(pal::kStripTop), rgb(pal::kStripBottom));
}

void Looks::well(const Control& c, double x, double y) {
  p_.roundRect(x, y, c.width, c.height, 16, rgb(pal::kWellTop), rgb(pal::kWellBottom));
  p_.roundRectOutline(x, y, c.width, c.height, 16, 1, rgb(pal::kWellEdge));
}

void Looks::columnGuide(const Control& c, double x, double y) {
  p_.roundRect(x, y, c.width, c.height, 12, rgb(pal::kWhite, 0.018f));
}

void Looks::plain(const Control& c, double x, double y) {
  if (c.kind() == ControlKind::Light) {
    p_.glow(x, y, c.width, c.height, 4, 8, rgb(c.colour ? c.colour : pal::kLightFallback, 0.6f));
    return;
  }
  label(c, c.label, x + c.width / 2, y + c.height / 2, 14, kText, Align::Centre);
}

void Looks::pad(const Control& c, double x, double y, const ChannelView& ch, bool hover) {
  const Colour base = rgb(c.colour ? c.colour : pal::kPadFallback);
  const double w = c.width, h = c.height;
  p_.glow(x, y + 2, w, h, 12, 6, rgb(pal::kBlack, 0.5f));  // drop shadow
  const Colour top = shade(base, ch.on ? 0.52f : hover ? 0.30f : 0.24f);
  const Colour bottom = shade(base, ch.on ? 0.30f : 0.13f);
  p_.roundRect(x, y, w, h, 12, top, bottom);
  // A sheen on the upper half and a coloured edge.
  p_.roundRect(x + 2, y + 2, w - 4, h * 0.45, 10, rgb(pal::kWhite, 0.07f), rgb(pal::kWhite, 0.0f));
  p_.roundRectOutline(x, y, w, h, 12, 1.2, withAlpha(base, ch.on ? 0.9f : 0.45f));
  // Channel number and family, then the loop's name.
  label(c, std::to_string(c.channel), x + 9, y + 14, 12, withAlpha(shade(base, 1.5f), 0.95f),
        Align::Left);
  std::string family = c.text;
  std::transform(family.begin(), family.end(), family.begin(), ::toupper);
  if (!family.empty())
    aside(family, x + 9, y + 28, 9.5, withAlpha(kText, 0.45f), Align::Left, false);
  const double inner = w - 12;
  double size = 14;
  bool bold = true;
  std::string l1, l2;
  if (labelFloor() > 9) {
    // Large on a small screen: the family (its colour shows it) makes room for two lines.
    const Lines lines = padName(c.label, inner, std::max(size, labelFloor()));
    l1 = lines.first;
    l2 = lines.second;
    size = lines.size;
    bold = lines.bold;
  } else {
    std::tie(l1, l2) = wrap(p_, c.label, inner, size);
    size = std::min(p_.fitSize(l1, inner, size), l2.empty() ? size : p_.fitSize(l2, inner, size));
    size = std::max(size, 9.0);
  }
  const Colour tc = withAlpha(kText, 0.96f);
  // padName's size stands: shrunk below the floor, the name fits the pad.
  const bool floored = labelFloor() <= 9;
  if (l2.empty()) {
    label(c, l1, x + w / 2, y + h * 0.60, size, tc, Align::Centre, bold, floored);
  } else {
    label(c, l1, x + w / 2, y + h * 0.52, size, tc, Align::Centre, bold, floored);
    label(c, l2, x + w / 2, y + h * 0.52 + size * 1.15, size, tc, Align::Centre, bold, floored);
  }
  // The dark slot where the level light glows.
  p_.roundRect(x + 8, y + h - 16, w - 16, 8, 4, withAlpha(kSlot, 0.8f));
}

void Looks::ring(const Control& c, double x, double y) {
  const Colour col = rgb(c.colour ? c.colour : pal::kLightFallback);
  p_.glow(x + 3, y + 3, c.width - 6, c.height - 6, 12, 14, withAlpha(col, 0.55f));
  p_.roundRectOutline(x + 1.5, y + 1.5, c.width - 3, c.height - 3, 13, 2.2,
                      withAlpha(shade(col, 1.35f), 1));
  p_.roundRect(x + 4, y + 4, c.width - 8, c.height * 0.4, 10, withAlpha(col, 0.26f),
               withAlpha(col, 0));
}

void Looks::levelBase(const Control& c, double x, double y) {
  p_.roundRect(x, y, c.width, c.height, c.height / 2, rgb(pal::kLightBase, 0.9f));
}

void Looks::levelLit(const Control& c, double x, double y) {
  const Colour col = rgb(c.colour ? c.colour : pal::kLevelFallback);
  p_.glow(x, y, c.width, c.height, c.height / 2, 9, withAlpha(col, 0.7f));
  p_.roundRect(x, y, c.width, c.height, c.height / 2, shade(col, 1.45f), shade(col, 1.1f));
}

void Looks::meterBase(const Control& c, double x, double y) {
  p_.roundRect(x, y, c.width, c.height, c.height / 2, rgb(pal::kLightBase));
  p_.roundRectOutline(x, y, c.width, c.height, c.height / 2, 0.8, rgb(pal::kMeterEdge));
}

void Looks::meterLit(const Control& c, double x, double y, Colour col) {
  p_.glow(x, y, c.width, c.height, c.height / 2, 6, withAlpha(col, 0.6f));
  p_.roundRect(x + 1, y + 1, c.width - 2, c.height - 2, (c.height - 2) / 2, shade(col, 1.5f),
               shade(col, 1.15f));
}

void Looks::highlight(const Control& c, double x, double y, Colour colour) {
  const Colour col = shade(colour, 1.3f);
  p_.glow(x + 2, y + 2, c.width - 4, c.height - 4, 8, 8, withAlpha(col, 0.4f));
  p_.roundRectOutline(x, y, c.width, c.height, 9, 1.4, withAlpha(col, 0.9f));
}

void Looks::volumeGroove(const Control& c, double x, double y, double capH) {
  const double cx = x + c.width / 2, top = y + capH / 2, bottom = y + c.height + capH / 2;
  // Scale marks every quarter of the travel.
  for (int i = 0; i <= 4; ++i) {
    const double ty = top + (bottom - top) * i / 4;
    const double len = i % 2 == 0 ? 5 : 3;
    p_.line(x - 1, ty, x - 1 + len, ty, 1, kFaint);
    p_.line(x + c.width + 1 - len, ty, x + c.width + 1, ty, 1, kFaint);
  }
  p_.roundRect(cx - 3, top - 2, 6, bottom - top + 4, 3, kSlot);
  p_.roundRectOutline(cx - 3, top - 2, 6, bottom - top + 4, 3, 0.8, rgb(pal::kBorder));
}

void Looks::volumeFill(double x, double y, double length, Colour col) {
  p_.roundRect(x, y, 4, length, 2, shade(col, 1.2f), shade(col, 0.7f));
}

void Looks::balanceFill(double x, double y, double length, Colour col) {
  p_.roundRect(x, y, length, 3, 1.5, col);
}

void Looks::balanceGroove(const Control& c, double x, double y, double k) {
  const double cy = y + c.height / 2, left = x + k / 2, right = x + c.width + k / 2;
  const double mid = (left + right) / 2;
  p_.roundRect(left - 2, cy - 2, right - left + 4, 4, 2, kSlot);
  p_.roundRectOutline(left - 2, cy - 2, right - left + 4, 4, 2, 0.8, rgb(pal::kBorder));
  p_.line(mid, cy - 6, mid, cy - 3.5, 1, kFaint);
  // The fill from the middle to the knob lies over the groove (balanceFill), below the labels.
  aside("L", left - 7, cy, 7.5, kFaint, Align::Centre, false);
  aside("R", right + 7, cy, 7.5, kFaint, Align::Centre, false);
  label(c, c.label, mid, cy + 15, 11, kDim, Align::Centre);
}

void Looks::fader(const Control& c, double x, double y, Colour colour, bool active) {
  const double w = c.width, h = c.height;
  p_.glow(x, y + 1, w, h, 3, 4, rgb(pal::kBlack, 0.6f));
  p_.roundRect(x, y, w, h, 3, rgb(active ? pal::kKnobActiveTop : pal::kKnobTop),
               rgb(active ? pal::kKnobActiveBottom : pal::kKnobBottom));
  p_.line(x + 3, y + h / 2, x + w - 3, y + h / 2, 1.6, withAlpha(shade(colour, 0.8f), 1));
  p_.line(x + 2, y + 1, x + w - 2, y + 1, 0.8, rgb(pal::kWhite, 0.6f));
}

void Looks::panKnob(const Control& c, double x, double y, Colour colour, bool active) {
  const double r = c.width / 2, cx = x + r, cy = y + c.height / 2;
  p_.circle(cx, cy + 1, r + 1.5, rgb(pal::kBlack, 0.55f));
  p_.roundRect(cx - r, cy - r, 2 * r, 2 * r, r, rgb(active ? pal::kKnobActiveTop : pal::kKnobTop),
               rgb(active ? pal::kKnobActiveBottom : pal::kKnobBottom));
  p_.circle(cx, cy, 2, shade(colour, 0.8f));
}

void Looks::stutterBands(const Control& c) {
  // A backdrop behind each row of the panel's buttons.
  Layers::BandRows rows;
  const int n = Layers::bandRows(c, rows);
  for (int i = 0; i < n; ++i)
    stutterBand(rows[static_cast<std::size_t>(i)].y, rows[static_cast<std::size_t>(i)].height);
}

void Looks::stutterBand(double y, double height) {
  // As wide as the stage, around a row of buttons `height` tall whose top is at y.
  const double w = p_.view().stageW - 12, h = height + 6;
  p_.roundRect(6, y - 3, w, h, 10, rgb(pal::kBandTop, 0.92f), rgb(pal::kBandBottom, 0.92f));
  p_.roundRectOutline(6, y - 3, w, h, 10, 1, rgb(pal::kBandEdge, 0.8f));
}

void Looks::stutter(const Control& c, double x, double y, bool stop, bool hover) {
  const Colour fam = rgb(c.colour ? c.colour : pal::kViolet);
  const double w = c.width, h = c.height;
  if (stop) {
    // Running: pulses in the channel's colour (the glow, stutterGlow).
    p_.roundRect(x, y, w, h, 8, shade(fam, 0.85f), shade(fam, 0.55f));
    p_.roundRectOutline(x, y, w, h, 8, 1.2, shade(fam, 1.4f));
    // Where the floor makes the words too wide, the square and the number say it.
    std::string text = "\xE2\x96\xA0 STOP " + c.label;
    if (labelFloor() > 11.5 && p_.textWidth(text, labelFloor()) > w - 8)
      text = "\xE2\x96\xA0 " + c.label;
    label(c, text, x + w / 2, y + h / 2, 11.5, rgb(pal::kWhite), Align::Centre);
    return;
  }
  p_.roundRect(x, y, w, h, 8, rgb(hover ? pal::kStutterHoverTop : pal::kStutterTop),
               rgb(pal::kStutterBottom));
  p_.roundRectOutline(x, y, w, h, 8, 1, withAlpha(fam, 0.6f));
  // A little square wave, then the channel number.
  const double ix = x + 12, iy = y + h / 2;
  const Colour ic = shade(fam, 1.2f);
  p_.line(ix - 6, iy + 4, ix - 3, iy + 4, 1.5, ic);
  p_.line(ix - 3, iy + 4, ix - 3, iy - 4, 1.5, ic);
  p_.line(ix - 3, iy - 4, ix + 1, iy - 4, 1.5, ic);
  p_.line(ix + 1, iy - 4, ix + 1, iy + 4, 1.5, ic);
  p_.line(ix + 1, iy + 4, ix + 5, iy + 4, 1.5, ic);
  p_.line(ix + 5, iy + 4, ix + 5, iy - 4, 1.5, ic);
  std::string text = "STUT " + c.label;
  if (labelFloor() > 11.5 && p_.textWidth(text, labelFloor()) > w - 28) text = c.label;
  label(c, text, x + 22, y + h / 2, fit(text, w - 28, 11.5), kText, Align::Left, true, false);
}

void Looks::stutterGlow(const Control& c, double x, double y) {
  p_.glow(x, y, c.width, c.height, 8, 7, rgb(c.colour ? c.colour : pal::kViolet));
}

void Looks::openGlow(const Control& c, double x, double y) {
  p_.glow(x, y, c.width, c.height, std::min(14.0, c.height / 2.6), 16,
          rgb(lookInfo(c.look).style.colours.border));
}

void Looks::button(const Control& c, double x, double y, const ButtonStyle& s, bool hover) {
  const double w = c.width, h = c.height;
  const double r = std::min(14.0, h / 2.6);
  // REC MIX is lit while it records, LINK while it is joined.
  const pal::ButtonColours& colours = c.look == Look::MixRec && c.selected    ? pal::kMixRecLit
                                      : c.look == Look::Session && c.selected ? pal::kSessionLit
                                                                              : s.colours;
  Colour top = rgb(colours.top), bottom = rgb(colours.bottom);
  const Colour tc = rgb(colours.text);
  if (hover) {
    top = shade(top, 1.12f);
    bottom = shade(bottom, 1.1f);
  }
  if (c.look == Look::MenuItem || c.look == Look::MenuExit) {
    // The open menu is one opaque card over whatever lies below it.
    p_.roundRect(x - 4, y - 4, w + 8, h + 8, 6, rgb(pal::kMenuCard));
    p_.roundRect(x, y, w, h, r, top, bottom);
    p_.roundRectOutline(x, y, w, h, r, 1, rgb(colours.border, hover ? 1.f : 0.7f));
    p_.circle(x + 22, y + h / 2, 4, withAlpha(tc, 0.8f));
    label(c, c.label, x + 40, y + h / 2, 15, tc, Align::Left);
    if (*s.suffix)
      p_.text(s.suffix, x + w - 18, y + h / 2, std::max(15.0, labelFloor()), withAlpha(tc, 0.6f),
              Align::Right);
    return;
  }
  // Open pulses a glow round it, drawn first (openGlow).
  p_.glow(x, y + 2, w, h, r, 5, rgb(pal::kBlack, 0.45f));
  p_.roundRect(x, y, w, h, r, top, bottom);
  p_.roundRect(x + 1.5, y + 1.5, w - 3, h * 0.45, r - 1, rgb(pal::kWhite, 0.10f),
               rgb(pal::kWhite, 0));
  p_.roundRectOutline(x, y, w, h, r, 1, rgb(colours.border, hover ? 1.f : 0.7f));
  if (c.look == Look::Menu) {
    // Three bars before the label.
    const double size = std::max(16.0, labelFloor());
    const double tw = p_.textWidth(c.label, size);
    const double bx = x + w / 2 - tw / 2 - 14;
    for (int i = -1; i <= 1; ++i)
      p_.line(bx - 8, y + h / 2 + i * 5, bx + 8, y + h / 2 + i * 5, 2, tc);
    label(c, c.label, x + w / 2 + 10, y + h / 2, size, tc, Align::Centre);
    return;
  }
  std::string text = s.prefix + c.label + s.suffix;
  const double base = c.look == Look::Close ? 26 : h >= 56 ? 16 : 14;
  double size = fit(text, w - 16, base);
  bool bold = true;
  // Where that is below the floor (a small screen): the label without its marks (an arrow, a
  // dot), then in the regular weight, at the floor; below it only where none of those fits
  // inside the button's edge.
  if (const double floor = labelFloor(); size < floor) {
    const std::string plain = c.label;
    const std::pair<const std::string*, bool> tries[] = {
        {&plain, true}, {&text, false}, {&plain, false}};
    for (const auto& [t, b] : tries) {
      if (p_.textWidth(*t, floor, b) > w - 10) continue;
      text = *t;
      size = floor;
      bold = b;
      break;
    }
    if (size < floor) size = fit(text, w - 6, base);
  }
  label(c, text, x + w / 2, y + h / 2, size, tc, Align::Centre, bold, false);
}

void Looks::radio(const Control& c, double x, double y, bool hover) {
  const bool on = c.selected;
  const double w = c.width, h = c.height, r = 10;
  if (on) {
    p_.glow(x, y, w, h, r, 10, rgb(pal::kViolet, 0.45f));
    p_.roundRect(x, y, w, h, r, rgb(pal::kRadioOnTop), rgb(pal::kRadioOnBottom));
    p_.roundRectOutline(x, y, w, h, r, 1.2, rgb(pal::kRadioOnEdge));
  } else {
    p_.roundRect(x, y, w, h, r, rgb(hover ? pal::kRadioHoverTop : pal::kRadioTop),
                 rgb(pal::kRadioBottom));
    p_.roundRectOutline(x, y, w, h, r, 1, rgb(pal::kRadioEdge));
  }
  label(c, c.label, x + w / 2, y + h / 2, 18, on ? rgb(pal::kWhite) : kDim, Align::Centre);
}

void Looks::keycap(const Control& c, double x, double y) {
  // On a small screen the key keeps a legible size and the cap grows round it, from the
  // corner of the pad it sits in (the pad then leaves its family's name out).
  const double size = std::max(std::min(15.0, c.height * 0.72), labelFloor());
  const double h = std::max(c.height, size * 1.3);
  const double w = std::max(c.width, p_.textWidth(c.label, size) + 10);
  x += c.width - w;
  const double r = std::min(6.0, h / 3);
  p_.glow(x, y + 2, w, h, r, 5, rgb(pal::kBlack, 0.7f));
  p_.roundRect(x, y, w, h, r, rgb(pal::kCapSideTop), rgb(pal::kCapSideBottom));
  p_.roundRect(x + 2, y + 1.5, w - 4, h - 4.5, r - 1, rgb(pal::kCapTop), rgb(pal::kCapBottom));
  label(c, c.label, x + w / 2, y + h / 2 - 1, size, rgb(pal::kInk), Align::Centre);
}

}  // namespace orv::screen
