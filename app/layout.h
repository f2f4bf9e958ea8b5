// The one layout table of the screen: every named control, where it sits on the stage (800
// units tall, 1280 wide for a 16:10 screen and up to 21:9 wide; 1280 wide and up to 960 tall
// for a tablet's 4:3), what it shows and which parent holds it; and the loop manifest that
// names the pads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/constants.h"
#include "engine/slider_geometry.h"  // the grooves are placed by the mixer's own figures
#include "platform/controls.h"

namespace orv {

inline constexpr double kStageWidth = 1280, kStageHeight = 800;
// The widest stage: a 21:9 screen. A wider one shows this stage with bars at its sides.
inline constexpr double kMaxStageWidth = kStageHeight * 21 / 9;
// The tallest stage: a 4:3 screen (a tablet's). A narrower one shows it with bars above and
// below.
inline constexpr double kMaxStageHeight = kStageWidth * 3 / 4;

// The stage width that fills a screen of this aspect (width / height) from 16:10 to 21:9, in
// whole units; 1280 for a narrower screen (it shows bars above and below), the widest past
// 21:9.
double stageWidthFor(double aspect);
// The stage height that fills a screen of this aspect from 16:10 down to 4:3, in whole units;
// 800 for a wider screen (stageWidthFor fills that), the tallest below 4:3.
double stageHeightFor(double aspect);

// What the loop pack says about its thirty loops: a display name and a family each.
struct LoopManifest {
  struct Loop {
    std::string name, family;
  };
  // "Loop N", family "drums": what the pads show until a pack says otherwise.
  LoopManifest();
  std::array<Loop, kLoopCount> loops;
};

// The families a loop can belong to.
inline constexpr std::array<const char*, 6> kLoopFamilies = {"drums", "bass",  "harmony",
                                                             "lead",  "vocal", "fx"};

// Limits of a manifest: its size, and a loop's display name in characters (code points).
inline constexpr std::uint64_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxLoopNameChars = 32;

// Reads `manifest.tsv` (lines "b<N>\t<display name>\t<family>" in UTF-8; empty lines and
// lines starting with '#' are skipped). Every loop b1..b30 must appear once, with a name of
// at most kMaxLoopNameChars characters and no control characters. The file must be a
// regular file (after following links) of at most kMaxManifestBytes. On failure returns
// false, leaves `out` unchanged and says why in `error` (file, and line where there is one).
bool loadManifest(const std::string& path, LoopManifest& out, std::string* error);

// The pad colour of a family, 0xRRGGBB; unknown families get the drums colour.
int familyColour(const std::string& family);

// Items of the pack control's list (packitem1..): as many packs as it can offer.
inline constexpr int kPackItems = 8;

// The key that plays channel n (1..30) on a hardware keyboard, as printed on the key map.
const char* channelKeyName(int n);

// Places every control of the screen in `tree`, in drawing order (later on top), all
// visible; the start-up sequence hides what begins hidden. A stage wider than 1280 units
// (clamped to 21:9) spreads the columns and the band's controls across it: the pads and the
// band's buttons grow wider, every height and y stays as it is at 1280 (the sliders' grooves,
// knobs and rest positions among them), and so does every slider part's size. A stage taller
// than 800 (the tree's height, clamped to 4:3) grows the pads and the band between their rows
// and moves the lower strip down to the stage's foot: every slider part keeps its size and
// travel, the lower row's grooves and rest positions lie lower by what the stage grew.
// `pointsPerUnit`, where known (0: not), is how many points (CSS px) a stage unit takes on the
// screen the app starts on: where a pad would be narrower than kMinPadPoints there, the gaps
// between the pads narrow until it is not, down to 2 units. With `link`, where the build plays
// with others (an Ableton Link session on the desktop), the button `link` too, in the
// display's top edge; the browser has no Link.
void buildLayout(ControlTree& tree, const LoopManifest& manifest, double stageWidth = kStageWidth,
                 double pointsPerUnit = 0, bool link = false);

// The narrowest a pad is drawn, in points, where the gaps between pads can make room for it.
inline constexpr double kMinPadPoints = 40;

}  // namespace orv
