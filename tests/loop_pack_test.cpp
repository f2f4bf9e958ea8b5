// The loop pack as the build leaves it in the asset folder: format and length of every file,
// seamless loops, levels, loudness, distinct parts, the manifest, and a generator that writes
// the same bytes on every run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/loopgen/dsp.h"
#include "tools/loopgen/loudness.h"
#include "tools/loopgen/pack.h"
#include "tools/loopgen/speech.h"
#include "tools/loopgen/voices.h"
#include "tools/packsheet/analysis.h"
#include "tools/packsheet/figures.h"
#include "tools/packsheet/program.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using packsheet::runProgram;
using packsheet::startProgram;
using packsheet::waitProgram;

constexpr int kLoopFrames = 180000;  // two bars at 128 BPM, 48 kHz
constexpr int kLoops = 30;
// -6 dBFS as a 16-bit sample value.
const int kPeakLimit = static_cast<int>(std::floor(32768.0 * std::pow(10.0, -6.0 / 20.0)));

// A 16-bit PCM WAV file, read with its header fields.
struct Wav {
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<int16_t> samples;  // interleaved
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
  int16_t at(std::size_t frame, int ch) const { return samples[frame * channels + ch]; }
};

std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Parses RIFF/WAVE with a fmt and a data chunk; false if the file is not one.
bool readWav(const fs::path& p, Wav& w) {
  std::vector<uint8_t> b = readBytes(p);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
    return false;
  bool fmt = false;
  for (std::size_t pos = 12; pos + 8 <= b.size();) {
    uint32_t len = le32(&b[pos + 4]);
    if (pos + 8 + len > b.size()) return false;
    const uint8_t* body = &b[pos + 8];
    if (!std::memcmp(&b[pos], "fmt ", 4) && len >= 16) {
      w.format = le16(body);
      w.channels = le16(body + 2);
      w.rate = static_cast<int>(le32(body + 4));
      w.bits = le16(body + 14);
      fmt = true;
    } else if (!std::memcmp(&b[pos], "data", 4)) {
      if (!fmt || w.bits != 16) return false;
      w.samples.resize(len / 2);
      for (std::size_t i = 0; i < w.samples.size(); ++i)
        w.samples[i] = static_cast<int16_t>(le16(body + 2 * i));
      return true;
    }
    pos += 8 + len + (len & 1);
  }
  return false;
}

