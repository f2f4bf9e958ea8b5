#include "screen/draw/painter.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "base/utf8.h"

namespace orv::screen {

namespace {
constexpr double kPi = 3.14159265358979323846;
std::uint8_t byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
}
}  // namespace

Colour rgb(int hex, float alpha) {
  return {static_cast<float>((hex >> 16) & 0xFF) / 255.f,
          static_cast<float>((hex >> 8) & 0xFF) / 255.f, static_cast<float>(hex & 0xFF) / 255.f,
          alpha};
}
Colour withAlpha(Colour c, float alpha) {
  c.a = alpha;
  return c;
}
Colour mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}
Colour shade(Colour c, float k) {
  if (k <= 1) return {c.r * k, c.g * k, c.b * k, c.a};
  const float t = std::min(1.f, k - 1);
  return {c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t, c.a};
}

Painter::Painter(Renderer& renderer) : renderer_(renderer) {
  makeTexture(nullptr, 0, 0, 0, nullptr);
}

Painter::~Painter() {
  if (texture_) renderer_.destroyTexture(texture_);
}

bool Painter::makeTexture(const std::uint8_t* coverage, int gw, int gh, int pitch,
                          std::string* error) {
  constexpr int kPatch = 4;
  const int w = coverage ? gw : kPatch, h = (coverage ? gh : 0) + kPatch;
  // Coverage becomes the alpha of white pixels, so vertex colours tint the text.
  std::vector<std::uint32_t> argb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    std::uint32_t* dst = argb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    const std::uint8_t* src = coverage && y < gh ? coverage + y * pitch : nullptr;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t a = src ? src[x] : (x < kPatch ? 255u : 0u);
      dst[x] = (a << 24) | 0xFFFFFFu;
    }
  }
  const TextureId t = renderer_.createTexture(w, h, argb.data(), Filter::Linear, error);
  if (!t) return false;
  flush();
  if (texture_) renderer_.destroyTexture(texture_);
  texture_ = t;
  textureW_ = w;
  textureH_ = h;
  whiteU_ = (kPatch / 2.f) / float(w);
  whiteV_ = (float(h) - kPatch / 2.f) / float(h);
  return true;
}

bool Painter::setGlyphs(GlyphAtlas atlas, const std::uint8_t* coverage, int w, int h, int pitch,
                        std::string* error) {
  if (!makeTexture(coverage, w, h, pitch, error)) return false;
  atlas_ = std::move(atlas);
  return true;
}

void Painter::flush() {
  if (!list_.empty()) renderer_.submit(list_);
  list_.clear();
}

bool Painter::bounds(Mark from, Mark to, float* x0, float* y0, float* x1, float* y1) const {
  if (from.indices >= to.indices) return false;
  float ax = 1e30f, ay = 1e30f, bx = -1e30f, by = -1e30f;
  for (std::size_t i = from.vertices; i < to.vertices; ++i) {
    const Vertex& p = list_.vertices()[i];
    ax = std::min(ax, p.x);
    ay = std::min(ay, p.y);
    bx = std::max(bx, p.x);
    by = std::max(by, p.y);
  }
  *x0 = ax;
  *y0 = ay;
  *x1 = bx;
  *y1 = by;
  return ax <= bx && ay <= by;
}

void Painter::move(Mark from, Mark to, float dx, float dy) {
  std::vector<Vertex>& v = list_.vertices();
  for (std::size_t i = from.vertices; i < to.vertices; ++i) {
    v[i].x += dx;
    v[i].y += dy;
  }
}

void Painter::dropSince(Mark m) {
  list_.dropSince(m);
}

int Painter::first() {
  list_.useTexture(texture_);
  return list_.nextIndex();
}

int Painter::vertex(float x, float y, Colour c) {
  return vertex(x, y, c, whiteU_, whiteV_);
}

int Painter::vertex(float x, float y, Colour c, float u, float v) {
  list_.useTexture(texture_);
  return list_.vertex(x, y, {byte(c.r), byte(c.g), byte(c.b), byte(c.a * opacity_)}, u, v);
}

