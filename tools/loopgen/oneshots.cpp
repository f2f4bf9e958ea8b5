// The one-shot sounds: the bass-drum hit `bd`, the `stomp` impact, and the spoken `voicetag`.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/loopgen/pack.h"
#include "tools/loopgen/speech.h"
#include "tools/loopgen/voices.h"

namespace orv::loopgen {
namespace {

constexpr double kTagMaxSeconds = 1.9;

// Linear fade to silence over the last `seconds` of a buffer.
void fadeTail(Stereo& s, double seconds) {
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(seconds * kFs));
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = s.size() - 1 - k;
    double g = static_cast<double>(k) / static_cast<double>(n);
    s.l[i] *= g;
    s.r[i] *= g;
  }
}

// A formant-synthesised "Orvane" for machines without espeak-ng: a glottal source through
// formant band-passes whose targets move through the sounds "or", "v", "ei", "n".
std::vector<double> synthTag() {
  struct Key {
    double t, f1, f2, f3, voiced, hiss, pitch;
  };
  static constexpr Key kKeys[] = {
      {0.00, 520, 860, 2500, 0.0, 0.0, 122},   {0.04, 520, 860, 2500, 1.0, 0.0, 132},
      {0.22, 500, 880, 2400, 1.0, 0.0, 142},   {0.31, 470, 1100, 1750, 0.9, 0.0, 136},
      {0.39, 360, 1250, 1650, 0.7, 0.0, 132},  {0.45, 300, 1400, 2200, 0.35, 0.3, 128},
      {0.52, 300, 1500, 2300, 0.4, 0.3, 128},  {0.57, 560, 1750, 2500, 1.0, 0.0, 130},
      {0.72, 460, 1980, 2600, 1.0, 0.0, 120},  {0.82, 340, 2200, 2750, 0.9, 0.0, 112},
      {0.88, 270, 1350, 2500, 0.55, 0.0, 108}, {1.02, 260, 1300, 2400, 0.4, 0.0, 100},
      {1.10, 260, 1300, 2400, 0.0, 0.0, 96},
  };
  constexpr int kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);
  const double len = kKeys[kKeyCount - 1].t;
  std::vector<double> y(static_cast<std::size_t>(len * kFs));
  Osc src(0.0);
  OnePole tilt;
  Svf hissBp;
  tilt.set(1100);
  hissBp.set(4500, 0.9);
  Noise nz(2718);
  std::array<Svf, 5> bank;
  const double gainsDb[5] = {0, -6, -12, -18, -24};
  Key cur = kKeys[0];
  for (std::size_t i = 0; i < y.size(); ++i) {
    double t = static_cast<double>(i) / kFs;
    if (i % 16 == 0) {
      int k = 0;
      while (k + 2 < kKeyCount && kKeys[k + 1].t <= t) ++k;
      const Key& a = kKeys[k];
      const Key& b = kKeys[k + 1];
      double x = std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0);
      auto mix = [x](double p, double q) { return p + (q - p) * x; };
      cur = {t,
             mix(a.f1, b.f1),
             mix(a.f2, b.f2),
             mix(a.f3, b.f3),
             mix(a.voiced, b.voiced),
             mix(a.hiss, b.hiss),
             mix(a.pitch, b.pitch)};
      const double hz[5] = {cur.f1, cur.f2, cur.f3, 3300, 3900};
      const double bw[5] = {70, 90, 120, 150, 200};
      for (int j = 0; j < 5; ++j) bank[j].set(hz[j], hz[j] / bw[j]);
      src.setHz(cur.pitch * (1.0 + 0.004 * std::sin(kTwoPi * 5.0 * t)));
    }
    double s = tilt.lp(src.saw()) * cur.voiced * 2.5;
    double v = 0;
    for (int j = 0; j < 5; ++j) v += dbToGain(gainsDb[j]) * bank[j].bp(s);
    v += cur.hiss * 0.12 * hissBp.bp(nz.white());
    y[i] = v;
  }
  return y;
}

}  // namespace