int peakOf(const Wav& w) {
  int p = 0;
  for (int16_t s : w.samples) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

double lufsOf(const Wav& w) {
  std::vector<std::vector<double>> ch(w.channels, std::vector<double>(w.frames()));
  for (std::size_t i = 0; i < w.frames(); ++i)
    for (int c = 0; c < w.channels; ++c) ch[c][i] = w.at(i, c) / 32768.0;
  return loudness::integrated(ch, w.rate);
}

packsheet::Audio audioOf(const Wav& w) {
  packsheet::Audio a(w.frames());
  for (std::size_t i = 0; i < w.frames(); ++i) {
    a.l[i] = w.at(i, 0) / 32768.0;
    a.r[i] = w.at(i, w.channels > 1 ? 1 : 0) / 32768.0;
  }
  return a;
}

struct ManifestLine {
  int number;
  std::string name, family;
};

std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

fs::path makeTempDir(const std::string& tag) {
  std::string templ = (fs::temp_directory_path() / ("orv_" + tag + "_XXXXXX")).string();
  char* made = mkdtemp(templ.data());
  return made ? fs::path(made) : fs::path();
}

const std::set<std::string> kFamilies = {"drums", "bass", "harmony", "lead", "vocal", "fx"};

// One pack's files as the build left them.
struct PackFiles {
  const loopgen::PackDef* def = nullptr;
  fs::path dir;
  std::vector<Wav> loops;
  std::map<std::string, Wav> shots;
  std::vector<ManifestLine> manifest;
  bool loaded = true;
};

// Each pack, read once for all tests.
const PackFiles& packFiles(const std::string& name) {
  static std::map<std::string, PackFiles> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  PackFiles p;
  p.def = loopgen::findPack(name);
  p.dir = fs::path(ORV_ASSET_DIR) / (p.def ? loopgen::packFolder(*p.def) : name);
  p.loops.assign(kLoops, Wav{});
  for (int n = 1; n <= kLoops; ++n)
    p.loaded &= readWav(p.dir / ("b" + std::to_string(n) + ".wav"), p.loops[n - 1]);
  for (const char* s : {"bd", "stomp", "voicetag"})
    p.loaded &= readWav(p.dir / (std::string(s) + ".wav"), p.shots[s]);
  for (const std::string& l : lines(p.dir / "manifest.tsv")) {
    std::stringstream ss(l);
    std::string id, loop, family;
    std::getline(ss, id, '\t');
    std::getline(ss, loop, '\t');
    std::getline(ss, family, '\t');
    int n = id.size() > 1 && id[0] == 'b' ? std::atoi(id.c_str() + 1) : 0;
    p.manifest.push_back({n, loop, family});
  }
  p.loaded &= p.def != nullptr;
  return cache.emplace(name, std::move(p)).first->second;
}

std::vector<std::string> packNames() {
  std::vector<std::string> names;
  for (const loopgen::PackDef& p : loopgen::packs()) names.push_back(p.name);
  return names;
}

// Every test of a pack runs on every pack the generator makes.
class LoopPack : public ::testing::TestWithParam<std::string> {
 protected:
  LoopPack()
      : files_(packFiles(GetParam())),
        def_(files_.def),
        dir_(files_.dir),
        loops_(files_.loops),
        shots_(files_.shots),
        manifest_(files_.manifest),
        loaded_(files_.loaded) {}

  bool isFx(int n) const {
    for (const auto& m : manifest_)
      if (m.number == n) return m.family == "fx";
    return false;
  }
  const std::vector<loopgen::LoopDef>& table() const { return def_->loops; }

  const PackFiles& files_;
  const loopgen::PackDef* def_;
  const fs::path& dir_;
  const std::vector<Wav>& loops_;
  std::map<std::string, Wav> shots_;
  const std::vector<ManifestLine>& manifest_;
  const bool loaded_;
};

INSTANTIATE_TEST_SUITE_P(Packs, LoopPack, ::testing::ValuesIn(packNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// packs.tsv lists every pack a line, NAME<TAB>FOLDER, the default first in the asset folder
// itself and every other one in a complete folder of its own.
TEST(LoopPacks, ListNamesEveryPackWithItsFolderTheDefaultFirst) {
  const std::vector<std::string> list = lines(fs::path(ORV_ASSET_DIR) / "packs.tsv");
  ASSERT_EQ(list.size(), loopgen::packs().size());
  ASSERT_GE(list.size(), 3u);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& l = list[i];
    const auto tab = l.find('\t');
    ASSERT_NE(tab, std::string::npos) << l;
    const std::string name = l.substr(0, tab), folder = l.substr(tab + 1);
    EXPECT_EQ(name, loopgen::packs()[i].name);
    EXPECT_TRUE(seen.insert(name).second) << name << " listed twice";
    EXPECT_EQ(folder, i == 0 ? std::string(".") : "packs/" + name);
    const fs::path dir = fs::path(ORV_ASSET_DIR) / folder;
    for (int n = 1; n <= kLoops; ++n)
      EXPECT_TRUE(fs::is_regular_file(dir / ("b" + std::to_string(n) + ".wav"))) << folder;
    for (const char* f : {"bd.wav", "stomp.wav", "voicetag.wav", "manifest.tsv"})
      EXPECT_TRUE(fs::is_regular_file(dir / f)) << folder << "/" << f;
  }
  // The packs differ in key or progression and in their kick's note.
  std::set<std::pair<int, int>> keys;
  std::set<int> kicks;
  for (const loopgen::PackDef& p : loopgen::packs()) {
    keys.insert({p.style.tonic, p.style.chords[1].root * 100 + p.style.chords[2].root});
    kicks.insert(static_cast<int>(std::lround(p.style.kickHz)));
  }
  EXPECT_EQ(keys.size(), loopgen::packs().size());
  EXPECT_EQ(kicks.size(), loopgen::packs().size());
}

TEST_P(LoopPack, EveryFileIsTwoBarsOrAShortShotOf48kStereo16Bit) {
  ASSERT_TRUE(loaded_) << "pack incomplete or unreadable in " << dir_;
  for (int n = 1; n <= kLoops; ++n) {
    const Wav& w = loops_[n - 1];
    SCOPED_TRACE("b" + std::to_string(n));
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.frames(), static_cast<std::size_t>(kLoopFrames));
    EXPECT_GT(peakOf(w), kPeakLimit / 4) << "nearly silent";
  }
  const std::map<std::string, double> maxSeconds = {{"bd", 1.0}, {"stomp", 2.0}, {"voicetag", 2.0}};
  for (const auto& [name, limit] : maxSeconds) {
    const Wav& w = shots_[name];
    SCOPED_TRACE(name);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.bits, 16);
    EXPECT_LT(static_cast<double>(w.frames()) / 48000.0, limit);
    EXPECT_GT(w.frames(), 4800u);
    EXPECT_GT(peakOf(w), kPeakLimit / 2);
    // A one-shot ends in silence, so it never clicks when it stops.
    EXPECT_LE(std::abs(w.at(w.frames() - 1, 0)) + std::abs(w.at(w.frames() - 1, 1)), 8);
  }
}

