#include "screen/layers.h"

#include <algorithm>
#include <cmath>

#include "base/constants.h"

namespace orv::screen {

namespace {

constexpr double kPi = 3.14159265358979323846;

template <typename T>
void put(std::string& key, const T& v) {
  key.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put(std::string& key, const std::string& s) {
  put(key, s.size());
  key += s;
}

}  // namespace

float Layers::stutterPulse(double timeMs) {
  return 0.25f + 0.3f * (0.5f + 0.5f * static_cast<float>(std::sin(timeMs * 0.0314)));
}

float Layers::openPulse(double timeMs) {
  return 0.25f + 0.25f * (0.5f + 0.5f * static_cast<float>(std::sin(timeMs * 0.004)));
}

void Layers::introPadAt(const Control& c, int n, double timeMs, double* x, double* y, double* lit) {
  const double a = -kPi / 2 + 2 * kPi * n / kLoopCount;
  *x = c.stageX() + c.width / 2 + std::cos(a) * 300;
  *y = c.stageY() + c.height / 2 - 30 + std::sin(a) * 300;
  *lit = 0.5 + 0.5 * std::sin(timeMs / 1000.0 * 3 - n * 0.42);
}

int Layers::bandRows(const Control& c, BandRows& rows) {
  int n = 0;
  for (const Control* k : c.children()) {
    const double ky = k->stageY();
    bool found = false;
    for (int i = 0; i < n; ++i)
      found = found || std::abs(rows[static_cast<std::size_t>(i)].y - ky) < 1;
    if (found || n == kMaxBandRows) continue;
    rows[static_cast<std::size_t>(n++)] = {ky, k->height};
  }
  return n;
}

void Layers::build(const ControlTree& tree, const Frame& f, const StageView& view,
                   bool introInParts, bool bandsKept) {
  f_ = &f;
  view_ = view;
  introInParts_ = introInParts;
  bandsKept_ = bandsKept;
  introParts_ = false;
  used_ = 0;
  background_.clear();
  for (const Control* c : tree.all()) {
    if (c == &tree.stage() || !c->visible) continue;
    // Opacity and visibility of the ancestors.
    float parentAlpha = 1;
    bool shown = true;
    for (const Control* a = c->parent(); a; a = a->parent()) {
      shown = shown && a->visible;
      parentAlpha *= static_cast<float>(std::clamp(a->alpha, 0.0, 1.0));
    }
    if (!shown) continue;
    add(*c, parentAlpha);
  }
}

void Layers::dropFirst(std::size_t n) {
  std::rotate(layers_.begin(), layers_.begin() + static_cast<std::ptrdiff_t>(n),
              layers_.begin() + static_cast<std::ptrdiff_t>(used_));
  used_ -= n;
}

std::uint64_t Layers::backgroundKey() const {
  // FNV-1a over what each piece shows and where.
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const auto& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    // The bytes of the value itself, a pointer's too: what it points to is hashed apart.
    for (std::size_t i = 0; i < sizeof v; ++i)  // NOLINT(bugprone-sizeof-expression)
      h = (h ^ b[i]) * 1099511628211ull;
  };
  for (const BackgroundPiece& b : background_) {
    mix(b.control);
    mix(b.x);
    mix(b.y);
    mix(b.alpha);
    mix(b.control->width);
    mix(b.control->height);
    mix(b.control->look);
  }
  return h;
}

Layer& Layers::push(Part part, char kind, const Control& c, float alpha, bool live) {
  if (used_ == layers_.size()) layers_.emplace_back();
  Layer& l = layers_[used_++];
  l.part = part;
  l.control = &c;
  l.x = c.stageX();
  l.y = c.stageY();
  l.alpha = alpha;
  l.live = live;
  l.baked = 1;
  l.picture = nullptr;
  l.length = 0;
  l.index = 0;
  // What every picture shows: its part, the control's size and what it writes on it.
  std::string& k = l.key;
  k.clear();
  if (live) return l;
  k += kind;
  put(k, c.look);
  put(k, static_cast<int>(c.kind()));
  put(k, c.width);
  put(k, c.height);
  put(k, c.colour);
  put(k, c.selected);
  put(k, f_->hovered(c));
  put(k, f_->dragged(c));
  put(k, c.label);
  put(k, c.text);
  return l;
}

void Layers::fill(Part part, const Control& c, Colour colour, double x, double y, double length,
                  float alpha) {
  const double scale = view_.scale();
  const double len = std::max(1.0, std::round(length * scale)) / scale;
  Layer& l = push(part, 'f', c, alpha);
  l.x = x;
  l.y = y;
  l.length = len;
  // Only the colour and the length show: fills of one colour share their pictures.
  l.key.clear();
  l.key += 'f';
  put(l.key, part == Part::VolumeFill);
  put(l.key, colour);
  put(l.key, len);
}

void Layers::glow(Part part, const Control& c, float alpha) {
  Layer& l = push(part, 'g', c, alpha);
  // A glow shows only its shape and colour.
  l.key.clear();
  l.key += 'g';
  put(l.key, c.look);
  put(l.key, c.width);
  put(l.key, c.height);
  put(l.key, c.colour);
}

void Layers::add(const Control& c, float parentAlpha) {
  const LookInfo& look = lookInfo(c.look);
  const float own = static_cast<float>(std::clamp(c.alpha, 0.0, 1.0));
  const float alpha = parentAlpha * own;
  const ChannelView& ch = f_->model->channel(c.channel);
  using Role = LookInfo::Role;
  if (look.role == Role::Light) {
    // Lights show their dark base at the parent's opacity and their lit part at their own.
    if (parentAlpha > 0.002f) push(look.part, 'b', c, parentAlpha);
    if (alpha <= 0.002f) return;
    Layer& lit = push(look.lit, 'l', c, alpha);
    if (look.lit == Part::MeterLit) put(lit.key, colourOf(ch));
    return;
  }
  if (alpha <= 0.002f) return;
  if (look.role == Role::Background) {
    background_.push_back({&c, c.stageX(), c.stageY(), alpha});
    return;
  }
  Part part = look.part;
  if (look.role == Role::Nothing) return;
  if (look.role == Role::ByKind) {
    switch (c.kind()) {
      case ControlKind::Button:
        part = Part::Button;
        break;
      case ControlKind::Radio:
        part = Part::Radio;
        break;
      case ControlKind::TextField:
      case ControlKind::Stage:
        return;
      default:
        part = Part::Plain;
        break;
    }
  }
  switch (part) {
    case Part::Intro:
      if (!introInParts_) {
        // The intro moves all the time. (The first frame drawn in parts draws it so too: its
        // backdrop's texture is made on the next one.)
        push(part, 'i', c, alpha, true);
        return;
      }
      // Where the CPU draws, the intro in parts that change only where they move.
      push(Part::IntroBackdrop, 'I', c, alpha, true);
      introParts_ = true;
      for (int n = 0; n < kLoopCount; ++n) {
        double px, py, lit;
        introPadAt(c, n, f_->timeMs, &px, &py, &lit);
        Layer& pad = push(Part::IntroPad, 'P', c, alpha);
        pad.x = px - 9;
        pad.y = py - 9;
        pad.length = std::round(lit * 16) / 16;
        pad.index = n;
        pad.key.clear();
        pad.key += 'P';
        put(pad.key, n % 6);
        put(pad.key, pad.length);
      }
      push(Part::IntroBar, 'L', c, alpha, true);
      return;
    case Part::StutterBands:
      if (!bandsKept_) {
        // A few shapes as wide as the stage: cheaper drawn than kept, where a GPU draws them.
        push(part, 'i', c, alpha, true);
        return;
      }
      {
        // Kept, a picture per row, where the CPU draws: each row a band behind its buttons.
        BandRows rows;
        const int n = bandRows(c, rows);
        for (int i = 0; i < n; ++i) {
          Layer& l = push(Part::StutterBand, 'B', c, alpha);
          l.x = 0;
          l.y = rows[static_cast<std::size_t>(i)].y;
          l.length = rows[static_cast<std::size_t>(i)].height;
          l.key.clear();
          l.key += 'B';
          put(l.key, view_.stageW);
          put(l.key, l.length);
        }
      }
      return;
    case Part::StutterStop:
      // Pulsing glows: one picture shown at the pulse's opacity.
      glow(Part::StutterGlow, c, alpha * stutterPulse(f_->timeMs));
      break;
    case Part::Button:
      if (c.look == Look::Open) glow(Part::OpenGlow, c, alpha * openPulse(f_->timeMs));
      break;
    default:
      break;
  }
  Layer& l = push(part, 'p', c, alpha);
  // What else the picture shows.
  std::string& k = l.key;
  switch (part) {
    case Part::Pad:
      put(k, c.channel);
      put(k, ch.on);
      break;
    case Part::Highlight:
    case Part::Fader:
    case Part::PanKnob:
      put(k, colourOf(ch));
      break;
    case Part::VolumeGroove: {
      const Rect& knob = ch.volumeKnob;
      const bool hasKnob = knob.width > 0 || knob.height > 0;
      const double capH = hasKnob ? knob.height : 12;
      put(k, capH);
      // The fill: one picture per colour and length in whole pixels, wherever it lies.
      const double top = l.y + capH / 2, bottom = l.y + c.height + capH / 2;
      const double x = l.x;
      if (hasKnob) {
        const double ky = std::clamp(knob.y + capH / 2, top, bottom);
        if (bottom - ky > 0.5)
          fill(Part::VolumeFill, c, colourOf(ch), x + c.width / 2 - 2, ky, bottom - ky, alpha);
      }
      break;
    }
    case Part::BalanceGroove: {
      const Rect& knob = ch.balanceKnob;
      const bool hasKnob = knob.width > 0 || knob.height > 0;
      const double kw = hasKnob ? knob.width : 12;
      put(k, kw);
      put(k, colourOf(ch));
      const double cy = l.y + c.height / 2, left = l.x + kw / 2, right = l.x + c.width + kw / 2;
      const double mid = (left + right) / 2;
      if (hasKnob) {
        const double kx = std::clamp(knob.x + kw / 2, left, right);
        if (std::abs(kx - mid) > 0.5)
          fill(Part::BalanceFill, c, colourOf(ch), std::min(kx, mid), cy - 1.5, std::abs(kx - mid),
               alpha);
      }
      break;
    }
    case Part::Display: {
      const ScreenModel& m = *f_->model;
      put(k, m.loopsOn);
      put(k, m.mixSize);
      for (int n = 1; n <= kLoopCount; ++n) {
        put(k, m.channel(n).on);
        put(k, colourOf(m.channel(n)));
      }
      put(k, m.familyColours);
      push(Part::DisplayBars, 'm', c, alpha, true);
      push(Part::DisplayBeat, 'b', c, alpha, true);
      break;
    }
    case Part::Logo:
      put(k, f_->model->familyColours);
      push(Part::LogoBars, 'm', c, alpha, true);
      break;
    case Part::Promo:
      put(k, f_->model->familyColours);
      break;
    default:
      break;
  }
}

}  // namespace orv::screen
