#include "screen/screen_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace orv::screen {

ScreenPainter::ScreenPainter(Painter& painter) : p_(painter) {
  const char* live = std::getenv("ORV_LIVE_DRAWING");
  live_ = live && *live && std::string(live) != "0";
}

ScreenPainter::~ScreenPainter() {
  if (introTexture_) p_.renderer().destroyTexture(introTexture_);
  if (background_) p_.renderer().destroyTexture(background_);
}

void ScreenPainter::draw(const ControlTree& tree, const ScreenModel& model, double timeMs) {
  f_.model = &model;
  f_.timeMs = timeMs;
  f_.pointers = &tree;
  layers_.build(tree, f_, p_.view(), incremental_ && introFrames_ > 0, incremental_);
  if (!layers_.introInParts() && introTexture_) {
    p_.renderer().destroyTexture(introTexture_);
    introTexture_ = 0;
  }
  // What lies under the intro while it covers the whole stage is not drawn; its pictures
  // are made a few a frame meanwhile, so that neither the first frame nor the one after the
  // intro has to make them all.
  hidden_ = 0;
  const StageView& view = p_.view();
  for (std::size_t i = layers_.size(); i-- > 0;) {
    const Layer& l = layers_[i];
    const Control& c = *l.control;
    const bool intro = l.part == Part::Intro || l.part == Part::IntroBackdrop;
    if (intro && l.alpha >= 1 && c.stageX() <= 0 && c.stageY() <= 0 &&
        c.stageX() + c.width >= view.stageW && c.stageY() + c.height >= view.stageH) {
      hidden_ = i;
      break;
    }
  }
  const bool cached = !live_ && cache_.begin();
  if (cached) drawPictures();
  if (hidden_ > 0) layers_.dropFirst(hidden_);
  if (incremental_ && cached) {
    drawChanged();
    return;
  }
  drawWhole(cached);
}

void ScreenPainter::drawWhole(bool cached) {
  damagePixels_ = static_cast<long long>(p_.view().pixelW) * p_.view().pixelH;
  damageRects_.assign(1, PixelRect{0, 0, p_.view().pixelW, p_.view().pixelH});
  p_.setOpacity(1);
  cachedBackground();
  for (std::size_t i = 0; i < layers_.size(); ++i) drawLayer(layers_[i], cached);
  p_.setOpacity(1);
  looks_.ads(*f_.model);
  p_.flush();
}

void ScreenPainter::drawLayer(const Layer& l, bool cached) {
  if (cached && l.picture) {
    const StageView& v = p_.view();
    cache_.quad(*l.picture, v.toPixelX(l.x), v.toPixelY(l.y), l.alpha);
    return;
  }
  p_.setOpacity(l.alpha);
  if (l.part == Part::IntroBackdrop)
    introBackdrop(l);
  else
    looks_.draw(l, f_);
}

void ScreenPainter::drawPictures() {
  if (incremental_) {
    // SDL's software renderer blends a picture at an opacity of its own several times slower
    // than one at full opacity: the opacity, in steps of 1/16, goes into the picture instead.
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      Layer& l = layers_[i];
      if (l.live || l.alpha >= 1) continue;
      const int steps = static_cast<int>(std::lround(std::max(0.0f, l.alpha) * 16));
      if (steps >= 16) {
        l.alpha = 1;
        continue;
      }
      l.key += 'o';
      l.key.append(reinterpret_cast<const char*>(&steps), sizeof steps);
      l.baked = static_cast<float>(steps) / 16;
      l.alpha = steps > 0 ? 1 : 0;
    }
  }
  // New pictures are drawn into the atlas, all of a frame at once (placed tallest first, they
  // pack best) or, where the atlas has room to spare (incremental drawing), in batches of
  // kPictureBatch, so that the shapes waiting to be drawn never take more memory than that;
  // when it runs out of room it is emptied and every picture of this frame drawn again. What
  // still does not fit is drawn live.
  const int most = incremental_ ? kPictureBatch : 1 << 30;
  for (int attempt = 0; attempt < 4; ++attempt) {
    bool drawing = false, full = false;
    int warming = 0, batch = 0;
    for (std::size_t i = 0; i < layers_.size() && !full; ++i) {
      Layer& l = layers_[i];
      if (l.live || cache_.find(l.key)) continue;
      if (i < hidden_ && warming++ >= kWarmUpPictures) continue;
      if (drawing && batch == most) {
        full = !cache_.endDrawing();
        drawing = false;
        if (full) break;
      }
      if (!drawing) {
        cache_.beginDrawing();
        p_.setOpacity(1);
        drawing = true;
        batch = 0;
      }
      ++batch;
      const Painter::Mark m = p_.mark();
      p_.setOpacity(l.baked);
      looks_.draw(l, f_);
      p_.setOpacity(1);
      if (!cache_.add(l.key, m, p_.view().toPixelX(l.x), p_.view().toPixelY(l.y))) {
        l.live = true;  // drawn as shapes, at the opacity it would have had
        if (l.baked < 1) l.alpha = l.baked;
      }
    }
    if (!full && (!drawing || cache_.endDrawing())) break;
    cache_.reset(attempt >= 1);
  }
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    Layer& l = layers_[i];
    if (!l.live) l.picture = cache_.find(l.key);
  }
}

