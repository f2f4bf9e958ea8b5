#include "tools/loopgen/pack.h"

#include "tools/loopgen/parts.h"

namespace orv::loopgen {

const char* familyName(Family f) {
  switch (f) {
    case Family::kDrums:
      return "drums";
    case Family::kBass:
      return "bass";
    case Family::kHarmony:
      return "harmony";
    case Family::kLead:
      return "lead";
    case Family::kVocal:
      return "vocal";
    case Family::kFx:
      return "fx";
  }
  return "fx";
}

// Row 1 (b1..b15) and row 2 (b16..b30) each hold drums, bass, harmony and a lead. Channels 2,
// 3, 5, 10, 13, 20 and 21, where the song generator starts a song, carry beats, bass, chords
// and the hook.
const std::vector<LoopDef>& loopTable() {
  using F = Family;
  static const std::vector<LoopDef> kTable = {
      {1, "Kick", F::kDrums, 0.0, drumKick},
      {2, "House Beat", F::kDrums, 0.5, drumHouseBeat},
      {3, "Sub Bass", F::kBass, 0.0, bassSub},
      {4, "Clap", F::kDrums, -1.0, drumClap},
      {5, "Stabs", F::kHarmony, 0.0, harmonyStabs},
      {6, "Hats", F::kDrums, -1.5, drumHats},
      {7, "Pluck Bass", F::kBass, 0.0, bassPluck},
      {8, "Pad", F::kHarmony, -0.5, harmonyPad},
      {9, "Arp", F::kLead, -0.5, leadArp},
      {10, "Hook", F::kLead, 0.0, leadHook},
      {11, "Vox Chop", F::kVocal, 0.0, vocalChop},
      {12, "Percussion", F::kDrums, -1.0, drumPercussion},
      {13, "Piano", F::kHarmony, 0.0, harmonyPiano},
      {14, "Riser", F::kFx, -2.0, fxRiser},
      {15, "Impact", F::kFx, -2.5, fxImpact},
      {16, "Break", F::kDrums, 0.0, drumBreak},
      {17, "Ride", F::kDrums, -1.5, drumRide},
      {18, "Fill", F::kDrums, -0.5, drumFill},
      {19, "Reese", F::kBass, 0.0, bassReese},
      {20, "Techno", F::kDrums, 0.5, drumTechnoBeat},
      {21, "Acid", F::kBass, 0.0, bassAcid},
      {22, "Wobble", F::kBass, 0.0, bassWobble},
      {23, "Keys", F::kHarmony, 0.0, harmonyKeys},
      {24, "Supersaw", F::kHarmony, 0.0, harmonySupersaw},
      {25, "Bells", F::kLead, -0.5, leadBells},
      {26, "PWM Lead", F::kLead, 0.0, leadPwm},
      {27, "Choir", F::kVocal, -0.5, vocalChoir},
      {28, "Sweep", F::kFx, -2.5, fxSweep},
      {29, "Glitch", F::kFx, -1.5, fxGlitch},
      {30, "Vox Shout", F::kVocal, 0.0, vocalShout},
  };
  return kTable;
}

}  // namespace orv::loopgen
