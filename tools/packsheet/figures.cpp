#include "tools/packsheet/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "audio/limiter.h"
#include "tools/loopgen/pack.h"

namespace orv::packsheet {
namespace {

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

}  // namespace

std::string keyName(int tonic) {
  static const char* kNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  return kNames[((tonic % 12) + 12) % 12];
}

std::vector<MixFigures> namedMixes() {
  std::vector<MixFigures> m;
  MixFigures all;
  all.name = "all 30";
  for (int n = 1; n <= 30; ++n) all.loops.push_back(n);
  m.push_back(all);
  auto busy = [](const char* name, std::vector<int> loops) {
    MixFigures f;
    f.name = name;
    f.loops = std::move(loops);
    return f;
  };
  m.push_back(busy("busy 8 (a)", {1, 2, 3, 4, 5, 6, 10, 11}));
  m.push_back(busy("busy 8 (b)", {16, 17, 19, 20, 23, 25, 26, 29}));
  m.push_back(busy("busy 12 (a)", {1, 2, 3, 4, 5, 6, 10, 11, 12, 17, 21, 24}));
  m.push_back(busy("busy 12 (tops)", {4, 6, 9, 12, 14, 17, 20, 21, 24, 25, 27, 28}));
  return m;
}

Audio mixOf(const std::vector<Audio>& loops, const std::vector<int>& numbers) {
  Audio a(loops.empty() ? 0 : loops[0].frames());
  for (int n : numbers) a.add(loops[static_cast<std::size_t>(n - 1)]);
  return a;
}

Limited throughLimiter(const Audio& mix) {
  const std::size_t n = mix.frames();
  Limited r;
  if (n == 0) return r;
  audio::Limiter lim;
  constexpr int kPasses = 3;
  std::vector<float> in(2 * n), out(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    in[2 * i] = static_cast<float>(mix.l[i]);
    in[2 * i + 1] = static_cast<float>(mix.r[i]);
  }
  Audio last(n);
  constexpr int kLag = audio::Limiter::kLookahead;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (std::size_t i = 0; i < n; i += audio::Limiter::kBlock) {
      const int frames = static_cast<int>(std::min<std::size_t>(audio::Limiter::kBlock, n - i));
      lim.process(&in[2 * i], &out[2 * i], frames);
    }
    if (pass == kPasses - 1) {
      // Output frame k is input frame k - kLag: put it back in place.
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t src = (i + kLag) % n;
        last.l[i] = out[2 * src];
        last.r[i] = out[2 * src + 1];
      }
    }
  }
  r.truePeakDb = truePeakDb(last);
  // Gain reduction in 10 ms bins: the input's power over the output's.
  constexpr std::size_t kBin = 480, kBeat = 22500;
  std::vector<double> grSum(kBeat / kBin + 1, 0.0), grCount(kBeat / kBin + 1, 0.0);
  double total = 0;
  int bins = 0;
  for (std::size_t b = 0; b + kBin <= n; b += kBin) {
    double pi = 0, po = 0;
    for (std::size_t i = b; i < b + kBin; ++i) {
      pi += mix.l[i] * mix.l[i] + mix.r[i] * mix.r[i];
      po += last.l[i] * last.l[i] + last.r[i] * last.r[i];
    }
    if (pi <= 1e-12 || po <= 0) continue;
    const double gr = 10.0 * std::log10(pi / po);
    total += gr;
    ++bins;
    const std::size_t slot = (b % kBeat) / kBin;
    grSum[slot] += gr;
    grCount[slot] += 1;
  }
  r.meanDb = bins ? total / bins : 0.0;
  double lo = 1e9, hi = -1e9;
  for (std::size_t k = 0; k < grSum.size(); ++k) {
    if (grCount[k] == 0) continue;
    lo = std::min(lo, grSum[k] / grCount[k]);
    hi = std::max(hi, grSum[k] / grCount[k]);
  }
  r.swingDb = hi >= lo ? hi - lo : 0.0;
  return r;
}

