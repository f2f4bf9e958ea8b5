// Where the mixer's sliders lie on the stage. The layout places the grooves and knobs by these
// figures and the mixer reads a knob's position against them, so they live here, once.
#pragma once

namespace orv {

// The top of every volume groove: where its knob rests at full volume, in the upper and the
// lower row of channels. On a stage taller than 800 units the lower row's strip lies lower by
// what the stage grew: what the mixer reads there it reads from the groove.
inline constexpr double kRow1RestY = 11.1, kRow2RestY = 742.1;
// How far a volume knob travels from full volume (its groove's top) to silence:
// volume = 1 - (knob y - groove y) / kVolumeTravel.
inline constexpr double kVolumeTravel = 38.75;
// How wide a balance groove is: pan = (knob x - groove x) / (kBalanceTravel / 2) - 1, so a knob
// at the groove's left edge pans hard left and one half the travel on stands in the middle.
inline constexpr double kBalanceTravel = 21.0;
inline constexpr double kHalfBalanceTravel = kBalanceTravel / 2;

}  // namespace orv
