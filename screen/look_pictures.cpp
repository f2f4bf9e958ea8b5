// The screen's pictures, all drawn by code: the display, the key legend, the record light,
// the mixer cover, the logo header, the intro, the promotion card and the house ads.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "base/constants.h"
#include "screen/looks.h"

namespace orv::screen {

namespace pal = palette;

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string part; std::getline(ss, part, sep);) out.push_back(part);
  return out;
}

}  // namespace

void Looks::wordmark(const Control& c, double x, double cy, double size, Align align,
                     const std::array<int, 6>& families) {
  // "ORVANE" with a gradient-like two-tone: bright letters over a coloured underline.
  size = std::max(size, labelFloor());
  const double w = p_.textWidth("ORVANE", size);
  const double left = align == Align::Centre ? x - w / 2 : align == Align::Right ? x - w : x;
  label(c, "ORVANE", left, cy, size, kText, Align::Left);
  const double seg = w / 6;
  for (std::size_t i = 0; i < 6; ++i)
    p_.roundRect(left + double(i) * seg + 1, cy + size * 0.52, seg - 2, std::max(2.0, size * 0.06),
                 1, rgb(families[i]));
}

void Looks::caption(const Control& c, double x, double y) {
  label(c, c.label, x + 4, y + c.height / 2, 13, kDim, Align::Left);
}

void Looks::note(const Control& c, double x, double y) {
  p_.roundRect(x, y, c.width, c.height, 5, rgb(pal::kDisplayTop));
  const double size = fit(c.label, c.width - 12, 12);
  label(c, c.label, x + 6, y + c.height / 2, size, c.selected ? rgb(pal::kDanger.border) : kText,
        Align::Left, true, false);
}

void Looks::display(const Control& c, double x, double y, const ScreenModel& m) {
  const double w = c.width, h = c.height;
  p_.roundRect(x, y, w, h, 14, rgb(pal::kDisplayTop), rgb(pal::kDisplayBottom));
  p_.roundRectOutline(x, y, w, h, 14, 1.2, rgb(pal::kBorder));
  wordmark(c, x + 18, y + 24, 20, Align::Left, m.familyColours);
  // Status line from what the screen shows, left of the beat row (displayBeat), which ends 18
  // from the right edge; in short where the long one would be set below the floor.
  const std::string size = m.mixSize ? std::to_string(m.mixSize) : std::string("-");
  std::string status = std::to_string(m.loopsOn) + (m.loopsOn == 1 ? " LOOP" : " LOOPS") +
                       " ON   \xC2\xB7   MIX SIZE " + size;
  const double room = w - 36 - 126 - 12;
  if (labelFloor() > 0 && p_.textWidth(status, labelFloor()) > room)
    status = std::to_string(m.loopsOn) + " ON \xC2\xB7 MIX " + size;
  label(c, status, x + 18, y + 54, fit(status, room, 12), withAlpha(kText, 0.75f), Align::Left,
        true, false);
  // Thirty level bars, one per channel, in the channels' colours; their fill moves
  // (displayBars).
  const double bx = x + 16, bw = (w - 32) / kLoopCount, top = y + 72, bottom = y + h - 26;
  for (int n = 1; n <= kLoopCount; ++n) {
    const ChannelView& ch = m.channel(n);
    const double cx = bx + (n - 1) * bw;
    p_.roundRect(cx + 1.5, top, bw - 3, bottom - top, 3, rgb(pal::kDisplayBar));
    if (ch.on) p_.roundRect(cx + 3, bottom + 5, bw - 6, 3, 1.5, colourOf(ch));
    if (n % 5 == 1)
      aside(std::to_string(n), cx + bw / 2, bottom + 15, 8.5, kFaint, Align::Centre, false);
  }
}

void Looks::displayBars(const Control& c, double x, double y, const ScreenModel& m) {
  const double bw = (c.width - 32) / kLoopCount, top = y + 72, bottom = y + c.height - 26;
  for (int n = 1; n <= kLoopCount; ++n) {
    const ChannelView& ch = m.channel(n);
    const double level = std::clamp(ch.level, 0.0, 1.0);
    if (level <= 0.01) continue;
    const double cx = x + 16 + (n - 1) * bw, lh = (bottom - top) * level;
    const Colour col = colourOf(ch);
    p_.roundRect(cx + 1.5, bottom - lh, bw - 3, lh, 3, shade(col, 1.35f), col);
  }
}

