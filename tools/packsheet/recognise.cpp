#include "tools/packsheet/recognise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/loopgen/dsp.h"
#include "tools/loopgen/speech.h"
#include "tools/packsheet/program.h"

namespace orv::packsheet {
namespace {

namespace fs = std::filesystem;

const char* const kModel = "/usr/share/pocketsphinx/model/en-us/en-us";
const char* const kDict = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

// Writes 16-bit mono at 16 kHz: the signal low-passed under 8 kHz, then every third sample.
bool writeWav16k(const fs::path& p, const std::vector<double>& x) {
  std::vector<int16_t> s;
  loopgen::Lp4 a(7000.0), b(7000.0);
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  const double g = peak > 0 ? 0.7 / peak : 1.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = b.tick(a.tick(x[i]));
    if (i % 3 == 0)
      s.push_back(static_cast<int16_t>(std::clamp(std::lround(v * g * 32767.0), -32767L, 32767L)));
  }
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(2 * s.size());
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(f);
}

std::string joined(const std::vector<std::string>& w) {
  std::string s;
  for (const std::string& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace

double wordErrorRate(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
  if (said.empty()) return heard.empty() ? 0.0 : 1.0;
  std::vector<std::size_t> prev(heard.size() + 1), cur(heard.size() + 1);
  for (std::size_t j = 0; j <= heard.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= said.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= heard.size(); ++j)
      cur[j] = std::min(
          {prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (said[i - 1] == heard[j - 1] ? 0u : 1u)});
    std::swap(prev, cur);
  }
  return static_cast<double>(prev[heard.size()]) / static_cast<double>(said.size());
}

bool recognise(const std::vector<double>& mono, const std::vector<std::string>& vocabulary,
               std::vector<std::string>& heard) {
  heard.clear();
  if (!fs::exists(std::string(kModel)) || !fs::exists(std::string(kDict))) return false;
  char templ[] = "/tmp/orv_recognise_XXXXXX";
  if (!mkdtemp(templ)) return false;
  const fs::path dir = templ;
  const std::set<std::string> words(vocabulary.begin(), vocabulary.end());
  std::string alternatives;
  for (const std::string& w : words) alternatives += (alternatives.empty() ? "" : " | ") + w;
  {
    std::ofstream g(dir / "words.jsgf");
    g << "#JSGF V1.0;\ngrammar pack;\npublic <s> = ( " << alternatives << " )* ;\n";
  }
  bool ok = writeWav16k(dir / "voice.wav", mono) &&
            runProgram({"pocketsphinx_continuous", "-infile", (dir / "voice.wav").string(), "-jsgf",
                        (dir / "words.jsgf").string(), "-hmm", kModel, "-dict", kDict, "-logfn",
                        "/dev/null"},
                       dir / "heard.txt", "/dev/null") == 0;
  if (ok) {
    std::ifstream in(dir / "heard.txt");
    for (std::string w; in >> w;) heard.push_back(w);
  }
  fs::remove_all(dir);
  return ok;
}

VocalCheck checkVocal(const std::string& loop, const Audio& a,
                      const std::vector<std::string>& words, const loopgen::Utterance& voice) {
  VocalCheck c;
  c.loop = loop;
  // The loop played twice, as it plays, against its words twice and the plain speech of them.
  c.words = words;
  c.words.insert(c.words.end(), words.begin(), words.end());
  loopgen::Utterance u = voice;
  u.text = joined(c.words);
  const std::vector<double> plain = loopgen::speak(u);
  if (plain.empty()) return c;
  std::vector<double> mono(2 * a.frames());
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const std::size_t k = i % a.frames();
    mono[i] = 0.5 * (a.l[k] + a.r[k]);
  }
  std::vector<std::string> sung, spoken;
  if (!recognise(mono, words, sung) || !recognise(plain, words, spoken)) return c;
  c.heardSung = joined(sung);
  c.heardPlain = joined(spoken);
  c.sungWer = wordErrorRate(c.words, sung);
  c.plainWer = wordErrorRate(c.words, spoken);
  c.measured = true;
  return c;
}

}  // namespace orv::packsheet
