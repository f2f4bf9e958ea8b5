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

const char* roleName(Role r) {
  switch (r) {
    case Role::kKick:
      return "kick";
    case Role::kGroove:
      return "beat";
    case Role::kTops:
      return "tops";
    case Role::kBass:
      return "bass";
    case Role::kHarmony:
      return "chords";
    case Role::kKeys:
      return "keys";
    case Role::kLead:
      return "lead";
    case Role::kVocal:
      return "vocal";
    case Role::kFx:
      return "fx";
  }
  return "fx";
}

double roleLevelLu(Role r) {
  switch (r) {
    case Role::kKick:
    case Role::kGroove:
    case Role::kBass:
      return 0.0;
    case Role::kTops:
      return -4.0;
    case Role::kLead:
      return -3.5;
    case Role::kHarmony:
      return -5.0;
    case Role::kKeys:
      return -5.0;
    case Role::kVocal:
      return -5.0;
    case Role::kFx:
      return -7.0;
  }
  return 0.0;
}

// Row 1 (b1..b15) and row 2 (b16..b30) each hold drums, bass, harmony and a lead. Channels 2,
// 3, 5, 10, 13, 20 and 21, where the song generator starts a song, carry beats, bass, chords
// and the hook.
const std::vector<PackDef>& packs() {
  using F = Family;
  using R = Role;
  static const std::vector<PackDef> kPacks = {
      {"house",
       "house: A minor, Am F C G, swung sixteenths, round kicks on A1, dotted-eighth echoes",
       PackStyle{
           Genre::kHouse,
           9,
           {makeChord(9, true), makeChord(5, false), makeChord(0, false), makeChord(7, false)},
           55.0,
           0.12,
           3,
           1.0},
       {
           {1, "Kick", F::kDrums, R::kKick, 0.0, drumKick},
           {2, "House Beat", F::kDrums, R::kGroove, 0.0, drumHouseBeat},
           {3, "Sub Bass", F::kBass, R::kBass, -0.8, bassSub},
           {4, "Clap", F::kDrums, R::kTops, 0.0, drumClap},
           {5, "Stabs", F::kHarmony, R::kHarmony, 0.0, harmonyStabs},
           {6, "Hats", F::kDrums, R::kTops, -2.0, drumHats},
           {7, "Pluck Bass", F::kBass, R::kBass, -0.8, bassPluck},
           {8, "Pad", F::kHarmony, R::kHarmony, 0.0, harmonyPad},
           {9, "Arp", F::kLead, R::kLead, 0.0, leadArp},
           {10, "Hook", F::kLead, R::kLead, 0.0, leadHook},
           {11, "Vox Chop", F::kVocal, R::kVocal, 0.0, vocalChop},
           {12, "Percussion", F::kDrums, R::kTops, 0.0, drumPercussion},
           {13, "Piano", F::kHarmony, R::kKeys, 0.0, harmonyPiano},
           {14, "Riser", F::kFx, R::kFx, -1.0, fxRiser},
           {15, "Impact", F::kFx, R::kFx, 0.0, fxImpact},
           {16, "Break", F::kDrums, R::kGroove, 0.0, drumBreak},
           {17, "Ride", F::kDrums, R::kTops, -1.5, drumRide},
           {18, "Fill", F::kDrums, R::kGroove, 0.0, drumFill},
           {19, "Reese", F::kBass, R::kBass, 0.0, bassReese},
           {20, "Techno", F::kDrums, R::kGroove, 0.0, drumTechnoBeat},
           {21, "Acid", F::kBass, R::kBass, 0.0, bassAcid},
           {22, "Wobble", F::kBass, R::kBass, 0.0, bassWobble},
           {23, "Keys", F::kHarmony, R::kKeys, 0.0, harmonyKeys},
           {24, "Supersaw", F::kHarmony, R::kHarmony, 0.0, harmonySupersaw},
           {25, "Bells", F::kLead, R::kLead, 0.0, leadBells},
           {26, "PWM Lead", F::kLead, R::kLead, 0.0, leadPwm},
           {27, "Choir", F::kVocal, R::kVocal, 0.0, vocalChoir},
           {28, "Sweep", F::kFx, R::kFx, 0.0, fxSweep},
           {29, "Glitch", F::kFx, R::kFx, 0.0, fxGlitch},
           {30, "Vox Shout", F::kVocal, R::kVocal, 0.0, vocalShout},
       }},
      {"techno",
       "techno: G minor, Gm Bb F Eb, straight sixteenths, hard kicks on G1 with a rumble, "
       "dotted-eighth echoes",
       PackStyle{
           Genre::kTechno,
           7,
           {makeChord(7, true), makeChord(10, false), makeChord(5, false), makeChord(3, false)},
           49.0,
           0.0,
           3,
           0.8},
       {
           {1, "Kick", F::kDrums, R::kKick, -0.7, drumKick},
           {2, "Techno", F::kDrums, R::kGroove, -0.7, drumTechnoBeat},
           {3, "Acid", F::kBass, R::kBass, 0.0, bassAcid},
           {4, "Clap", F::kDrums, R::kTops, 0.0, drumClap},
           {5, "Stabs", F::kHarmony, R::kHarmony, 0.0, harmonyStabs},
           {6, "Ride", F::kDrums, R::kTops, -1.5, drumRide},
           {7, "Sub Bass", F::kBass, R::kBass, 0.0, bassSub},
           {8, "Pad", F::kHarmony, R::kHarmony, 0.0, harmonyPad},
           {9, "Arp", F::kLead, R::kLead, 0.0, leadArp},
           {10, "Sequence", F::kLead, R::kLead, 0.0, leadPwm},
           {11, "Vox Shout", F::kVocal, R::kVocal, 0.0, vocalShout},
           {12, "Hats", F::kDrums, R::kTops, -2.0, drumHats},
           {13, "Keys", F::kHarmony, R::kKeys, 0.0, harmonyKeys},
           {14, "Sweep", F::kFx, R::kFx, 0.0, fxSweep},
           {15, "Glitch", F::kFx, R::kFx, 0.0, fxGlitch},
           {16, "Fill", F::kDrums, R::kGroove, -0.7, drumFill},
           {17, "Percussion", F::kDrums, R::kTops, 0.0, drumPercussion},
           {18, "Groove", F::kDrums, R::kGroove, -0.7, drumHouseBeat},
           {19, "Reese", F::kBass, R::kBass, 0.0, bassReese},
           {20, "Broken", F::kDrums, R::kGroove, -0.7, drumBreak},
           {21, "Growl", F::kBass, R::kBass, 0.0, bassWobble},
           {22, "Pluck Bass", F::kBass, R::kBass, 0.0, bassPluck},
           {23, "Chords", F::kHarmony, R::kHarmony, 0.0, harmonySupersaw},
           {24, "Piano", F::kHarmony, R::kKeys, 0.0, harmonyPiano},
           {25, "Lead", F::kLead, R::kLead, 0.0, leadHook},
           {26, "Bells", F::kLead, R::kLead, 0.0, leadBells},
           {27, "Choir", F::kVocal, R::kVocal, 0.0, vocalChoir},
           {28, "Riser", F::kFx, R::kFx, 0.0, fxRiser},
           {29, "Impact", F::kFx, R::kFx, 0.0, fxImpact},
           {30, "Vox Chop", F::kVocal, R::kVocal, 0.0, vocalChop},
       }},
      {"electro",
       "electro: C minor, Cm Fm Ab Bb, lightly swung, long boomy kicks on C2, eighth echoes",
       PackStyle{
           Genre::kElectro,
           0,
           {makeChord(0, true), makeChord(5, true), makeChord(8, false), makeChord(10, false)},
           65.41,
           0.06,
           2,
           1.1},
       {
           {1, "Kick", F::kDrums, R::kKick, 0.0, drumKick},
           {2, "Electro", F::kDrums, R::kGroove, 0.0, drumBreak},
           {3, "Wobble", F::kBass, R::kBass, 0.0, bassWobble},
           {4, "Snare", F::kDrums, R::kTops, 0.0, drumClap},
           {5, "Keys", F::kHarmony, R::kKeys, 0.0, harmonyKeys},
           {6, "Hats", F::kDrums, R::kTops, -2.0, drumHats},
           {7, "Reese", F::kBass, R::kBass, 0.0, bassReese},
           {8, "Choir", F::kVocal, R::kVocal, 0.0, vocalChoir},
           {9, "Bells", F::kLead, R::kLead, 0.0, leadBells},
           {10, "Lead", F::kLead, R::kLead, 0.0, leadPwm},
           {11, "Vox Chop", F::kVocal, R::kVocal, 0.0, vocalChop},
           {12, "Percussion", F::kDrums, R::kTops, 0.0, drumPercussion},
           {13, "Stabs", F::kHarmony, R::kHarmony, 0.0, harmonyStabs},
           {14, "Glitch", F::kFx, R::kFx, 0.0, fxGlitch},
           {15, "Impact", F::kFx, R::kFx, 0.0, fxImpact},
           {16, "Fill", F::kDrums, R::kGroove, 0.0, drumFill},
           {17, "Ride", F::kDrums, R::kTops, -1.5, drumRide},
           {18, "Four Floor", F::kDrums, R::kGroove, 0.0, drumHouseBeat},
           {19, "Sub Bass", F::kBass, R::kBass, 0.0, bassSub},
           {20, "Machine", F::kDrums, R::kGroove, 0.0, drumTechnoBeat},
           {21, "Acid", F::kBass, R::kBass, 0.0, bassAcid},
           {22, "Pluck Bass", F::kBass, R::kBass, 0.0, bassPluck},
           {23, "Pad", F::kHarmony, R::kHarmony, 0.0, harmonyPad},
           {24, "Supersaw", F::kHarmony, R::kHarmony, 0.0, harmonySupersaw},
           {25, "Arp", F::kLead, R::kLead, 0.0, leadArp},
           {26, "Hook", F::kLead, R::kLead, 0.0, leadHook},
           {27, "Piano", F::kHarmony, R::kKeys, 0.0, harmonyPiano},
           {28, "Sweep", F::kFx, R::kFx, 0.0, fxSweep},
           {29, "Riser", F::kFx, R::kFx, 0.0, fxRiser},
           {30, "Vox Shout", F::kVocal, R::kVocal, 0.0, vocalShout},
       }},
  };
  return kPacks;
}

namespace {
const PackDef* gCurrent = nullptr;
}  // namespace

const PackDef* findPack(const std::string& name) {
  for (const PackDef& p : packs())
    if (name == p.name) return &p;
  return nullptr;
}

std::string packFolder(const PackDef& p) {
  return &p == &packs().front() ? std::string(".") : std::string("packs/") + p.name;
}

void usePack(const PackDef& p) {
  gCurrent = &p;
}

const PackDef& currentPack() {
  return gCurrent ? *gCurrent : packs().front();
}

const PackStyle& packStyle() {
  return currentPack().style;
}

const std::vector<LoopDef>& loopTable() {
  return currentPack().loops;
}

}  // namespace orv::loopgen
