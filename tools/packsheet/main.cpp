// packsheet: the data sheet of a built loop pack. Measures b1..b30 and the pack's busy mixes
// and writes, into OUTDIR, pack-sheet.md (each loop's role, key, loudness, true peak and what
// a small speaker loses of it, then the pack's targets) and spectra.png (the spectrum of every
// loop and of the mixes). PACKDIR holds the pack --pack names (the default pack without it).
//
//   packsheet [--pack NAME] PACKDIR OUTDIR

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/packsheet/figures.h"
#include "tools/packsheet/plot.h"

namespace {

using namespace orv::packsheet;

std::string num(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string sheet(const PackFigures& p) {
  std::string s =
      "# Loop pack sheet: " + p.pack + "\n\n" + p.description +
      ".\n\n"
      "Measured from the pack in the build's asset folder by `packsheet` (rebuilt with the "
      "pack). Loudness is integrated BS.1770 loudness; true peak is the peak of the loop "
      "oversampled four times; *speaker loss* is the loudness a 4th-order 400 Hz high-pass "
      "(a phone's speaker) takes away; *off key* is the share of the loop's pitched energy on "
      "notes outside the pack's key (" +
      keyName(p.tonic) +
      " minor); *low-end corr.* is the left/right correlation below 120 Hz.\n\n"
      "![Spectra of the loops and mixes](spectra.png)\n\n"
      "*Kick clearance* is a bass's power below 120 Hz in the 70 ms after each beat against "
      "the rest of the loop; *bar 2* is the energy of the second bar's difference from the "
      "first against the first; *groove* is the spread, per metrical position, of the levels "
      "and times of a drum loop's hits above 5 kHz.\n\n"
      "| loop | name | family | role | key | LUFS | dBTP | speaker loss (LU) | off key | "
      "low-end corr. | DC (dBFS) | kick clearance (dB) | bar 2 (dB) | groove (dB, ms) |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const LoopFigures& f : p.loops) {
    s += "| b" + std::to_string(f.number) + " | " + f.name + " | " + f.family + " | " + f.role +
         " | " + f.key + " | " + num("%.1f", f.lufs) + " | " + num("%.1f", f.truePeakDb) + " | " +
         num("%.1f", f.speakerLossLu) + " | " +
         (f.tonal.pitchedShare >= 0.05 ? num("%.0f %%", 100.0 * f.offKey) : std::string("-")) +
         " | " + (f.low.present() ? num("%.3f", f.low.correlation) : std::string("no low end")) +
         " | " + (std::isfinite(f.dcDb) ? num("%.0f", f.dcDb) : std::string("none")) + " | " +
         (f.role == "bass" ? num("%+.1f", f.clearanceDb) : std::string("-")) + " | " +
         (std::isfinite(f.barDiffDb) ? num("%+.1f", f.barDiffDb) : std::string("same")) + " | " +
         (f.family == "drums"
              ? num("%.1f", f.groove.levelSpreadDb) + ", " + num("%.1f", f.groove.timingSpreadMs)
              : std::string("-")) +
         " |\n";
  }
  s += "\n## Mixes (loops summed at full volume, then through the master limiter)\n\n"
       "| mix | loops | LUFS | dBTP summed | dBTP limited | limiter GR mean / beat swing (dB) | "
       "16 kHz vs 1 kHz octave (dB) | side vs mid 500 Hz-2 kHz (dB) |\n"
       "|---|---|---|---|---|---|---|---|\n";
  for (const MixFigures& m : p.mixes) {
    std::string loops;
    for (int n : m.loops) loops += (loops.empty() ? "b" : " b") + std::to_string(n);
    s += "| " + m.name + " | " + loops + " | " + num("%.1f", m.lufs) + " | " +
         num("%+.1f", m.truePeakDb) + " | " + num("%+.2f", m.limitedTruePeakDb) + " | " +
         num("%.1f", m.limiterMeanDb) + " / " + num("%.1f", m.limiterSwingDb) + " | " +
         num("%+.1f", m.topEndDb) + " | " + num("%+.1f", m.sideMidDb) + " |\n";
  }
  s += "\nPitch-class cosine between harmony loops, mean: " + num("%.2f", p.harmonyCosine) +
       "; between leads: " + num("%.2f", p.leadCosine) + ".\n";
  s += "\n## Targets\n\n| figure | value | target | |\n|---|---|---|---|\n";
  for (const TargetLine& t : targets(p))
    s += "| " + t.figure + " | " + t.value + " | " + t.target + " | " + (t.met ? "met" : "MISSED") +
         " |\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const orv::loopgen::PackDef* pack = &orv::loopgen::packs().front();
  if (argc == 5 && std::string(argv[1]) == "--pack") {
    pack = orv::loopgen::findPack(argv[2]);
    if (!pack) {
      std::fprintf(stderr, "packsheet: no pack named \"%s\"\n", argv[2]);
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: packsheet [--pack NAME] PACKDIR OUTDIR\n");
    return 2;
  }
  PackFigures p;
  std::string error;
  if (!measurePack(argv[1], *pack, p, &error)) {
    std::fprintf(stderr, "packsheet: %s\n", error.c_str());
    return 2;
  }
  const std::filesystem::path out = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  const std::string md = sheet(p);
  std::ofstream f(out / "pack-sheet.md");
  f << md;
  f.close();
  if (!f) {
    std::fprintf(stderr, "packsheet: cannot write %s\n", (out / "pack-sheet.md").c_str());
    return 1;
  }
  if (!writeSpectraPng(p, (out / "spectra.png").string(), &error)) {
    std::fprintf(stderr, "packsheet: %s\n", error.c_str());
    return 1;
  }
  std::printf("packsheet: %s and spectra.png\n", (out / "pack-sheet.md").c_str());
  return 0;
}