void Painter::clear(Colour c) {
  flush();
  renderer_.clear({byte(c.r), byte(c.g), byte(c.b), 255});
}

void Painter::fillPixels(const PixelRect& r, Colour c) {
  list_.fill(r, {byte(c.r), byte(c.g), byte(c.b), byte(c.a)});
}

void Painter::fillRect(double x, double y, double w, double h, Colour c) {
  const float x0 = float(view_.toPixelX(x)), y0 = float(view_.toPixelY(y));
  const float x1 = float(view_.toPixelX(x + w)), y1 = float(view_.toPixelY(y + h));
  const int a = vertex(x0, y0, c), b = vertex(x1, y0, c), d = vertex(x1, y1, c),
            e = vertex(x0, y1, c);
  list_.index({a, b, d, a, d, e});
}

// Points round a rounded rectangle in pixels, each with its outward normal.
void Painter::loop(std::vector<Pt>& out, double x, double y, double w, double h, double r) const {
  out.clear();
  const double px = view_.toPixelX(x), py = view_.toPixelY(y);
  const double pw = w * view_.scale(), ph = h * view_.scale();
  const double pr = std::clamp(r * view_.scale(), 0.5, std::min(pw, ph) / 2);
  // Segments per corner: a chord never strays more than a fifth of a pixel from the arc, well
  // inside the pixel of feathering round every edge.
  constexpr double kChordError = 0.2;
  const double step = 2 * std::acos(std::max(0.0, 1 - kChordError / pr));
  const int n = std::clamp(static_cast<int>(std::ceil((kPi / 2) / std::max(step, 1e-3))), 2, 24);
  const double cx[4] = {px + pr, px + pw - pr, px + pw - pr, px + pr};
  const double cy[4] = {py + pr, py + pr, py + ph - pr, py + ph - pr};
  for (int c = 0; c < 4; ++c) {
    const double a0 = kPi + c * kPi / 2;
    for (int i = 0; i <= n; ++i) {
      const double a = a0 + (kPi / 2) * i / n;
      const double nx = std::cos(a), ny = std::sin(a);
      out.push_back({float(cx[c] + pr * nx), float(cy[c] + pr * ny), float(nx), float(ny)});
    }
  }
}

void Painter::fill(const std::vector<Pt>& pts, double inset, double top, double bottom, Colour ct,
                   Colour cb) {
  const auto colourAt = [&](double y) {
    const double t = bottom > top ? std::clamp((y - top) / (bottom - top), 0.0, 1.0) : 0.0;
    return mix(ct, cb, float(t));
  };
  // Horizontal slices rather than a fan from the centre: the loop runs clockwise from the
  // left side, its top edge between points q - 1 and q, so two chains walk down the left and
  // the right side from there and meet at the bottom, a point of one at the height of the
  // same point of the other. Each slice's triangles are no larger than their share of the
  // shape, which keeps a software rasteriser's work to the area; a slice taller than
  // kMaxSlice (the straight sides of a big shape) is cut further, because SDL's software
  // renderer misplaces texture coordinates within very large triangles.
  constexpr double kMaxSlice = 128;
  const int n = static_cast<int>(pts.size());
  const int q = n / 4;
  const auto at = [&](int i) {
    const Pt& p = pts[static_cast<std::size_t>((i % n + n) % n)];
    return std::pair<double, double>{p.x + p.nx * inset, p.y + p.ny * inset};
  };
  int prevL = -1, prevR = -1;
  double prevY = 0;
  const auto row = [&](double xl, double xr, double y) {
    const Colour c = colourAt(y);
    const int l = vertex(float(xl), float(y), c), r = vertex(float(xr), float(y), c);
    if (prevL >= 0) {
      // One triangle of the slice per side of the diagonal, apart: SDL's software renderer
      // turns a pair that makes an upright rectangle into a blit that misreads the texture
      // when all four corners sample one texel.
      list_.index({prevL, prevR, r});
      list_.index({r, l, prevL});
    }
    prevL = l;
    prevR = r;
    prevY = y;
  };
  for (int i = 0; i < n / 2; ++i) {
    const auto [xl, yl] = at(q - 1 - i);
    const auto [xr, yr] = at(q + i);
    const double y = (yl + yr) / 2;
    if (prevL >= 0 && y - prevY > kMaxSlice) {
      // A straight stretch of both sides: cut it at even heights.
      const int cuts = static_cast<int>(std::ceil((y - prevY) / kMaxSlice));
      const float x0l = list_.at(prevL).x;
      const float x0r = list_.at(prevR).x;
      const double y0 = prevY;
      for (int k = 1; k < cuts; ++k) {
        const double t = double(k) / cuts;
        row(x0l + (xl - x0l) * t, x0r + (xr - x0r) * t, y0 + (y - y0) * t);
      }
    }
    row(xl, xr, y);
  }
}