TEST_P(LoopPack, LoopsAreSeamless) {
  ASSERT_TRUE(loaded_);
  for (int n = 1; n <= kLoops; ++n) {
    const Wav& w = loops_[n - 1];
    for (int c = 0; c < 2; ++c) {
      int inner = 0;
      for (std::size_t i = 1; i < w.frames(); ++i)
        inner = std::max(inner, std::abs(w.at(i, c) - w.at(i - 1, c)));
      const std::size_t last = w.frames() - 1;
      int seam = std::abs(w.at(0, c) - w.at(last, c));
      EXPECT_LE(seam, inner) << "b" << n << " channel " << c << " jumps at the loop point";
      // Nor does the seam stand out from the millisecond around it.
      int local = 0;
      for (std::size_t k = 1; k < 48; ++k) {
        local = std::max(local, std::abs(w.at(k, c) - w.at(k - 1, c)));
        local = std::max(local, std::abs(w.at(last - k + 1, c) - w.at(last - k, c)));
      }
      EXPECT_LE(seam, 2 * local + 2) << "b" << n << " channel " << c << " clicks at the loop point";
    }
  }
}

TEST_P(LoopPack, NothingPeaksAboveMinus6Dbfs) {
  ASSERT_TRUE(loaded_);
  for (int n = 1; n <= kLoops; ++n) EXPECT_LE(peakOf(loops_[n - 1]), kPeakLimit) << "b" << n;
  for (const auto& [name, w] : shots_) EXPECT_LE(peakOf(w), kPeakLimit) << name;
}

// Drums that carry a kick and basses sit at one reference loudness; chords, keys, leads,
// vocals, tops and FX sit under it, so any set of loops brought in together stays balanced.
TEST_P(LoopPack, LevelsFollowTheLoopsRoles) {
  ASSERT_TRUE(loaded_);
  using loopgen::Role;
  std::vector<double> lufs(kLoops), reference;
  const auto& table = this->table();
  auto carries = [](Role r) { return r == Role::kKick || r == Role::kGroove || r == Role::kBass; };
  for (int n = 1; n <= kLoops; ++n) {
    lufs[n - 1] = lufsOf(loops_[n - 1]);
    if (carries(table[n - 1].role)) reference.push_back(lufs[n - 1]);
  }
  std::sort(reference.begin(), reference.end());
  const double ref = reference[reference.size() / 2];
  EXPECT_GT(ref, -24.0);
  EXPECT_LT(ref, -12.0);
  for (int n = 1; n <= kLoops; ++n) {
    SCOPED_TRACE("b" + std::to_string(n) + " " + loopgen::roleName(table[n - 1].role) + " at " +
                 std::to_string(lufs[n - 1]) + " LUFS, reference " + std::to_string(ref));
    if (carries(table[n - 1].role)) {
      EXPECT_NEAR(lufs[n - 1], ref, 1.0);
    } else {
      EXPECT_LE(lufs[n - 1], ref - 2.0);
      EXPECT_GE(lufs[n - 1], ref - 10.0);
    }
  }
  // FX sit lowest, under the chords and the vocals.
  auto meanOf = [&](Role r) {
    double s = 0;
    int c = 0;
    for (int n = 1; n <= kLoops; ++n)
      if (table[n - 1].role == r) s += lufs[n - 1], ++c;
    return s / c;
  };
  EXPECT_LT(meanOf(Role::kFx), meanOf(Role::kHarmony));
  EXPECT_LT(meanOf(Role::kFx), meanOf(Role::kVocal));
}

