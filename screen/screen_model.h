// What the screen must show beyond the controls themselves, handed to it each frame: per
// channel whether its loop is on, how loud it plays, its family colour and where its knobs
// stand; the mix size, how many loops are on, the loop families' colours, and the demo
// advertising. The app builds it from its state; the screen derives nothing from the tree.
#pragma once

#include <array>

#include "base/constants.h"
#include "platform/controls.h"

namespace orv::screen {

struct ChannelView {
  bool on = false;     // its loop is on: the steady light round its pad is shown
  double level = 0;    // how loud it plays now, 0..1: its level lights and the display's bar
  int colour = 0;      // its family's colour, 0xRRGGBB; 0 for the default
  Rect volumeKnob{};   // where its volume knob and its balance knob stand on the stage; none
  Rect balanceKnob{};  // when empty
};

struct ScreenModel {
  std::array<ChannelView, kLoopCount> channels{};  // channel n at [n - 1]
  int mixSize = 0;                                 // 0 for none chosen
  int loopsOn = 0;                                 // loops that sound now, by pad, key or generator
  // Where the loops are as they are heard: the beat of the two bars (0..7), -1 when not known.
  int beat = -1;
  // The master output's level, one reading a frame, the newest last; 0 in silence.
  std::array<float, 24> outputLevels{};
  // The colours of the six loop families, in their order, for the decorations that show all.
  std::array<int, 6> familyColours{};
  // The demo advertising, over everything: a banner, or a full-screen ad with its close
  // button.
  bool bannerShown = false;
  Rect banner{};
  bool interstitialShown = false;
  Rect interstitial{}, closeButton{};

  const ChannelView& channel(int n) const {
    static const ChannelView none{};
    return n >= 1 && n <= kLoopCount ? channels[static_cast<std::size_t>(n - 1)] : none;
  }
};

}  // namespace orv::screen