void ScreenPainter::background() {
  for (const BackgroundPiece& b : layers_.background()) {
    p_.setOpacity(b.alpha);
    looks_.background(b);
  }
  p_.setOpacity(1);
}

void ScreenPainter::cachedBackground() {
  if (makeBackground()) {
    p_.copy(background_, nullptr, nullptr, 1);
    return;
  }
  // No render targets here: draw it every frame.
  p_.clear(rgb(palette::kMargin));
  background();
}

bool ScreenPainter::makeBackground() {
  Renderer& r = p_.renderer();
  const StageView& v = p_.view();
  const std::uint64_t key = layers_.backgroundKey();
  if (!background_ || backgroundW_ != v.pixelW || backgroundH_ != v.pixelH ||
      backgroundKey_ != key) {
    if (background_) r.destroyTexture(background_);
    background_ = r.createTarget(v.pixelW, v.pixelH);
    backgroundW_ = v.pixelW;
    backgroundH_ = v.pixelH;
    backgroundKey_ = key;
    const TextureId before = r.target();
    if (background_ && r.setTarget(background_)) {
      p_.clear(rgb(palette::kMargin));
      background();
      p_.flush();
      r.setTarget(before);
      r.setBlend(background_, Blend::None);
    } else if (background_) {
      r.destroyTexture(background_);
      background_ = 0;
    }
  }
  return background_ != 0;
}

PixelRect ScreenPainter::introPixels(const Control& c, double x, double y) const {
  const StageView& v = p_.view();
  return {static_cast<int>(std::floor(v.toPixelX(x))), static_cast<int>(std::floor(v.toPixelY(y))),
          static_cast<int>(std::ceil(c.width * v.scale())) + 1,
          static_cast<int>(std::ceil(c.height * v.scale())) + 1};
}

void ScreenPainter::introBackdrop(const Layer& l) {
  const Control& c = *l.control;
  const double x = l.x, y = l.y;
  Renderer& r = p_.renderer();
  const StageView& v = p_.view();
  if (!introTexture_ || introW_ != v.pixelW || introH_ != v.pixelH) {
    if (introTexture_) r.destroyTexture(introTexture_);
    introTexture_ = r.createTarget(v.pixelW, v.pixelH);
    introW_ = v.pixelW;
    introH_ = v.pixelH;
    p_.flush();  // what lies under the intro goes to the window first
    const TextureId before = r.target();
    if (introTexture_ && r.setTarget(introTexture_)) {
      // Over the background's margin colour, so that its anti-aliased edge is the same
      // whatever lies under it. Drawn whole, whatever the window's drawing is clipped to.
      p_.clear(rgb(palette::kMargin));
      const float opacity = p_.opacity();
      const PixelRect* clip = p_.clip();
      const PixelRect kept = clip ? *clip : PixelRect{};
      const bool clipped = clip != nullptr;
      p_.setClip(nullptr);
      p_.setOpacity(1);
      looks_.introStill(c, x, y, f_.model->familyColours);
      p_.flush();
      p_.setOpacity(opacity);
      p_.setClip(clipped ? &kept : nullptr);
      r.setTarget(before);
      r.setBlend(introTexture_, Blend::Alpha);
    } else if (introTexture_) {
      r.destroyTexture(introTexture_);
      introTexture_ = 0;
    }
  }
  if (!introTexture_) {
    looks_.introStill(c, x, y, f_.model->familyColours);  // no render targets: as shapes
    return;
  }
  const PixelRect at = introPixels(c, x, y);
  PixelRect shown;
  const PixelRect window{0, 0, v.pixelW, v.pixelH};
  if (!intersection(at, window, &shown)) return;
  p_.copy(introTexture_, &shown, &shown, p_.opacity());
}