// Every loop on its own: no DC, a mono low end, no energy off the key, true peak well under
// full scale; kicks with a beater and on one note; basses that a phone speaker still plays.
TEST_P(LoopPack, EachLoopMeetsTheMixTargets) {
  ASSERT_TRUE(loaded_);
  const auto& table = this->table();
  std::vector<double> kickLoss;
  for (int n = 1; n <= kLoops; ++n) {
    const packsheet::Audio a = audioOf(loops_[n - 1]);
    const loopgen::Role role = table[n - 1].role;
    SCOPED_TRACE("b" + std::to_string(n) + " (" + loopgen::roleName(role) + ")");
    EXPECT_LE(packsheet::dcOffsetDb(a), -70.0);
    const packsheet::LowEnd low = packsheet::lowEnd(a);
    if (low.present()) {
      EXPECT_GE(low.correlation, 0.95) << "stereo below 120 Hz";
    }
    const packsheet::Tonality t = packsheet::tonality(a);
    if (t.pitchedShare >= 0.05) {
      EXPECT_LE(t.offScale(packsheet::minorScale(def_->style.tonic)), 0.2) << "off the key";
    }
    EXPECT_LE(packsheet::truePeakDb(a), -3.0);
    const double loss = packsheet::highPassLossLu(a);
    if (loopgen::carriesKick(role)) {
      kickLoss.push_back(loss);
      EXPECT_LE(loss, 20.0) << "the kick has no beater";
      // Within 50 cents of the pack's kick note: every kick loop stacks into one note.
      const double cents = std::remainder(
          (packsheet::midiOf(packsheet::kickPitchHz(a)) - packsheet::midiOf(def_->style.kickHz)) *
              100,
          1200.0);
      EXPECT_LE(std::fabs(cents), 50.0)
          << "kick on " << packsheet::noteName(packsheet::kickPitchHz(a));
    }
    if (role == loopgen::Role::kBass) {
      EXPECT_LE(loss, 15.0) << "a phone speaker loses the bass";
    }
  }
  ASSERT_FALSE(kickLoss.empty());
  std::sort(kickLoss.begin(), kickLoss.end());
  EXPECT_LE(kickLoss[kickLoss.size() / 2], 12.0) << "median speaker loss of the kick loops";
}

// The full pack and busy mixes are bright but not harsh, as produced tracks are: the 16 kHz
// octave between 11 and 5 dB under the 1 kHz octave however many hats and cymbals play; and
// wide in the mids.
TEST_P(LoopPack, MixesAreBrightNotHarshAndWideInTheMids) {
  ASSERT_TRUE(loaded_);
  std::vector<packsheet::Audio> audio;
  for (const Wav& w : loops_) audio.push_back(audioOf(w));
  for (const packsheet::MixFigures& m : packsheet::namedMixes()) {
    const packsheet::Audio mix = packsheet::mixOf(audio, m.loops);
    const double top = packsheet::topEndDb(mix);
    EXPECT_LE(top, -5.0) << m.name;
    EXPECT_GE(top, -11.0) << m.name;
    EXPECT_GE(packsheet::sideToMidDb(mix), -7.0) << m.name;
  }
}

// What the pack sheet promises, on the pack as built: busy mixes bright, wide and under the
// ceiling through the master limiter, all thirty needing the limiter for peaks only, basses
// clear of the kick, the low end mono, the hats played by hand, second bars that differ,
// harmony and leads on different notes of the chords, the key, DC and peaks.
TEST_P(LoopPack, MeetsEveryTargetOfItsSheet) {
  ASSERT_TRUE(loaded_);
  packsheet::PackFigures figures;
  std::string error;
  ASSERT_TRUE(packsheet::measurePack(dir_.string(), *def_, figures, &error)) << error;
  for (const packsheet::TargetLine& t : packsheet::targets(figures))
    EXPECT_TRUE(t.met) << t.figure << ": " << t.value << ", target " << t.target;
}

