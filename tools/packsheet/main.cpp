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
      "| loop | name | family | role | key | LUFS | dBTP | speaker loss (LU) | off key | "
      "low-end corr. | DC (dBFS) |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const LoopFigures& f : p.loops) {
    s += "| b" + std::to_string(f.number) + " | " + f.name + " | " + f.family + " | " + f.role +
         " | " + f.key + " | " + num("%.1f", f.lufs) + " | " + num("%.1f", f.truePeakDb) + " | " +
         num("%.1f", f.speakerLossLu) + " | " +
         (f.tonal.pitchedShare >= 0.05 ? num("%.0f %%", 100.0 * f.offKey) : std::string("-")) +
         " | " + (f.low.present() ? num("%.3f", f.low.correlation) : std::string("no low end")) +
         " | " + (std::isfinite(f.dcDb) ? num("%.0f", f.dcDb) : std::string("none")) + " |\n";
  }
  s += "\n## Mixes (loops summed at full volume, before the master bus)\n\n"
       "| mix | loops | LUFS | dBTP | 16 kHz vs 1 kHz octave (dB) |\n|---|---|---|---|---|\n";
  for (const MixFigures& m : p.mixes) {
    std::string loops;
    for (int n : m.loops) loops += (loops.empty() ? "b" : " b") + std::to_string(n);
    s += "| " + m.name + " | " + loops + " | " + num("%.1f", m.lufs) + " | " +
         num("%+.1f", m.truePeakDb) + " | " + num("%+.1f", m.topEndDb) + " |\n";
  }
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