void Painter::ring(const std::vector<Pt>& pts, double d0, double d1, Colour c0, Colour c1) {
  const int first = this->first();
  for (const Pt& p : pts) {
    vertex(float(p.x + p.nx * d0), float(p.y + p.ny * d0), c0);
    vertex(float(p.x + p.nx * d1), float(p.y + p.ny * d1), c1);
  }
  const int n = static_cast<int>(pts.size());
  band(first, n);
}

void Painter::band(int first, int n) {
  for (int i = 0; i < n; ++i) {
    const int a = first + 2 * i, b = a + 1, c = first + 2 * ((i + 1) % n), d = c + 1;
    list_.index({a, b, d, a, d, c});
  }
}

void Painter::roundRect(double x, double y, double w, double h, double r, Colour top,
                        Colour bottom) {
  if (w <= 0 || h <= 0) return;
  loop(scratch_, x, y, w, h, r);
  const double ty = view_.toPixelY(y), by = view_.toPixelY(y + h);
  fill(scratch_, -0.5, ty, by, top, bottom);
  // One pixel of feathering makes the edge smooth.
  const auto edge = [&](const Pt& p) {
    const double t = by > ty ? std::clamp((p.y - ty) / (by - ty), 0.0, 1.0) : 0.0;
    return mix(top, bottom, float(t));
  };
  const int first = this->first();
  for (const Pt& p : scratch_) {
    const Colour c = edge(p);
    vertex(p.x - p.nx * 0.5f, p.y - p.ny * 0.5f, c);
    vertex(p.x + p.nx * 0.5f, p.y + p.ny * 0.5f, withAlpha(c, 0));
  }
  const int n = static_cast<int>(scratch_.size());
  band(first, n);
}

void Painter::roundRectOutline(double x, double y, double w, double h, double r, double thickness,
                               Colour c) {
  if (w <= 0 || h <= 0) return;
  loop(scratch_, x, y, w, h, r);
  double t = thickness * view_.scale();
  if (t < 1) {
    c.a *= float(t);
    t = 1;
  }
  const Colour clear = withAlpha(c, 0);
  // Centred on the edge, feathered on both sides.
  const double h0 = -t / 2;
  ring(scratch_, h0 - 0.5, h0 + 0.5, clear, c);
  if (t > 1) ring(scratch_, h0 + 0.5, -h0 - 0.5, c, c);
  ring(scratch_, -h0 - 0.5, -h0 + 0.5, c, clear);
}

void Painter::glow(double x, double y, double w, double h, double r, double spread, Colour c) {
  if (w <= 0 || h <= 0 || c.a <= 0) return;
  loop(scratch_, x, y, w, h, r);
  const double s = spread * view_.scale();
  const Colour mid = withAlpha(c, c.a * 0.35f);
  ring(scratch_, 0, s * 0.3, c, mid);
  ring(scratch_, s * 0.3, s, mid, withAlpha(c, 0));
}

void Painter::radial(double cx, double cy, double r, Colour inner, Colour outer) {
  const double px = view_.toPixelX(cx), py = view_.toPixelY(cy), pr = r * view_.scale();
  const int n = std::clamp(static_cast<int>(pr / 2), 16, 96);
  const int centre = vertex(float(px), float(py), inner);
  const int first = this->first();
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    vertex(float(px + pr * std::cos(a)), float(py + pr * std::sin(a)), outer);
  }
  for (int i = 0; i < n; ++i) list_.index({centre, first + i, first + (i + 1) % n});
}