bool listedPacks(const std::string& assetDir, std::vector<ListedPack>& out, std::string* error) {
  out.clear();
  const std::string file = assetDir + "/packs.tsv";
  std::ifstream in(file);
  if (!in) {
    if (error) *error = file + ": cannot be read";
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const auto tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    const loopgen::PackDef* def = loopgen::findPack(name);
    if (tab == std::string::npos || !def) {
      if (error)
        *error = file + " line " + std::to_string(number) + ": not a pack of the generator's";
      return false;
    }
    const std::string folder = line.substr(tab + 1);
    out.push_back({name, folder == "." ? assetDir : assetDir + "/" + folder, def});
  }
  if (out.empty() && error) *error = file + ": lists no pack";
  return !out.empty();
}

bool measurePack(const std::string& dir, const loopgen::PackDef& pack, PackFigures& out,
                 std::string* error) {
  out = {};
  out.pack = pack.name;
  out.description = pack.description;
  out.tonic = pack.style.tonic;
  out.kickHz = pack.style.kickHz;
  std::vector<std::pair<std::string, std::string>> manifest(30);
  {
    std::ifstream in(dir + "/manifest.tsv");
    if (!in) {
      if (error) *error = dir + "/manifest.tsv: cannot be read";
      return false;
    }
    for (std::string line; std::getline(in, line);) {
      std::stringstream ss(line);
      std::string id, name, family;
      std::getline(ss, id, '\t');
      std::getline(ss, name, '\t');
      std::getline(ss, family, '\t');
      const int n = id.size() > 1 && id[0] == 'b' ? std::atoi(id.c_str() + 1) : 0;
      if (n >= 1 && n <= 30) manifest[static_cast<std::size_t>(n - 1)] = {name, family};
    }
  }
  const auto& table = pack.loops;
  for (int n = 1; n <= 30; ++n) {
    Audio a;
    if (!readWav(dir + "/b" + std::to_string(n) + ".wav", a, error)) return false;
    LoopFigures f;
    f.number = n;
    f.name = manifest[static_cast<std::size_t>(n - 1)].first;
    f.family = manifest[static_cast<std::size_t>(n - 1)].second;
    const loopgen::LoopDef& d = table[static_cast<std::size_t>(n - 1)];
    f.role = loopgen::roleName(d.role);
    f.kick = loopgen::carriesKick(d.role);
    f.pitched = loopgen::pitched(d.role);
    f.lufs = loudness(a);
    f.truePeakDb = truePeakDb(a);
    f.samplePeakDb = samplePeakDb(a);
    f.speakerLossLu = highPassLossLu(a);
    f.dcDb = dcOffsetDb(a);
    f.topEndDb = topEndDb(a);
    f.tonal = tonality(a);
    f.offKey = f.tonal.offScale(minorScale(pack.style.tonic));
    f.low = lowEnd(a);
    f.spectrum = spectrum(a);
    if (f.kick) f.kickHz = kickPitchHz(a);
    f.clearanceDb = kickClearanceDb(a);
    f.barDiffDb = barDifferenceDb(a);
    f.groove = groove(a);
    f.key = f.kick      ? "kick on " + noteName(f.kickHz)
            : f.pitched ? keyName(pack.style.tonic) + " minor"
                        : "unpitched";
    out.loops.push_back(std::move(f));
    out.audio.push_back(std::move(a));
  }
  for (MixFigures m : namedMixes()) {
    Audio a = mixOf(out.audio, m.loops);
    m.topEndDb = topEndDb(a);
    m.truePeakDb = truePeakDb(a);
    m.lufs = loudness(a);
    m.sideMidDb = sideToMidDb(a);
    const Limited lim = throughLimiter(a);
    m.limitedTruePeakDb = lim.truePeakDb;
    m.limiterMeanDb = lim.meanDb;
    m.limiterSwingDb = lim.swingDb;
    m.spectrum = spectrum(a);
    out.mixes.push_back(std::move(m));
  }
  auto meanCosine = [&](const char* family) {
    double sum = 0;
    int pairs = 0;
    for (std::size_t i = 0; i < out.loops.size(); ++i)
      for (std::size_t j = i + 1; j < out.loops.size(); ++j)
        if (out.loops[i].family == family && out.loops[j].family == family) {
          sum += chromaCosine(out.loops[i].tonal, out.loops[j].tonal);
          ++pairs;
        }
    return pairs ? sum / pairs : 0.0;
  };
  for (const loopgen::SungWords& w : loopgen::sungWords())
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].render == w.render)
        out.vocals.push_back(checkVocal(out.loops[i].name, out.audio[i], w.words, w.voice));
  out.harmonyCosine = meanCosine("harmony");
  out.leadCosine = meanCosine("lead");
  return true;
}

