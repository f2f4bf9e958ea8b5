// Vocal loops: chopped words and shouts spoken by espeak-ng and retuned onto notes of the
// chords, and a choir pad from the formant voice. Without espeak-ng the formant voice sings the
// chops and shouts as vowels.

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "tools/loopgen/parts.h"
#include "tools/loopgen/speech.h"
#include "tools/loopgen/voices.h"

namespace orv::loopgen {

namespace {

enum VowelIndex { kA = 0, kE = 1, kI = 2, kO = 3, kU = 4 };

// A spoken word on a note, cut to `len` frames with short fades, placed at `at`.
void placeWord(Stereo& out, const std::vector<double>& word, int64_t at, int64_t len, double gain,
               double pan) {
  const Pan p(pan);
  const int64_t n = std::min<int64_t>(len, static_cast<int64_t>(word.size()));
  const double fadeIn = 0.002 * kFs, fadeOut = 0.015 * kFs;
  for (int64_t i = 0; i < n && at + i < static_cast<int64_t>(out.size()); ++i) {
    if (at + i < 0) continue;
    const double env =
        std::min({1.0, static_cast<double>(i) / fadeIn, static_cast<double>(n - i) / fadeOut});
    out.add(static_cast<std::size_t>(at + i), word[static_cast<std::size_t>(i)] * env * gain, p.l,
            p.r);
  }
}

// Words spoken once and retuned once per note, however often they are placed; a word held
// long enough gets a vibrato.
class WordCache {
 public:
  explicit WordCache(Utterance style) : style_(std::move(style)) {}
  // Empty when espeak-ng could not speak.
  const std::vector<double>& get(const std::string& text, double midi, double vibratoCents = 0) {
    auto key = std::make_tuple(text, midi, vibratoCents);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    Utterance u = style_;
    u.text = text;
    std::vector<double> spoken = speak(u);
    if (!spoken.empty()) spoken = retune(spoken, midiHz(midi), {vibratoCents, 5.5, 0.12});
    return cache_.emplace(key, std::move(spoken)).first->second;
  }

 private:
  Utterance style_;
  std::map<std::tuple<std::string, double, double>, std::vector<double>> cache_;
};

const Utterance kChopVoice{"", "en-us+f4", 230, 60, 140};
const Utterance kShoutLow{"", "en-us", 180, 40, 180};
const Utterance kShoutHigh{"", "en-us+f3", 180, 60, 160};

// The chops: per chord, four words on the chord's tones; the last chord sings a new line.
struct Chop {
  double step, len;
  int tone, from, to;
};
constexpr Chop kChops[] = {
    {0, 1.9, 2, kA, kA},
    {2, 0.95, 1, kO, kO},
    {3, 2.8, 2, kA, kE},
    {6, 1.9, 0, kE, kI},
};
constexpr const char* kChopWords[4][4] = {
    {"hey", "you", "feel", "it"},
    {"take", "me", "high", "er"},
    {"hey", "you", "feel", "it"},
    {"all", "night", "long", "yeah"},
};

bool spokenChops(Stereo& out) {
  WordCache words(kChopVoice);
  Stereo dry(out.size());
  for (int slot = 0; slot < 4; ++slot) {
    for (std::size_t k = 0; k < 4; ++k) {
      const Chop& ch = kChops[k];
      const Chord& c = chordOf(slot);
      const double midi = c.tones[ch.tone] + (slot == 3 && k == 3 ? 7 : 0);
      // The long chops are held notes and sing with a vibrato.
      const std::vector<double>& w = words.get(kChopWords[slot][k], midi, ch.len > 1.2 ? 22 : 0);
      if (w.empty()) return false;
      eachPass(out, [&](int64_t base) {
        placeWord(dry, w, at(base, slot * 8 + ch.step), steps(ch.len * 0.9), 0.8,
                  ch.tone == 1 ? -0.25 : 0.15);
      });
    }
  }
  out.mix(dry, 1.0);
  return true;
}

}  // namespace

void vocalChop(Stereo& out) {
  if (spokenChops(out)) {
    highPass(out, 180);
    boost(out, 3200, 0.8, 0.6);
    pingPong(out, 3 * kStep, 0.2, 0.12, 3500, 400);
    Reverb rv(1.6, 1.0, 7000, 12);
    rv.apply(out, 0.22);
    return;
  }
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      const Chord& c = chordOf(slot);
      for (const Chop& ch : kChops) {
        // The last chop of the G chord jumps up, like a re-pitched sample.
        int midi = c.tones[ch.tone] + 12 + (slot == 3 && ch.step == 6 ? 7 : 0);
        Vowel v;
        v.from = ch.from;
        v.to = ch.to;
        v.morph = 0.7;
        v.vibratoCents = ch.len > 1.5 ? 14 : 0;
        v.scoopCents = 0;
        v.breath = 0.05;
        v.amp = {0.006, 0.25, 0.75, 0.03};
        v.seed = 40u + slot;
        sing(out,
             {at(base, slot * 8 + ch.step), steps(ch.len * 0.85), double(midi), 1.0,
              ch.tone == 1 ? -0.25 : 0.15},
             v);
      }
    }
  });
  highPass(out, 220);
  boost(out, 3200, 0.8, 1.0);
  pingPong(out, 3 * kStep, 0.3, 0.25, 4500, 400);
  Reverb rv(1.6, 1.0, 7000, 12);
  rv.apply(out, 0.25);
}

