// Pictures of controls kept in one texture (the atlas) at the window's resolution, so a frame
// draws each control as one textured quad instead of building its shapes again. A picture is
// found by a key naming everything it shows; a picture whose key is new is drawn into the
// atlas by the caller through the painter. When the atlas is full it is emptied and the
// pictures still in use are drawn again; a change of the window's size or resolution empties
// it too.
//
// Renderers that blend premultiplied colour keep the atlas premultiplied, as drawing into a
// cleared target leaves it; the others (SDL's software renderer) get each new picture read
// back and divided by its alpha, so plain alpha blending draws it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "screen/draw/painter.h"

namespace orv::screen {

class PictureCache {
 public:
  struct Picture {
    int x = 0, y = 0, w = 0, h = 0;  // in the atlas; w == 0 for a picture with nothing in it
    // From the pixel position of what the picture was drawn for to the picture's top left.
    double dx = 0, dy = 0;
  };

  explicit PictureCache(Painter& painter) : p_(painter) {}
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  // Starts a frame; false when there is no atlas (no render targets): draw everything live.
  bool begin();
  // How many window heights the atlas takes (1.5 unless set): more room for pictures kept
  // at several opacities. Takes effect when the atlas is made again.
  void setRoom(double windowHeights) {
    room_ = windowHeights;
    pixelW_ = 0;  // made again on the next frame
  }
  const Picture* find(const std::string& key);

  // Drawing new pictures: after beginDrawing() the painter draws each new picture, then add()
  // takes the shapes drawn since `m` as the picture under `key`, for a control whose pixel
  // position is (ox, oy); false (the shapes dropped) for a picture larger than the atlas.
  // The key is found from then on, so a picture that two controls show is drawn once.
  // endDrawing() places them, tallest first, and draws them into the atlas; false when they
  // do not fit, and then nothing was kept and the shapes since beginDrawing() are dropped.
  void beginDrawing();
  bool add(const std::string& key, Painter::Mark m, double ox, double oy);
  bool endDrawing();
  // Empties the atlas, making it taller when `grow` and it may grow (the atlas made for a
  // window is as tall as it gets). False when it did not grow.
  bool reset(bool grow);

  // Queues the quad of a picture for a control now at pixel (ox, oy), at an opacity, in the
  // painter's draw list.
  void quad(const Picture& pic, double ox, double oy, float alpha);
  // The pixels that quad covers in the window.
  static PixelRect placed(const Picture& pic, double ox, double oy);
  // The opacity a quad is drawn at, as the renderer takes it.
  static std::uint8_t opacity(float alpha) { return Painter::opacityByte(alpha); }

  std::size_t size() const { return pictures_.size(); }
  // Counts the times the atlas was made or emptied: a picture's place in it names the same
  // picture only within one generation.
  unsigned generation() const { return generation_; }

 private:
  bool make(int w, int h);
  void destroy();
  // Shelf packing: rows of pictures, each row as tall as its tallest.
  bool place(int w, int h, int* x, int* y);

  Painter& p_;
  TextureId atlas_ = 0;
  bool failed_ = false;
  bool premultiplied_ = false;
  unsigned generation_ = 0;
  double room_ = 1.5;
  int w_ = 0, h_ = 0, maxH_ = 0;
  int pixelW_ = 0, pixelH_ = 0;
  double scale_ = 0;
  int shelfX_ = 0, shelfY_ = 0, shelfH_ = 0;
  std::unordered_map<std::string, Picture> pictures_;
  struct Fresh {
    std::string key;
    Painter::Mark from, to;
    int bx, by, w, h;
    double ox, oy;
  };
  std::vector<Fresh> fresh_;  // drawn since beginDrawing()
  std::vector<std::size_t> order_;
  struct Place {
    int x = 0, y = 0;
  };
  std::vector<Place> places_;
  Painter::Mark start_{};
  std::vector<std::uint32_t> pixels_;
};

}  // namespace orv::screen