void Looks::displayBeat(const Control& c, double x, double y, const ScreenModel& m) {
  constexpr double kCell = 12, kGap = 3, kBarGap = 9, kHigh = 11;
  const double right = x + c.width - 18, cy = y + 54;
  double cx = right - (8 * kCell + 7 * kGap + kBarGap - kGap);
  for (int b = 0; b < 8; ++b) {
    if (b == 4) {
      // The bar line.
      p_.line(cx + (kBarGap - kGap) / 2 - kGap / 2, cy - kHigh / 2 - 3,
              cx + (kBarGap - kGap) / 2 - kGap / 2, cy + kHigh / 2 + 3, 1.2, rgb(pal::kBeatLine));
      cx += kBarGap - kGap;
    }
    const bool down = b % 4 == 0;
    if (b == m.beat) {
      p_.glow(cx - 1, cy - kHigh / 2 - 1, kCell + 2, kHigh + 2, 3, 6,
              rgb(pal::kBeatOnBottom, 0.6f));
      p_.roundRect(cx, cy - kHigh / 2, kCell, kHigh, 2.5, rgb(pal::kBeatOnTop),
                   rgb(pal::kBeatOnBottom));
    } else {
      p_.roundRect(cx, cy - kHigh / 2, kCell, kHigh, 2.5, rgb(down ? pal::kBeatDown : pal::kBeat));
      p_.roundRectOutline(cx, cy - kHigh / 2, kCell, kHigh, 2.5, 1, rgb(pal::kBeatEdge));
    }
    cx += kCell + kGap;
  }
}

void Looks::keyLegend(const Control& c, double x, double y) {
  const double w = c.width, h = c.height;
  p_.glow(x, y, w, h, 14, 10, rgb(pal::kBlack, 0.6f));
  // Opaque: what the display shows under it would only blur the keys.
  p_.roundRect(x, y, w, h, 14, rgb(pal::kLegendTop), rgb(pal::kLegendBottom));
  p_.roundRectOutline(x, y, w, h, 14, 1.2, rgb(pal::kViolet, 0.9f));
  label(c, "KEY MAP", x + 18, y + 22, 13, rgb(pal::kLegendTitle), Align::Left);
  aside("PAD KEYS ARE SHOWN ON THE PADS", x + w - 18, y + 22, 9.5, kDim, Align::Right, false);
  const double keySize = std::max(13.0, labelFloor());
  const auto rows = split(c.label, '\n');
  // The rows share what is left under the title.
  const double step =
      rows.empty() ? 0 : std::min(46.0, (h - 48) / static_cast<double>(rows.size()));
  double ry = y + 38 + step / 2;
  for (const auto& row : rows) {
    const auto f = split(row, '\t');
    if (f.empty()) continue;
    // Each key as a cap, then what it does.
    double kx = x + 22;
    for (const auto& k : split(f[0], ' ')) {
      if (k.empty()) continue;
      // The cap grows round a key drawn larger on a small screen.
      const double kw = std::max(30.0, p_.textWidth(k, keySize) + 16);
      const double kh = std::max(28.0, keySize * 1.35);
      p_.roundRect(kx, ry - kh / 2, kw, kh, 6, rgb(pal::kLegendCapSideTop),
                   rgb(pal::kLegendCapSideBottom));
      p_.roundRect(kx + 1.5, ry - kh / 2 + 1, kw - 3, kh - 4, 5, rgb(pal::kLegendCapTop),
                   rgb(pal::kLegendCapBottom));
      label(c, k, kx + kw / 2, ry - 1.5, keySize, rgb(pal::kInk), Align::Centre);
      kx += kw + 8;
    }
    if (f.size() > 1) label(c, f[1], x + 176, ry, 14, kText, Align::Left);
    ry += step;
  }
}

