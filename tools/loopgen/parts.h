// Renderers of the thirty loops, grouped by the file that holds them. Each fills a buffer of
// kPasses loop lengths with its part played once per pass.
#pragma once

#include "tools/loopgen/dsp.h"
#include "tools/loopgen/pack.h"

namespace orv::loopgen {

// drums.cpp
void drumKick(Stereo& out);
void drumHouseBeat(Stereo& out);
void drumClap(Stereo& out);
void drumHats(Stereo& out);
void drumPercussion(Stereo& out);
void drumBreak(Stereo& out);
void drumRide(Stereo& out);
void drumFill(Stereo& out);
void drumTechnoBeat(Stereo& out);

// bass.cpp
void bassSub(Stereo& out);
void bassPluck(Stereo& out);
void bassReese(Stereo& out);
void bassAcid(Stereo& out);
void bassWobble(Stereo& out);

// harmony.cpp
void harmonyStabs(Stereo& out);
void harmonyPad(Stereo& out);
void harmonyPiano(Stereo& out);
void harmonyKeys(Stereo& out);
void harmonySupersaw(Stereo& out);

// leads.cpp
void leadArp(Stereo& out);
void leadHook(Stereo& out);
void leadBells(Stereo& out);
void leadPwm(Stereo& out);

// vocal.cpp
void vocalChop(Stereo& out);
void vocalChoir(Stereo& out);
void vocalShout(Stereo& out);

// fx.cpp
void fxRiser(Stereo& out);
void fxImpact(Stereo& out);
void fxSweep(Stereo& out);
void fxGlitch(Stereo& out);

}  // namespace orv::loopgen
