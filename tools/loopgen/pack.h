// The pack's table of parts: the thirty loops with their names and families, and the three
// one-shot sounds.
#pragma once

#include <string>
#include <vector>

#include "tools/loopgen/dsp.h"
#include "tools/loopgen/speech.h"

namespace orv::loopgen {

// Every loop is rendered this many times back to back; only the last pass is kept, so tails
// that run over the loop's end are heard again at its start and the loop repeats seamlessly.
constexpr int kPasses = 2;

enum class Family { kDrums, kBass, kHarmony, kLead, kVocal, kFx };
const char* familyName(Family f);

// What a loop does in a mix. Its level follows from it: the kick, the beats and the basses
// carry a mix and sit at the pack's reference loudness; everything else sits under them, so
// any set of loops brought in together stays balanced.
enum class Role { kKick, kGroove, kTops, kBass, kHarmony, kKeys, kLead, kVocal, kFx };
const char* roleName(Role r);
// Loudness of a role against the reference, LU.
double roleLevelLu(Role r);
// Whether loops of the role carry a kick drum (and so are tuned to the pack's kick note).
inline bool carriesKick(Role r) {
  return r == Role::kKick || r == Role::kGroove;
}
// Whether loops of the role play notes of the key (the others are drums and noise).
inline bool pitched(Role r) {
  return r != Role::kKick && r != Role::kGroove && r != Role::kTops && r != Role::kFx;
}

// Fills a buffer of kPasses loops with the part played kPasses times.
using LoopRender = void (*)(Stereo& out);

struct LoopDef {
  int number;        // 1..30, the channel it sits on
  const char* name;  // pad label, at most 10 characters
  Family family;
  Role role;
  double trimLu;  // loudness relative to the role's level
  LoopRender render;
};

// A pack: its name (what packs.tsv lists and `orvane --pack` takes), a line on its style, its
// key, progression and timing, and its thirty loops, b1..b30 in order.
struct PackDef {
  const char* name;
  const char* description;
  PackStyle style;
  std::vector<LoopDef> loops;
};

// Every pack the generator makes, the default first.
const std::vector<PackDef>& packs();
// The pack of that name, or null.
const PackDef* findPack(const std::string& name);
// Where a pack lives, relative to the asset folder: the default pack in the folder itself
// ("."), every other one in packs/<name>.
std::string packFolder(const PackDef& p);
// Makes `p` the pack being rendered (its style and its loops). Called once, before any
// render starts; the default pack until then.
void usePack(const PackDef& p);
const PackDef& currentPack();

// The thirty loops of the current pack, b1..b30 in order.
const std::vector<LoopDef>& loopTable();

// One-shot sounds; each returns its stereo render (not normalised).
Stereo renderBd();
Stereo renderStomp();
// Speaks the tag with espeak-ng when speech is on and the program runs; falls back to a
// formant-synthesised tag otherwise. `spoken` tells which.
Stereo renderVoicetag(bool* spoken);

// The words a vocal loop sings, in order, and the voice that speaks them plainly: what a
// speech recogniser is checked against.
struct SungWords {
  LoopRender render;
  std::vector<std::string> words;
  Utterance voice;
};
const std::vector<SungWords>& sungWords();

// Calls fn(base) with the first frame of each pass of a buffer made for a loop.
template <class F>
void eachPass(const Stereo& out, F&& fn) {
  for (int p = 0; p < kPasses && static_cast<std::size_t>(p) * kLoop < out.size(); ++p)
    fn(static_cast<int64_t>(p) * kLoop);
}

}  // namespace orv::loopgen
