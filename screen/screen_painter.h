// Draws a frame of the screen: the layers of the control tree (screen/layers.h) drawn by their
// looks (screen/looks.h) in tree order, over the background looks, with the demo advertising
// of the screen model on top. Each layer's picture is kept in the picture cache where there is
// one; on a renderer that keeps its pixels, only what changed is drawn again
// (screen/damage.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/controls.h"
#include "screen/damage.h"
#include "screen/draw/painter.h"
#include "screen/draw/picture_cache.h"
#include "screen/layers.h"
#include "screen/looks.h"
#include "screen/screen_model.h"

namespace orv::screen {

class ScreenPainter {
 public:
  explicit ScreenPainter(Painter& painter);
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;
  // Draws one frame of the stage as `model` describes it; `timeMs` animates what moves.
  void draw(const ControlTree& tree, const ScreenModel& model, double timeMs);
  // Every control drawn every frame, nothing kept (as ORV_LIVE_DRAWING=1 asks for).
  void setLiveDrawing(bool live) { live_ = live; }
  // For a renderer that keeps its pixels from one frame to the next (SDL's software renderer
  // draws into the window's own surface): each frame draws again only the pixels where what
  // is shown changed, the background and every layer over them, clipped to them. The first
  // frame, and one after the window's size or the atlas changed, is drawn whole.
  void setIncremental(bool on) {
    incremental_ = on;
    whole_ = true;
    cache_.setRoom(on ? 3.0 : 1.5);  // pictures kept at several opacities need more room
  }
  bool incremental() const { return incremental_; }
  // The next frame is drawn whole, as after the window's pixels were lost.
  void redrawAll() { whole_ = true; }
  // Pixels the last frame drew again (all of them for a whole frame).
  long long lastDamagePixels() const { return damagePixels_; }
  // Where the last frame drew: the damaged rectangles, or the whole window after a whole
  // frame (a window that shows its pixels by parts puts only these on the screen).
  const std::vector<PixelRect>& lastDamage() const { return damageRects_; }
  // How many pictures the atlas holds.
  std::size_t pictureCount() const { return cache_.size(); }
  // The smallest size each control's labels were drawn at so far, in stage units.
  const std::unordered_map<const Control*, double>& labelSizes() const {
    return looks_.labelSizes();
  }

 private:
  // Draws the whole frame: the background, every layer, the advertising.
  void drawWhole(bool cached);
  // Draws one layer where it stands: its picture, or its shapes.
  void drawLayer(const Layer& l, bool cached);
  // Incremental frames: what changed, drawn again clipped to it.
  void drawChanged();
  // What a layer covers and shows.
  Drawn measure(const Layer& l);
  // The shapes queued since `m`, measured and dropped again.
  Drawn measureShapes(Painter::Mark m);
  // Finds or draws the picture of every cached layer.
  void drawPictures();
  // The background looks, as shapes.
  void background();
  // The background drawn once into a texture of the window's size, then copied each frame.
  void cachedBackground();
  // Makes that texture when there is none of the window's size and showing this frame's
  // background; false without render targets.
  bool makeBackground();
  // The intro's backdrop: what stands still in it, kept in a texture of its own while the
  // intro shows, copied where the intro stands.
  void introBackdrop(const Layer& l);
  // The pixels the intro's backdrop covers, the intro standing at (x, y).
  PixelRect introPixels(const Control& c, double x, double y) const;

  Painter& p_;
  Looks looks_{p_};
  Frame f_;
  PictureCache cache_{p_};
  Layers layers_;
  std::size_t hidden_ = 0;  // layers under the intro, first in the list
  // Pictures made a frame for the layers under the intro.
  static constexpr int kWarmUpPictures = 8;
  // New pictures drawn into the atlas at a time.
  static constexpr int kPictureBatch = 16;
  bool live_ = false;           // ORV_LIVE_DRAWING set: no cache, every control drawn every frame
  TextureId introTexture_ = 0;  // freed once the intro is gone
  int introFrames_ = 0;         // frames drawn incrementally with the intro over the stage
  int introW_ = 0, introH_ = 0;
  TextureId background_ = 0;
  int backgroundW_ = 0, backgroundH_ = 0;
  std::uint64_t backgroundKey_ = 0;

  bool incremental_ = false;
  bool whole_ = true;  // the next frame is drawn whole
  int drawnW_ = 0, drawnH_ = 0;
  unsigned drawnGeneration_ = 0;
  std::vector<Drawn> drawn_;  // per layer, the ads last
  Damage damage_;
  long long damagePixels_ = 0;
  std::vector<PixelRect> damageRects_;
};

}  // namespace orv::screen