void Looks::recBase(const Control& c, double x, double y) {
  const double w = c.width, h = c.height, cx = x + 26, cy = y + h / 2;
  p_.roundRect(x, y, w, h, 14, rgb(pal::kRecTop), rgb(pal::kRecBottom));
  p_.roundRectOutline(x, y, w, h, 14, 1, rgb(pal::kBorder));
  p_.circle(cx, cy, 9, rgb(pal::kRecOff));
  label(c, c.label, x + 44, cy, 15, kFaint, Align::Left);
}

void Looks::recLit(const Control& c, double x, double y) {
  const double cx = x + 26, cy = y + c.height / 2;
  p_.glow(cx - 9, cy - 9, 18, 18, 9, 14, rgb(pal::kRecGlow, 0.8f));
  p_.radial(cx, cy, 9, rgb(pal::kRecInner), rgb(pal::kRecOuter));
  label(c, c.label, x + 44, cy, 15, rgb(pal::kRecText), Align::Left);
}

void Looks::cover(const Control& c, double x, double y) {
  const double w = c.width, h = c.height;
  p_.roundRect(x, y, w, h, 0, rgb(pal::kCoverTop), rgb(pal::kCoverBottom));
  // Diagonal hatching.
  for (double sx = x - h; sx < x + w; sx += 18)
    p_.line(std::max(x, sx), y + (std::max(x, sx) - sx), std::min(x + w, sx + h),
            y + (std::min(x + w, sx + h) - sx), 5, rgb(pal::kWhite, 0.018f));
  p_.line(x, y + 0.5, x + w, y + 0.5, 1.5, rgb(pal::kViolet, 0.6f));
  // Two lines each side, further apart where the floor makes them larger.
  const double up = std::max(9.0, labelFloor() * 0.55), down = std::max(12.0, labelFloor() * 0.6);
  label(c, "MIXER", x + 28, y + h / 2 - up, 16, kText, Align::Left);
  label(c, "VOLUME AND PAN OF EVERY LOOP", x + 28, y + h / 2 + down, 11, kDim, Align::Left, false);
  label(c, "FADERS LOCKED", x + w - 28, y + h / 2 - up, 13, kDim, Align::Right);
  label(c, "TAP OPEN MIXER TO UNLOCK BOTH ROWS", x + w - 28, y + h / 2 + down, 11, kFaint,
        Align::Right, false);
}

void Looks::logo(const Control& c, double x, double y, const std::array<int, 6>& families) {
  const double w = c.width, h = c.height;
  p_.roundRect(x, y, w, h, 0, rgb(pal::kLogoTop), rgb(pal::kLogoBottom));
  const double seg = w / 6;
  for (std::size_t i = 0; i < 6; ++i)
    p_.roundRect(x + double(i) * seg, y + h - 3, seg, 3, 0, rgb(families[i], 0.9f));
  wordmark(c, x + 28, y + h / 2 - 2, 30, Align::Left, families);
  label(c, "MIX VANTRO BEATS", x + 200, y + h / 2 - 2, 13, kDim, Align::Left);
}

void Looks::logoBars(const Control& c, double x, double y, const ScreenModel& m) {
  const double w = c.width, h = c.height;
  // The newest reading on the right; each bar's height is its level from -36 dBFS (the bar's
  // rest) to full scale, so the row moves with the music and stands still in silence.
  const std::size_t count = m.outputLevels.size();
  for (std::size_t i = 0; i < count; ++i) {
    const double level = m.outputLevels[count - 1 - i];
    const double loud = level > 0 ? std::clamp((20 * std::log10(level) + 36) / 36, 0.0, 1.0) : 0.0;
    const double bh = 6 + (h - 26) * loud;
    const double bx = x + w - 40 - static_cast<double>(i) * 14;
    p_.roundRect(bx, y + h / 2 - bh / 2 - 2, 8, bh, 3,
                 rgb(m.familyColours[i % 6], 0.35f + 0.5f * static_cast<float>(loud)));
  }
}