// Two-bar loops that are one bar played twice sound like a demo: the drums, the sub and the
// vocals vary their second bar (a fill, a pickup, a changed last beat), while the FX do not all
// hit on the loop's first beat.
TEST_P(LoopPack, SecondBarsVaryAndFxDoNotAllHitTheTop) {
  ASSERT_TRUE(loaded_);
  auto bar = [](const Wav& w, int which) {
    std::vector<double> x(kLoopFrames / 2);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = w.at(i + static_cast<std::size_t>(which) * x.size(), 0) / 32768.0;
    return x;
  };
  int varied = 0;
  std::string same;
  for (int n = 1; n <= kLoops; ++n) {
    std::vector<double> a = bar(loops_[n - 1], 0), b = bar(loops_[n - 1], 1);
    double diff = 0, energy = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      diff += (a[i] - b[i]) * (a[i] - b[i]), energy += a[i] * a[i];
    if (diff > 0.01 * energy)
      ++varied;
    else
      same += " b" + std::to_string(n);
  }
  EXPECT_GE(varied, 20) << "loops whose bars are alike:" << same;
  for (int n : {2, 3, 4, 6, 11, 12, 18, 20, 30}) {
    std::vector<double> a = bar(loops_[n - 1], 0), b = bar(loops_[n - 1], 1);
    double diff = 0, energy = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      diff += (a[i] - b[i]) * (a[i] - b[i]), energy += a[i] * a[i];
    EXPECT_GT(diff, 0.01 * energy) << "b" << n << " repeats its first bar";
  }
  // A hit on the top: the first 100 ms louder than the loop's average.
  int hits = 0, fx = 0;
  for (int n = 1; n <= kLoops; ++n) {
    if (!isFx(n)) continue;
    ++fx;
    const Wav& w = loops_[n - 1];
    double head = 0, all = 0;
    for (std::size_t i = 0; i < w.samples.size(); ++i) {
      const double v = w.samples[i] / 32768.0;
      all += v * v;
      if (i < 2 * 4800) head += v * v;
    }
    if (head / (2 * 4800) > 2.0 * all / static_cast<double>(w.samples.size())) ++hits;
  }
  EXPECT_GE(fx, 4);
  EXPECT_LE(hits, fx / 2) << "FX loops hitting on the loop's first beat";
}

// The loudness meter itself, on the reference signals of EBU Tech 3341: a 1 kHz stereo sine
// reads its level in LUFS, and quiet passages 13 LU down fall under the relative gate.
TEST(Loudness, MeterReadsReferenceSignals) {
  auto sine = [](double db, double seconds) {
    std::vector<double> x(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = std::pow(10.0, db / 20.0) *
             std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0);
    return x;
  };
  std::vector<double> s = sine(-23.0, 20.0);
  EXPECT_NEAR(loudness::integrated({s, s}, 48000), -23.0, 0.1);
  std::vector<double> gated = sine(-36.0, 5.0);
  std::vector<double> loud = sine(-23.0, 20.0);
  gated.insert(gated.end(), loud.begin(), loud.end());
  std::vector<double> tail = sine(-36.0, 5.0);
  gated.insert(gated.end(), tail.begin(), tail.end());
  EXPECT_NEAR(loudness::integrated({gated, gated}, 48000), -23.0, 0.1);
  // Below the absolute gate there is nothing to measure.
  std::vector<double> quiet = sine(-80.0, 3.0);
  EXPECT_TRUE(std::isinf(loudness::integrated({quiet, quiet}, 48000)));
  // K-weighting: 100 Hz reads lower than 1 kHz, 4 kHz higher.
  auto at = [](double hz) {
    std::vector<double> x(48000 * 3);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = 0.1 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0);
    return loudness::integrated({x, x}, 48000);
  };
  EXPECT_LT(at(40.0), at(1000.0) - 1.0);
  EXPECT_GT(at(4000.0), at(1000.0) + 2.0);
}