Stereo renderBd() {
  KickSpec k;
  k.startHz = 220;
  k.endHz = kPackKick;
  k.pitchTau = 0.026;
  k.decay = 0.19;
  k.length = 0.6;
  k.click = 0.6;
  k.drive = 2.4;
  k.body = 0.55;
  Stereo s(frames(k.length));
  kick(s, {0, 1.0, 0.0, 11}, k);
  return s;
}

Stereo renderStomp() {
  const double len = 1.8;
  Stereo s(frames(len));
  // The foot: a low swept thud with a hard transient.
  KickSpec k;
  k.startHz = 120;
  k.endHz = 36;
  k.pitchTau = 0.05;
  k.decay = 0.3;
  k.length = 1.1;
  k.click = 0.7;
  k.drive = 3.2;
  k.body = 0.3;
  kick(s, {0, 1.0, 0.0, 5}, k);
  // The floor: boomy wood, a low noise body and a slap.
  Noise nz(99);
  Svf wood, body, slapF;
  wood.set(170, 2.2);
  body.set(420, 0.7);
  slapF.set(1800, 0.8);
  for (std::size_t i = 0; i < static_cast<std::size_t>(0.6 * kFs); ++i) {
    double t = static_cast<double>(i) / kFs;
    double n = nz.white();
    double v = 1.6 * wood.bp(n) * std::exp(-t / 0.12) + 0.9 * body.lp(n) * std::exp(-t / 0.05) +
               0.5 * slapF.bp(n) * std::exp(-t / 0.012);
    v *= std::min(1.0, t / 0.0005);
    s.l[i] += v;
    s.r[i] += v;
  }
  // A second, lighter foot a sixteenth later makes it a stomp, not a kick.
  k.click = 0.3;
  k.decay = 0.12;
  kick(s, {kStep / 2, 0.35, 0.0, 6}, k);
  saturate(s, 1.6);
  Reverb rv(1.1, 1.3, 3500, 12);
  Stereo wet = rv.wet(s);
  highPass(wet, 120);
  s.mix(wet, 0.45);
  fadeTail(s, 0.3);
  return s;
}

Stereo renderVoicetag(bool* spoken) {
  std::vector<double> voice = speak({"Orvane", "en-us", 128, 38, 120});
  *spoken = !voice.empty();
  if (voice.empty()) voice = synthTag();
  const std::size_t maxVoice = static_cast<std::size_t>((kTagMaxSeconds - 0.55) * kFs);
  if (voice.size() > maxVoice) voice.resize(maxVoice);
  // Clean the voice: rumble out, a little presence, gentle saturation.
  Svf hp, presence, air;
  hp.set(95, 0.7);
  presence.set(3000, 0.8);
  air.set(8000, 0.7);
  double peak = 0;
  for (double& v : voice) {
    v = hp.hp(v);
    v += 0.4 * presence.bp(v) + 0.15 * air.hp(v);
    peak = std::max(peak, std::fabs(v));
  }
  for (double& v : voice) v = std::tanh(1.8 * v / peak) / 1.8;
  const std::size_t total = std::min(static_cast<std::size_t>(kTagMaxSeconds * kFs),
                                     voice.size() + static_cast<std::size_t>(0.55 * kFs));
  Stereo s(total);
  // A doubled voice: two short modulated delays, one per side, widen it.
  DelayLine dl(2048), dr(2048);
  for (std::size_t i = 0; i < total; ++i) {
    double x = i < voice.size() ? voice[i] : 0.0;
    double t = static_cast<double>(i) / kFs;
    dl.push(x);
    dr.push(x);
    double a = dl.read(kFs * (0.011 + 0.0008 * std::sin(kTwoPi * 0.9 * t)));
    double b = dr.read(kFs * (0.017 + 0.0010 * std::sin(kTwoPi * 1.3 * t + 1.0)));
    s.l[i] = x + 0.32 * a;
    s.r[i] = x + 0.32 * b;
  }
  // An eighth-note echo and a small room give it space.
  pingPong(s, kStep * 2, 0.25, 0.2, 4500, 300);
  Reverb rv(0.8, 0.9, 6000, 8);
  rv.apply(s, 0.12);
  fadeTail(s, 0.12);
  return s;
}

}  // namespace orv::loopgen