// Incremental frames: on a renderer that keeps its pixels, a frame draws again only where what
// is shown changed. Each layer is measured (the pixels it covers, and a hash of what it shows
// there: its picture's place in the atlas and its opacity, or the shapes it queues), and the
// damage found against the last frame is drawn as a whole frame would draw it: the
// background, then every layer over it, in order, clipped to it.
namespace {
std::uint64_t mixHash(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}
}  // namespace

Drawn ScreenPainter::measureShapes(Painter::Mark m) {
  Drawn d{{0, 0, 0, 0}, 0};
  float x0, y0, x1, y1;
  if (p_.bounds(m, p_.mark(), &x0, &y0, &x1, &y1)) {
    // Anti-aliased edges and rounding reach a pixel past the vertices.
    const int ax = static_cast<int>(std::floor(x0)) - 1, ay = static_cast<int>(std::floor(y0)) - 1;
    d.r = {ax, ay, static_cast<int>(std::ceil(x1)) + 1 - ax,
           static_cast<int>(std::ceil(y1)) + 1 - ay};
    d.look = p_.hashSince(m);
  }
  p_.dropSince(m);
  return d;
}

Drawn ScreenPainter::measure(const Layer& l) {
  const StageView& v = p_.view();
  if (l.picture) {
    const PictureCache::Picture& pic = *l.picture;
    const std::uint8_t a = PictureCache::opacity(l.alpha);
    if (pic.w <= 0 || l.alpha <= 0 || a == 0) return {{0, 0, 0, 0}, 0};
    const PixelRect r = PictureCache::placed(pic, v.toPixelX(l.x), v.toPixelY(l.y));
    std::uint64_t h = mixHash(0x51C7u, static_cast<std::uint64_t>(pic.x) << 32 | unsigned(pic.y));
    h = mixHash(h, static_cast<std::uint64_t>(pic.w) << 32 | unsigned(pic.h));
    return {r, mixHash(h, a)};
  }
  if (l.part == Part::IntroBackdrop) {
    // A copy of a texture that does not change while the intro shows.
    return {introPixels(*l.control, l.x, l.y), mixHash(0x1A7Du, PictureCache::opacity(l.alpha))};
  }
  if (p_.pending()) p_.flush();
  const Painter::Mark m = p_.mark();
  p_.setOpacity(l.alpha);
  looks_.draw(l, f_);
  p_.setOpacity(1);
  return measureShapes(m);
}

void ScreenPainter::drawChanged() {
  const StageView& v = p_.view();
  // Under the intro the background shows only where the window is wider than the stage: it
  // is made on the intro's third frame (the second makes the intro's own texture), so that
  // neither the first frame nor the one after the intro pays for it.
  const bool covered = hidden_ > 0;
  if (covered) ++introFrames_;
  const bool background = !background_ && covered && introFrames_ < 3 ? false : makeBackground();
  if (!background && !covered) {
    // Nothing to draw the background from within a rectangle: a whole frame.
    drawWhole(true);
    whole_ = true;
    return;
  }
  if (v.pixelW != drawnW_ || v.pixelH != drawnH_ || cache_.generation() != drawnGeneration_)
    whole_ = true;
  drawn_.clear();
  for (std::size_t i = 0; i < layers_.size(); ++i) drawn_.push_back(measure(layers_[i]));
  Drawn adsDrawn{{0, 0, 0, 0}, 0};
  {
    p_.flush();
    const Painter::Mark m = p_.mark();
    looks_.ads(*f_.model);
    adsDrawn = measureShapes(m);
  }
  drawn_.push_back(adsDrawn);
  damage_.find(drawn_, v.pixelW, v.pixelH, whole_);
  damagePixels_ = damage_.pixels();
  damageRects_ = damage_.rects();
  for (const PixelRect& d : damage_.rects()) {
    p_.setClip(&d);
    if (background)
      p_.copy(background_, &d, &d, 1);
    else
      p_.fillPixels(d, rgb(palette::kMargin));  // as the background's own margin
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      if (!intersects(drawn_[i].r, d)) continue;
      drawLayer(layers_[i], true);
    }
    p_.setOpacity(1);
    if (intersects(adsDrawn.r, d)) looks_.ads(*f_.model);
  }
  p_.setClip(nullptr);
  p_.flush();
  p_.setOpacity(1);
  damage_.keep(drawn_);
  drawnW_ = v.pixelW;
  drawnH_ = v.pixelH;
  drawnGeneration_ = cache_.generation();
  whole_ = false;
}

}  // namespace orv::screen