TEST_P(LoopPack, LoudnessMeterAgreesWithFfmpeg) {
  ASSERT_TRUE(loaded_);
  const fs::path tmp = makeTempDir("ebur128");
  ASSERT_FALSE(tmp.empty());
  if (runProgram({"ffmpeg", "-version"}, tmp / "version.log") != 0) {
    fs::remove_all(tmp);
    GTEST_SKIP() << "ffmpeg not installed";
  }
  // One ffmpeg per loop, all at once.
  std::vector<pid_t> pids;
  for (int n = 1; n <= kLoops; ++n) {
    const fs::path file = dir_ / ("b" + std::to_string(n) + ".wav");
    pids.push_back(startProgram({"ffmpeg", "-nostats", "-hide_banner", "-i", file.string(), "-af",
                                 "ebur128", "-f", "null", "-"},
                                tmp / ("b" + std::to_string(n) + ".log")));
  }
  for (int n = 1; n <= kLoops; ++n) {
    ASSERT_EQ(waitProgram(pids[n - 1]), 0) << "ffmpeg on b" << n;
    // The summary at the end: "Integrated loudness:" then "I: <value> LUFS".
    double theirs = NAN;
    bool summary = false;
    for (const std::string& l : lines(tmp / ("b" + std::to_string(n) + ".log"))) {
      if (l.find("Integrated loudness:") != std::string::npos) summary = true;
      auto pos = l.find("I:");
      if (summary && pos != std::string::npos) {
        theirs = std::atof(l.c_str() + pos + 2);
        break;
      }
    }
    ASSERT_FALSE(std::isnan(theirs)) << "no summary from ffmpeg for b" << n;
    // ffmpeg prints one decimal.
    EXPECT_NEAR(lufsOf(loops_[n - 1]), theirs, 0.15) << "b" << n;
  }
  fs::remove_all(tmp);
}

TEST_P(LoopPack, NoTwoLoopsAreNearlyTheSame) {
  ASSERT_TRUE(loaded_);
  std::vector<double> energy(kLoops);
  for (int a = 0; a < kLoops; ++a) {
    double e = 0;
    for (int16_t s : loops_[a].samples) e += double(s) * s;
    energy[a] = e;
  }
  double worst = 0;
  std::string worstPair;
  for (int a = 0; a < kLoops; ++a) {
    for (int b = a + 1; b < kLoops; ++b) {
      const auto& x = loops_[a].samples;
      const auto& y = loops_[b].samples;
      double dot = 0;
      for (std::size_t i = 0; i < x.size(); ++i) dot += double(x[i]) * y[i];
      double corr = dot / std::sqrt(energy[a] * energy[b]);
      EXPECT_LT(std::fabs(corr), 0.9) << "b" << a + 1 << " and b" << b + 1;
      if (std::fabs(corr) > worst) {
        worst = std::fabs(corr);
        worstPair = "b" + std::to_string(a + 1) + "/b" + std::to_string(b + 1);
      }
    }
  }
  RecordProperty("most_alike", worstPair + " " + std::to_string(worst));
  std::printf("most alike: %s, correlation %.3f\n", worstPair.c_str(), worst);
}

TEST_P(LoopPack, ManifestNamesEveryLoopWithAFamilyAndRowsArePlayableSets) {
  ASSERT_EQ(manifest_.size(), static_cast<std::size_t>(kLoops));
  std::array<std::set<std::string>, 2> rowFamilies;
  for (int i = 0; i < kLoops; ++i) {
    const ManifestLine& m = manifest_[i];
    EXPECT_EQ(m.number, i + 1);
    EXPECT_FALSE(m.name.empty());
    EXPECT_LE(m.name.size(), 10u) << m.name;
    EXPECT_TRUE(kFamilies.count(m.family)) << "b" << m.number << ": " << m.family;
    rowFamilies[i < 15 ? 0 : 1].insert(m.family);
  }
  for (const auto& row : rowFamilies)
    for (const char* f : {"drums", "bass", "harmony", "lead"}) EXPECT_TRUE(row.count(f)) << f;
  // A generated song starts from one of these: each is a beat, a bass, chords or a hook.
  for (int seed : {2, 3, 5, 10, 13, 20, 21}) {
    const std::string& f = manifest_[seed - 1].family;
    EXPECT_TRUE(f == "drums" || f == "bass" || f == "harmony" || f == "lead")
        << "seed channel " << seed << " is " << f;
  }
}