void vocalChoir(Stereo& out) {
  eachPass(out, [&](int64_t base) {
    for (int slot = 0; slot < 4; ++slot) {
      const Chord& c = chordOf(slot);
      const int notes[4] = {c.tones[0], c.tones[1], c.tones[2], c.tones[0] + 12};
      for (int i = 0; i < 4; ++i) {
        for (int unison = 0; unison < 2; ++unison) {
          Vowel v;
          v.from = kA;
          v.to = slot % 2 ? kO : kA;
          v.morph = 0.9;
          v.male = i < 2;
          v.breath = 0.08;
          v.vibratoCents = 10;
          v.scoopCents = 0;
          v.amp = {0.28, 0.5, 0.85, 0.35};
          v.seed = 60u + 10u * i + unison;
          double midi = notes[i] + (unison ? 0.05 : -0.05);
          sing(out, {at(base, slot * 8), steps(7.5), midi, 0.7, unison ? 0.5 : -0.5}, v);
        }
      }
    }
  });
  highPass(out, 150);
  boost(out, 3000, 0.8, 0.6);
  chorus(out, 10, 3, 2, 0.35);
  Reverb rv(3.0, 1.4, 5500, 30);
  rv.apply(out, 0.45);
  applyPump(out, 0.25, 0.4);
}

void vocalShout(Stereo& out) {
  // Shouts on the off-beats, doubled an octave apart: "hey" twice in the first bar, "come on,
  // let's go" answering in the second.
  struct Shout {
    double step, len;
    int from, to;
    const char* word;
  };
  static constexpr Shout kShouts[] = {
      {6, 1.6, kE, kI, "hey!"},
      {14, 1.6, kE, kI, "hey!"},
      {20, 3.0, kO, kU, "come on!"},
      {27, 4.0, kE, kI, "let's go!"},
  };
  WordCache low(kShoutLow), high(kShoutHigh);
  bool spoken = true;
  Stereo dry(out.size());
  for (const Shout& s : kShouts) {
    const Chord& c = chordAt(static_cast<int>(s.step));
    // On the chord's root, whose harmonics stay in the key over any chord; the lower layer an
    // octave under the upper one.
    const double midi = c.root + 12;
    const std::vector<double>& a = low.get(s.word, midi);
    const std::vector<double>& b = high.get(s.word, midi + 12);
    if (a.empty() || b.empty()) {
      spoken = false;
      break;
    }
    eachPass(out, [&](int64_t base) {
      placeWord(dry, a, at(base, s.step), steps(s.len), 0.9, -0.1);
      placeWord(dry, b, at(base, s.step), steps(s.len), 0.45, 0.2);
    });
  }
  if (spoken) {
    out.mix(dry, 1.0);
  } else {
    eachPass(out, [&](int64_t base) {
      for (const Shout& s : kShouts) {
        const Chord& c = chordAt(static_cast<int>(s.step));
        for (int layer = 0; layer < 2; ++layer) {
          Vowel v;
          v.from = s.from;
          v.to = s.to;
          v.morph = 0.6;
          v.male = layer == 0;
          v.breath = 0.3;
          v.vibratoCents = 0;
          v.scoopCents = 0;
          v.amp = {0.012, 0.18, 0.6, 0.05};
          v.seed = 80u + static_cast<uint32_t>(s.step) + static_cast<uint32_t>(layer);
          double midi = c.root + 24 + 12 * layer;
          sing(out, {at(base, s.step), steps(s.len), midi, layer ? 0.6 : 1.0, layer ? 0.2 : -0.1},
               v);
        }
      }
    });
  }
  saturate(out, 1.5);
  highPass(out, 150);
  boost(out, 2800, 0.7, 1.2);
  // The echo sits an eighth behind and dark, under the words, so they do not repeat.
  pingPong(out, 2 * kStep, 0.15, 0.1, 3000, 500);
  Reverb rv(1.3, 0.9, 6000, 10);
  rv.apply(out, 0.3);
}

const std::vector<SungWords>& sungWords() {
  static const std::vector<SungWords> kWords = [] {
    std::vector<SungWords> w;
    SungWords chop{vocalChop, {}, kChopVoice};
    for (const auto& slot : kChopWords)
      for (const char* word : slot) chop.words.emplace_back(word);
    w.push_back(chop);
    w.push_back({vocalShout, {"hey", "hey", "come", "on", "let's", "go"}, kShoutLow});
    return w;
  }();
  return kWords;
}

}  // namespace orv::loopgen
