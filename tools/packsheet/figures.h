// The figures of a built pack: every loop measured on its own, and the mixes the pack is judged
// by (all thirty on, and busy sets of eight and twelve), each beside the target it must meet.
#pragma once

#include <string>
#include <vector>

#include "tools/loopgen/pack.h"
#include "tools/packsheet/analysis.h"
#include "tools/packsheet/recognise.h"

namespace orv::packsheet {

struct LoopFigures {
  int number = 0;
  std::string name, family, role, key;
  bool kick = false, pitched = false;
  double lufs = 0, truePeakDb = 0, samplePeakDb = 0, speakerLossLu = 0, dcDb = 0, topEndDb = 0;
  double kickHz = 0;  // 0 unless the loop carries a kick
  Tonality tonal;
  double offKey = 0;  // share of the pitched energy off A minor
  LowEnd low;
  Spectrum spectrum;
  double clearanceDb = 0;  // kickClearanceDb: nan without a low end
  double barDiffDb = 0;    // barDifferenceDb
  Groove groove;
};

struct MixFigures {
  std::string name;
  std::vector<int> loops;  // 1-based
  double topEndDb = 0, truePeakDb = 0, lufs = 0;
  double sideMidDb = 0;  // side vs mid, 500 Hz-2 kHz
  // Through the master bus's limiter (the app's own, audio::Limiter): the true peak out, the
  // mean gain reduction and the swing of the gain reduction over a beat (the beat-folded
  // curve in 10 ms bins, highest minus lowest).
  double limitedTruePeakDb = 0, limiterMeanDb = 0, limiterSwingDb = 0;
  Spectrum spectrum;
};

struct PackFigures {
  std::string pack, description;
  // The vocal loops that sing words, through the speech recogniser.
  std::vector<VocalCheck> vocals;
  // Mean pitch-class cosine similarity over every pair of harmony loops, and of leads.
  double harmonyCosine = 0, leadCosine = 0;
  int tonic = 9;                   // the key's tonic, pitch class
  double kickHz = 55.0;            // the note the pack's kicks are made to settle on
  std::vector<LoopFigures> loops;  // b1..b30
  std::vector<MixFigures> mixes;
  std::vector<Audio> audio;  // the loops as read
};

// The name of a pitch class ("A", "Eb").
std::string keyName(int tonic);

// The named mixes: all thirty, and busy sets of eight and twelve loops with the most top end.
std::vector<MixFigures> namedMixes();
// Sum of loops at full volume.
Audio mixOf(const std::vector<Audio>& loops, const std::vector<int>& numbers);

// A looping mix through the app's master limiter: its true peak out and its gain reduction
// (mean, and the swing of its beat-folded curve). The limiter runs over the loop three times,
// the last pass measured.
struct Limited {
  double truePeakDb = 0, meanDb = 0, swingDb = 0;
};
Limited throughLimiter(const Audio& mix);

// Reads b1..b30 from `dir`, where the generator put `pack`, and measures them and the named
// mixes. Roles and keys come from the generator's table of the pack, names and families from
// the files' manifest.
bool measurePack(const std::string& dir, const loopgen::PackDef& pack, PackFigures& out,
                 std::string* error);

// The packs listed in `assetDir`/packs.tsv, each with its folder (absolute) and the
// generator's table; false, naming the file and the line, when the list is broken or names a
// pack the generator does not make.
struct ListedPack {
  std::string name, dir;
  const loopgen::PackDef* def = nullptr;
};
bool listedPacks(const std::string& assetDir, std::vector<ListedPack>& out, std::string* error);

// One line per target: the figure, the target and whether it is met. Returns false when any
// target is missed.
struct TargetLine {
  std::string figure, value, target;
  bool met;
};
std::vector<TargetLine> targets(const PackFigures& p);

}  // namespace orv::packsheet