void Painter::line(double x0, double y0, double x1, double y1, double thickness, Colour c) {
  const double ax = view_.toPixelX(x0), ay = view_.toPixelY(y0);
  const double bx = view_.toPixelX(x1), by = view_.toPixelY(y1);
  const double len = std::hypot(bx - ax, by - ay);
  if (len <= 0) return;
  double hw = thickness * view_.scale() / 2;
  if (hw < 0.5) {
    c.a *= float(hw * 2);
    hw = 0.5;
  }
  const double nx = -(by - ay) / len, ny = (bx - ax) / len;
  const Colour clear = withAlpha(c, 0);
  // Three strips across: feather, core, feather.
  const double offs[4] = {-hw - 0.5, -hw + 0.5, hw - 0.5, hw + 0.5};
  const Colour cols[4] = {clear, c, c, clear};
  const int first = this->first();
  for (int k = 0; k < 4; ++k) {
    vertex(float(ax + nx * offs[k]), float(ay + ny * offs[k]), cols[k]);
    vertex(float(bx + nx * offs[k]), float(by + ny * offs[k]), cols[k]);
  }
  for (int k = 0; k < 3; ++k) {
    const int a = first + 2 * k, b = a + 1, d = a + 2, e = a + 3;
    list_.index({a, b, e, a, e, d});
  }
}

void Painter::triangle(double x0, double y0, double x1, double y1, double x2, double y2, Colour c) {
  const int a = vertex(float(view_.toPixelX(x0)), float(view_.toPixelY(y0)), c);
  const int b = vertex(float(view_.toPixelX(x1)), float(view_.toPixelY(y1)), c);
  const int d = vertex(float(view_.toPixelX(x2)), float(view_.toPixelY(y2)), c);
  list_.index({a, b, d});
}

double Painter::textWidth(const std::string& s, double size, bool bold) const {
  return atlas_.measure(s, bold, size * view_.scale()) / view_.scale();
}

double Painter::fitSize(const std::string& s, double width, double size, bool bold) const {
  const double w = textWidth(s, size, bold);
  return w > width && w > 0 ? size * width / w : size;
}

void Painter::text(const std::string& s, double x, double cy, double size, Colour c, Align align,
                   bool bold) {
  if (!hasGlyphs() || s.empty()) return;
  const double px = size * view_.scale();
  const FontFace* face = atlas_.pick(bold, px);
  if (!face) return;
  const double k = px / face->px;
  const double width = atlas_.measure(s, bold, px);
  double penX = view_.toPixelX(x);
  if (align == Align::Centre) penX -= width / 2;
  if (align == Align::Right) penX -= width;
  double baseline = view_.toPixelY(cy) + 0.73 * px / 2;
  // Whole pixels keep unscaled text sharp.
  penX = std::round(penX);
  baseline = std::round(baseline);
  const double top = baseline - face->ascent * k;
  const float iw = 1.f / float(textureW_), ih = 1.f / float(textureH_);
  for (unsigned cp : decodeUtf8(s)) {
    const GlyphInfo* g = face->find(cp);
    if (!g) continue;
    if (g->w > 0) {
      const float x0 = float(penX + g->xoff * k), y0 = float(top + g->yoff * k);
      const float x1 = x0 + float(g->w * k), y1 = y0 + float(g->h * k);
      const float u0 = static_cast<float>(g->x) * iw, v0 = static_cast<float>(g->y) * ih,
                  u1 = static_cast<float>(g->x + g->w) * iw,
                  v1 = static_cast<float>(g->y + g->h) * ih;
      const int a = vertex(x0, y0, c, u0, v0), b = vertex(x1, y0, c, u1, v0),
                d = vertex(x1, y1, c, u1, v1), e = vertex(x0, y1, c, u0, v1);
      list_.index({a, b, d, a, d, e});
    }
    penX += g->advance * k;
  }
}

}  // namespace orv::screen