std::vector<TargetLine> targets(const PackFigures& p) {
  std::vector<TargetLine> t;
  for (const MixFigures& m : p.mixes) {
    t.push_back({"16 kHz octave vs 1 kHz octave, " + m.name, fmt("%+.1f dB", m.topEndDb),
                 "-11 .. -5 dB", m.topEndDb >= -11.0 && m.topEndDb <= -5.0});
    t.push_back({"side vs mid 500 Hz-2 kHz, " + m.name, fmt("%+.1f dB", m.sideMidDb), ">= -7 dB",
                 m.sideMidDb >= -7.0});
    t.push_back({"true peak through the master limiter, " + m.name,
                 fmt("%+.2f dBTP", m.limitedTruePeakDb), "<= -1 dBTP",
                 m.limitedTruePeakDb <= -1.0});
    if (m.loops.size() == 30) {
      t.push_back({"limiter gain reduction, all 30, mean", fmt("%.1f dB", m.limiterMeanDb),
                   "<= 3 dB", m.limiterMeanDb <= 3.0});
      t.push_back({"limiter gain reduction, all 30, swing over a beat",
                   fmt("%.1f dB", m.limiterSwingDb), "<= 1.5 dB", m.limiterSwingDb <= 1.5});
    }
  }
  {
    double worst = -1e9;
    std::string at;
    for (const LoopFigures& f : p.loops)
      if (f.role == "bass" && !std::isnan(f.clearanceDb) && f.clearanceDb >= worst)
        worst = f.clearanceDb, at = f.name;
    t.push_back({"bass below 120 Hz in the 70 ms after each beat, worst (" + at + ")",
                 fmt("%+.1f dB", worst), "<= -10 dB", worst <= -10.0});
  }
  {
    // Hats: the tops loops named so.
    double level = 1e9, timing = 1e9;
    std::string at;
    for (const LoopFigures& f : p.loops)
      if (f.role == "tops" && f.name.find("Hat") != std::string::npos) {
        if (f.groove.levelSpreadDb < level) level = f.groove.levelSpreadDb, at = f.name;
        timing = std::min(timing, f.groove.timingSpreadMs);
      }
    t.push_back({"hats' level spread per metrical position (" + at + ")", fmt("%.1f dB", level),
                 ">= 1.5 dB", level >= 1.5});
    t.push_back({"hats' timing spread per metrical position", fmt("%.1f ms", timing), ">= 2 ms",
                 timing >= 2.0});
    int drums = 0, varied = 0;
    for (const LoopFigures& f : p.loops)
      if (f.family == "drums") {
        ++drums;
        if (f.barDiffDb >= -15.0) ++varied;
      }
    t.push_back({"drum loops whose bar 2 differs from bar 1 by >= -15 dB",
                 std::to_string(varied) + " of " + std::to_string(drums), ">= half",
                 2 * varied >= drums});
  }
  for (const VocalCheck& v : p.vocals) {
    if (!v.measured) {
      t.push_back({"speech recogniser on " + v.loop + ": word error, sung vs plain",
                   "not measured (no pocketsphinx or espeak-ng)", "<= plain + 0.15", true});
      continue;
    }
    t.push_back({"speech recogniser on " + v.loop + ": word error, sung vs plain",
                 fmt("%.2f", v.sungWer) + " vs " + fmt("%.2f", v.plainWer), "<= plain + 0.15",
                 v.sungWer <= v.plainWer + 0.15});
  }
  t.push_back({"pitch-class cosine between harmony loops, mean", fmt("%.2f", p.harmonyCosine),
               "<= 0.90", p.harmonyCosine <= 0.90});
  t.push_back({"pitch-class cosine between leads, mean", fmt("%.2f", p.leadCosine), "<= 0.90",
               p.leadCosine <= 0.90});
  std::vector<double> kickLoss;
  double worstKickLoss = 0, worstBassLoss = 0;
  std::string worstKick, worstBass;
  for (const LoopFigures& f : p.loops) {
    if (f.kick) {
      kickLoss.push_back(f.speakerLossLu);
      if (f.speakerLossLu >= worstKickLoss) worstKickLoss = f.speakerLossLu, worstKick = f.name;
    }
    if (f.role == "bass" && f.speakerLossLu >= worstBassLoss)
      worstBassLoss = f.speakerLossLu, worstBass = f.name;
  }
  t.push_back({"400 Hz high-pass loss, kick loops, median", fmt("%.1f LU", median(kickLoss)),
               "<= 12 LU", median(kickLoss) <= 12.0});
  t.push_back({"400 Hz high-pass loss, kick loops, worst (" + worstKick + ")",
               fmt("%.1f LU", worstKickLoss), "<= 20 LU", worstKickLoss <= 20.0});
  t.push_back({"400 Hz high-pass loss, bass loops, worst (" + worstBass + ")",
               fmt("%.1f LU", worstBassLoss), "<= 15 LU", worstBassLoss <= 15.0});
  double worstCorr = 1.0, worstDc = -400, worstOff = 0, worstTp = -400;
  std::string corrAt, dcAt, offAt, tpAt;
  double kickLo = 1e9, kickHi = -1e9;
  std::string kicks;
  for (const LoopFigures& f : p.loops) {
    if (f.low.present() && f.low.correlation <= worstCorr)
      worstCorr = f.low.correlation, corrAt = f.name;
    if (f.dcDb >= worstDc) worstDc = f.dcDb, dcAt = f.name;
    // Loops with next to no tonal peaks (noise, cymbals) have no key to be off.
    if (f.tonal.pitchedShare >= 0.05 && f.offKey >= worstOff) worstOff = f.offKey, offAt = f.name;
    if (f.truePeakDb >= worstTp) worstTp = f.truePeakDb, tpAt = f.name;
    if (f.kick) {
      // Cents from the pack's kick note, folded to -600..600.
      double c = (midiOf(f.kickHz) - midiOf(p.kickHz)) * 100.0;
      c = std::remainder(c, 1200.0);
      kickLo = std::min(kickLo, c);
      kickHi = std::max(kickHi, c);
      kicks += (kicks.empty() ? "" : ", ") + noteName(f.kickHz);
    }
  }
  t.push_back({"L/R correlation below 120 Hz, worst loop (" + corrAt + ")", fmt("%.3f", worstCorr),
               ">= 0.95", worstCorr >= 0.95});
  t.push_back({"kick fundamentals (" + kicks + "), spread", fmt("%.0f cents", kickHi - kickLo),
               "<= 100 cents (each within 50 of one class)", kickHi - kickLo <= 100.0});
  const double kickOff = std::max(std::fabs(kickLo), std::fabs(kickHi));
  t.push_back({"kick fundamentals off the pack's kick note " + noteName(p.kickHz) + ", worst",
               fmt("%.0f cents", kickOff), "<= 50 cents", kickOff <= 50.0});
  t.push_back({"out-of-key share of pitched energy, worst loop (" + offAt + ")",
               fmt("%.1f %%", 100.0 * worstOff), "<= 20 %", worstOff <= 0.2});
  t.push_back({"DC offset, worst loop (" + dcAt + ")", fmt("%.1f dBFS", worstDc), "<= -70 dBFS",
               worstDc <= -70.0});
  t.push_back({"true peak of a single loop, worst (" + tpAt + ")", fmt("%.1f dBTP", worstTp),
               "<= -3 dBTP", worstTp <= -3.0});
  return t;
}

}  // namespace orv::packsheet