TEST_P(LoopPack, AllThirtyAtFullVolumeStayWithinBounds) {
  ASSERT_TRUE(loaded_);
  const std::size_t n = loops_[0].samples.size();
  double peak = 0, sumSq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0;
    for (const Wav& w : loops_) s += w.samples[i] / 32768.0;
    peak = std::max(peak, std::fabs(s));
    sumSq += s * s;
  }
  const double rms = std::sqrt(sumSq / static_cast<double>(n));
  std::printf("all thirty summed: peak %.2f, rms %.3f (full scale = 1)\n", peak, rms);
  RecordProperty("sum_peak", std::to_string(peak));
  EXPECT_LT(peak, 12.0);
  EXPECT_GT(rms, 0.2);
  EXPECT_LT(rms, 2.0);
}

TEST_P(LoopPack, GeneratorWritesTheSameBytesOnEveryRun) {
  ASSERT_TRUE(loaded_);
  const fs::path out = makeTempDir("loopgen");
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(runProgram({ORV_LOOPGEN, "--pack", GetParam(), out.string()}, out / "log.txt"), 0);
  std::vector<std::string> names = {"bd.wav", "stomp.wav", "voicetag.wav", "manifest.tsv"};
  for (int i = 1; i <= kLoops; ++i) names.push_back("b" + std::to_string(i) + ".wav");
  for (const std::string& f : names) {
    std::vector<uint8_t> built = readBytes(dir_ / f), again = readBytes(out / f);
    EXPECT_FALSE(built.empty()) << f;
    EXPECT_TRUE(built == again) << f << " differs between runs";
  }
  // The log names every file it made.
  std::ifstream log(out / "log.txt");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  for (const std::string& f : names) EXPECT_NE(text.find(f), std::string::npos) << f;
  fs::remove_all(out);
}

TEST(LoopGen, SynthesisedTagStandsInWithoutEspeak) {
  const fs::path out = makeTempDir("voicetag");
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(
      runProgram({ORV_LOOPGEN, "--no-espeak", "--only", "voicetag", out.string()}, out / "log.txt"),
      0);
  Wav w;
  ASSERT_TRUE(readWav(out / "voicetag.wav", w));
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 48000);
  EXPECT_LT(w.frames(), 96000u);
  EXPECT_GT(w.frames(), 24000u);
  EXPECT_LE(peakOf(w), kPeakLimit);
  EXPECT_GT(lufsOf(w), -24.0);
  EXPECT_FALSE(fs::exists(out / "b1.wav")) << "--only renders just what it names";
  fs::remove_all(out);
}

// The acid voice runs oversampled: a bright, resonant, driven note leaves everything that is
// not one of its harmonics at least 60 dB under them below 16 kHz.
TEST(LoopGenVoices, AcidNoteHasNoAliasesBelow16k) {
  for (double midi : {45.0, 57.0, 64.0, 69.0}) {
    SCOPED_TRACE("MIDI " + std::to_string(midi));
    constexpr int kN = 65536, kSkip = 2400;
    loopgen::Stereo s(kN + kSkip);
    loopgen::Acid a;
    a.cutoff = 2500;  // wide open, the hardest case
    a.envHz = 3000;
    loopgen::acid(s, {0, kN + kSkip, midi, 1.0, 0.0, 0.0}, a, true);
    // Blackman-Harris window over a steady stretch after the attack.
    std::vector<double> x(kN);
    for (int i = 0; i < kN; ++i) {
      const double u = 2.0 * M_PI * i / (kN - 1);
      x[static_cast<std::size_t>(i)] =
          s.l[static_cast<std::size_t>(i + kSkip)] *
          (0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u));
    }
    const std::vector<double> p = packsheet::powerSpectrum(x);
    const double f0 = loopgen::midiHz(midi), hzPerBin = 48000.0 / kN;
    const double guard = std::max(20.0, 0.1 * f0);
    double harmonic = 0, other = 0;
    for (std::size_t k = 1; k < p.size(); ++k) {
      const double f = static_cast<double>(k) * hzPerBin;
      if (f < 20.0 || f > 16000.0) continue;
      const double h = std::round(f / f0);
      (h >= 1 && std::fabs(f - h * f0) <= guard ? harmonic : other) += p[k];
    }
    EXPECT_LE(10.0 * std::log10(other / harmonic), -60.0);
  }
}