void Looks::intro(const Control& c, double x, double y, const std::array<int, 6>& families,
                  double timeMs) {
  introStill(c, x, y, families);
  // Thirty pads in a ring, lighting up one after the other.
  for (int n = 0; n < kLoopCount; ++n) {
    double px, py, lit;
    Layers::introPadAt(c, n, timeMs, &px, &py, &lit);
    introPad(px - 9, py - 9, n, lit, families);
  }
  introBar(c, x, y, timeMs);
}

void Looks::introStill(const Control& c, double x, double y, const std::array<int, 6>& families) {
  const double w = c.width, h = c.height, cx = x + w / 2, cy = y + h / 2;
  p_.roundRect(x, y, w, h, 0, rgb(pal::kIntroTop), rgb(pal::kIntroBottom));
  p_.radial(cx, cy - 30, h * 0.62, rgb(pal::kIntroHalo, 0.9f), rgb(pal::kIntroTop, 0));
  p_.roundRectOutline(cx - 236, cy - 266, 472, 472, 236, 1.2, rgb(pal::kWhite, 0.06f));
  wordmark(c, cx, cy - 50, 112, Align::Centre, families);
  label(c, "LIVE LOOP MIXER", cx, cy + 48, 22, rgb(pal::kLilac), Align::Centre);
  label(c, "30 loops \xC2\xB7 one tempo \xC2\xB7 always in time", cx, cy + 84, 16, kDim,
        Align::Centre, false);
  // The loading bar's groove.
  p_.roundRect(cx - 180, y + h - 92, 360, 6, 3, rgb(pal::kIntroGroove));
  label(c, "LOADING LOOPS", cx, y + h - 66, 12, kFaint, Align::Centre);
}

void Looks::introPad(double x, double y, int n, double lit, const std::array<int, 6>& families) {
  const Colour col = rgb(families[static_cast<std::size_t>(n % 6)]);
  p_.glow(x, y, 18, 18, 6, 14, withAlpha(col, float(0.15 + 0.4 * lit)));
  p_.roundRect(x, y, 18, 18, 6, shade(col, float(0.5 + 0.6 * lit)), shade(col, 0.45f));
}

void Looks::introBar(const Control& c, double x, double y, double timeMs) {
  // It fills while the intro stays up.
  const double fill = std::fmod(timeMs / 1000.0 / 4.5, 1.0);
  p_.roundRect(x + c.width / 2 - 180, y + c.height - 92, 360 * fill, 6, 3, rgb(pal::kIntroBarStart),
               rgb(pal::kIntroBarEnd));
}

void Looks::promo(const Control& c, double x, double y, const std::array<int, 6>& families) {
  const double w = c.width, h = c.height;
  const auto parts = split(c.label, '\t');
  p_.glow(x, y + 2, w, h, 14, 6, rgb(pal::kBlack, 0.5f));
  p_.roundRect(x, y, w, h, 14, rgb(pal::kPromoTop), rgb(pal::kPromoBottom));
  p_.roundRectOutline(x, y, w, h, 14, 1, rgb(pal::kPromoEdge, 0.8f));
  // The title beside a tiny drum-pad grid, the app's icon; on a small screen, where the
  // title would be set below the floor there, across the card without the icon, in the
  // regular weight if bold is too wide.
  const std::string title = parts.empty() ? "" : parts[0];
  const double floor = labelFloor();
  const bool icon = floor == 0 || p_.textWidth(title, floor) <= w - 70;
  if (icon)
    for (int i = 0; i < 4; ++i)
      p_.roundRect(x + w - 46 + (i % 2) * 15, y + 14 + (i / 2) * 15, 12, 12, 3,
                   rgb(families[static_cast<std::size_t>(i * 2 % 6)]));
  aside("OUR OTHER APP", x + 14, y + 18, 9.5, rgb(pal::kLilac), Align::Left, false);
  const double room = icon ? w - 70 : w - 24;
  const bool bold = icon || p_.textWidth(title, floor) <= room;
  label(c, title, x + 14, y + 38, fit(title, room, 15, bold), kText, Align::Left, bold, false);
  if (parts.size() > 1) aside(parts[1], x + 14, y + 56, 10.5, kDim, Align::Left, false);
}

