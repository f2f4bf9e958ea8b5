// Where the stage lies in the window: scaled to fit, keeping its aspect, centred with bars on
// the two free sides. Maps window points, normalised finger positions and render pixels to
// stage units and back.
#pragma once

#include <algorithm>

namespace orv::screen {

struct StageView {
  double stageW = 1280, stageH = 800;
  int windowW = 1280, windowH = 800;  // window size in points (mouse coordinates)
  int pixelW = 1280, pixelH = 800;    // renderer output size in pixels (high-DPI aware)

  // Render pixels per stage unit.
  double scale() const {
    if (stageW <= 0 || stageH <= 0) return 1;
    return std::max(1e-6, std::min(pixelW / stageW, pixelH / stageH));
  }
  // Points (CSS pixels in a browser) a stage unit takes in the window.
  double points() const { return scale() * (pixelW > 0 ? double(windowW) / pixelW : 1.0); }
  double offsetX() const { return (pixelW - stageW * scale()) / 2; }
  double offsetY() const { return (pixelH - stageH * scale()) / 2; }

  // Stage units to render pixels.
  double toPixelX(double sx) const { return offsetX() + sx * scale(); }
  double toPixelY(double sy) const { return offsetY() + sy * scale(); }

  // A render pixel to stage units.
  double pixelToStageX(double px) const { return (px - offsetX()) / scale(); }
  double pixelToStageY(double py) const { return (py - offsetY()) / scale(); }

  // A window point (mouse event) to stage units.
  double windowToStageX(double wx) const {
    return pixelToStageX(windowW > 0 ? wx * pixelW / windowW : wx);
  }
  double windowToStageY(double wy) const {
    return pixelToStageY(windowH > 0 ? wy * pixelH / windowH : wy);
  }

  // A finger position, normalised to the window (0..1), to stage units.
  double normalToStageX(double nx) const { return pixelToStageX(nx * pixelW); }
  double normalToStageY(double ny) const { return pixelToStageY(ny * pixelH); }
};

}  // namespace orv::screen