// The retuner moves the pitch, not the voice: a vowel (a pulse train at 150 Hz through a
// formant at 900 Hz) retuned an octave up keeps its formant at 900 Hz and its length, where a
// change of speed would have moved it to 1800 Hz; a vibrato swings the pitch round the note.
TEST(LoopGenVoices, RetuneKeepsTheFormantsAndTheLength) {
  std::vector<double> vowel(48000);
  {
    loopgen::Svf formant;
    formant.set(900.0, 6.0);
    double phase = 0;
    for (double& v : vowel) {
      phase += 150.0 / 48000.0;
      const double pulse = phase >= 1.0 ? 1.0 : 0.0;
      phase -= std::floor(phase);
      v = formant.bp(pulse);
    }
  }
  const std::vector<double> up = loopgen::retune(vowel, 300.0);
  EXPECT_EQ(up.size(), vowel.size());
  auto envelopePeakHz = [](const std::vector<double>& x) {
    std::vector<double> mid(x.begin() + 12000, x.begin() + 12000 + 32768);
    const std::vector<double> p = packsheet::powerSpectrum(mid);
    // The power in 200 Hz bands: the band with the most is where the formant is.
    double best = 0, at = 0;
    for (double lo = 300; lo < 4000; lo += 100) {
      double e = 0;
      for (std::size_t k = 0; k < p.size(); ++k) {
        const double f = static_cast<double>(k) * 48000.0 / 32768.0;
        if (f >= lo && f < lo + 200) e += p[k];
      }
      if (e > best) best = e, at = lo + 100;
    }
    return at;
  };
  EXPECT_NEAR(envelopePeakHz(up), 900.0, 150.0);
  // On the note, and with a vibrato swinging round it.
  auto centsOff = [](const std::vector<double>& x, double hz) {
    std::vector<double> c;
    for (double f : loopgen::pitchTrack(x))
      if (f > 0) c.push_back(1200.0 * std::log2(f / hz));
    return c;
  };
  for (double c : centsOff(up, 300.0)) EXPECT_LE(std::fabs(c), 25.0);
  const std::vector<double> vib = centsOff(loopgen::retune(vowel, 300.0, {30.0, 5.5, 0.2}), 300.0);
  ASSERT_FALSE(vib.empty());
  EXPECT_GT(*std::max_element(vib.begin(), vib.end()), 15.0);
  EXPECT_LT(*std::min_element(vib.begin(), vib.end()), -15.0);
}

// The retuner puts a voice on its note: a pulse train sliding from 170 to 260 Hz comes out
// on 220 Hz in every voiced stretch; so does espeak-ng's own speech where it is installed.
TEST(LoopGenVoices, RetunePutsVoicedSoundOnTheNote) {
  std::vector<double> glide(48000);
  double phase = 0;
  for (std::size_t i = 0; i < glide.size(); ++i) {
    const double hz = 170.0 + 90.0 * static_cast<double>(i) / static_cast<double>(glide.size());
    phase += hz / 48000.0;
    glide[i] = 0.5 * std::sin(2 * M_PI * phase) + 0.3 * std::sin(4 * M_PI * phase) +
               0.2 * std::sin(6 * M_PI * phase);
  }
  auto onNote = [](const std::vector<double>& x, double hz) {
    const std::vector<double> f0 = loopgen::pitchTrack(x);
    int voiced = 0, in = 0;
    for (double f : f0) {
      if (f <= 0) continue;
      ++voiced;
      if (std::fabs(1200.0 * std::log2(f / hz)) <= 25.0) ++in;
    }
    return voiced ? static_cast<double>(in) / voiced : 0.0;
  };
  EXPECT_LT(onNote(glide, 220.0), 0.3);
  EXPECT_GT(onNote(loopgen::retune(glide, 220.0), 220.0), 0.95);
  const std::vector<double> spoken = loopgen::speak({"feel it tonight", "en-us+f4", 150, 60, 140});
  if (spoken.empty()) GTEST_SKIP() << "espeak-ng not installed";
  EXPECT_GT(onNote(loopgen::retune(spoken, 261.63), 261.63), 0.9);
}

}  // namespace
}  // namespace orv