void Looks::shareBox(const Control& c, double x, double y) {
  p_.roundRect(x - 4, y - 4, c.width + 8, c.height + 8, 12, rgb(pal::kShareBox, 0.9f));
}

void Looks::ads(const ScreenModel& m) {
  p_.setOpacity(1);
  if (m.bannerShown) {
    const Rect r = m.banner;
    p_.roundRect(r.x, r.y, r.width, r.height, 0, rgb(pal::kBannerTop), rgb(pal::kBannerBottom));
    p_.line(r.x, r.y + r.height - 0.5, r.x + r.width, r.y + r.height - 0.5, 1,
            rgb(pal::kBannerLine));
    p_.roundRect(r.x + 14, r.y + r.height / 2 - 10, 30, 20, 4, rgb(pal::kBadge));
    p_.text("AD", r.x + 29, r.y + r.height / 2, 11, rgb(pal::kAdInk), Align::Centre);
    p_.text("VANTRO DRUMS", r.x + 60, r.y + r.height / 2 - 9, 17, kText, Align::Left);
    p_.text("The free drum machine from the makers of Orvane", r.x + 60, r.y + r.height / 2 + 12,
            11, rgb(pal::kBannerText), Align::Left, false);
    p_.roundRect(r.x + r.width - 130, r.y + r.height / 2 - 16, 110, 32, 16,
                 rgb(pal::kBannerButtonTop), rgb(pal::kBannerButtonBottom));
    p_.text("INSTALL", r.x + r.width - 75, r.y + r.height / 2, 13, rgb(pal::kBannerButtonText),
            Align::Centre);
  }
  if (m.interstitialShown) {
    const StageView& v = p_.view();
    p_.fillRect(0, 0, v.stageW, v.stageH, rgb(pal::kBlack, 0.78f));
    const Rect r = m.interstitial;
    p_.glow(r.x, r.y, r.width, r.height, 22, 24, rgb(pal::kBlack, 0.8f));
    p_.roundRect(r.x, r.y, r.width, r.height, 22, rgb(pal::kAdTop), rgb(pal::kAdBottom));
    p_.roundRectOutline(r.x, r.y, r.width, r.height, 22, 1.2, rgb(pal::kAdEdge, 0.8f));
    p_.roundRect(r.x + 24, r.y + 22, 40, 24, 5, rgb(pal::kBadge));
    p_.text("AD", r.x + 44, r.y + 34, 13, rgb(pal::kAdInk), Align::Centre);
    const double cx = r.x + r.width / 2;
    // Sixteen drum pads as the picture.
    for (int i = 0; i < 16; ++i) {
      const double px = cx - 118 + (i % 4) * 60, py = r.y + 80 + (i / 4) * 60;
      const Colour col = rgb(m.familyColours[static_cast<std::size_t>((i + i / 4) % 6)]);
      p_.roundRect(px, py, 52, 52, 10, shade(col, 0.9f), shade(col, 0.5f));
    }
    p_.text("VANTRO DRUMS", cx, r.y + r.height - 150, 44, kText, Align::Centre);
    p_.text("Sixteen pads, zero latency, free.", cx, r.y + r.height - 108, 18, rgb(pal::kLilac),
            Align::Centre, false);
    p_.roundRect(cx - 110, r.y + r.height - 78, 220, 50, 25, rgb(pal::kAdButtonTop),
                 rgb(pal::kAdButtonBottom));
    p_.text("INSTALL", cx, r.y + r.height - 53, 18, rgb(pal::kWhite), Align::Centre);
    const Rect b = m.closeButton;
    p_.circle(b.x + b.width / 2, b.y + b.height / 2, b.width / 2, rgb(pal::kBlack, 0.55f));
    p_.roundRectOutline(b.x + 2, b.y + 2, b.width - 4, b.height - 4, b.width / 2, 1.5,
                        rgb(pal::kWhite, 0.8f));
    p_.text("\xC3\x97", b.x + b.width / 2, b.y + b.height / 2, 30, rgb(pal::kWhite), Align::Centre);
  }
}

}  // namespace orv::screen
