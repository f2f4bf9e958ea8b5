// FX loops: a two-bar riser into the loop's top, an impact with a reversed swell into it, a
// filter sweep with no hit at all, and a glitch pattern that rests on the downbeat.

#include "tools/loopgen/parts.h"
#include "tools/loopgen/voices.h"

namespace orv::loopgen {

void fxRiser(Stereo& out) {
  // Builds over both bars: noise and a saw stack rise from almost nothing at the loop's start
  // to full at its end, the filter opening and the noise widening all the way.
  eachPass(out, [&](int64_t base) {
    Svf bl, br, sawLp;
    Lp4 al(12000), ar(12000);
    std::array<Osc, 3> saws = {Osc(0.1), Osc(0.45), Osc(0.8)};
    const int64_t fadeLen = frames(0.02), fadeIn = frames(0.05);
    for (int64_t i = 0; i < kLoop; ++i) {
      const int64_t f = base + i;
      const double pos = static_cast<double>(i) / kLoop;
      if (i % 16 == 0) {
        double cut = 250.0 * std::pow(8000.0 / 250.0, pos);
        bl.set(cut, 1.2 + 2.0 * pos);
        br.set(cut * 1.08, 1.2 + 2.0 * pos);
        sawLp.set(300 + 4000 * pos * pos, 0.9);
        // The saws hold the key's tonic and fifth, an octave up for the last two beats: the
        // rise is the filter's and the noise's, so it stays in key over any chord.
        double hz = midiHz(inKey(pos < 0.75 ? 57.0 : 69.0));
        saws[0].setHz(hz * 0.997);
        saws[1].setHz(hz * 1.003);
        saws[2].setHz(hz * 1.4983);
      }
      double nl = al.tick(bl.bp(loopNoise(f, 11))), nr = ar.tick(br.bp(loopNoise(f, 12)));
      double m = 0.5 * (nl + nr), sd = 0.5 * (nl - nr) * (0.3 + pos);
      double saw = sawLp.lp((saws[0].saw() + saws[1].saw() + saws[2].saw()) / 3.0);
      double amp = std::min(1.0, static_cast<double>(i) / static_cast<double>(fadeIn)) *
                   (0.03 + 0.97 * pos * pos * pos) *
                   std::min(1.0, static_cast<double>(kLoop - i) / static_cast<double>(fadeLen));
      out.l[f] += amp * (m + sd + 0.3 * saw);
      out.r[f] += amp * (m - sd + 0.3 * saw);
    }
  });
  Reverb rv(2.2, 1.2, 6000, 10);
  rv.apply(out, 0.35);
  highPass(out, 150);
}

void fxImpact(Stereo& out) {
  Stereo air(out.size());
  eachPass(out, [&](int64_t base) {
    // The boom: a deep sine drop with a hard front.
    KickSpec boom{110, kPackKick, 0.09, 0.75, 3.0, 0.5, 3.0, 0.3, 0.1};
    kick(out, {base, 0.6, 0.0, 90}, boom);
    crash(air, {base, 0.8, 0.0, 91}, 0.75);
    // A reversed swell over the last two beats leads into the next downbeat.
    Svf lp;
    const int64_t start = at(base, 24), len = steps(8);
    for (int64_t i = 0; i < len; ++i) {
      double x = static_cast<double>(i) / static_cast<double>(len);
      if (i % 16 == 0) lp.set(400.0 * std::pow(20.0, x), 0.8);
      double env = x * x * x * std::min(1.0, static_cast<double>(len - i) / (0.004 * kFs));
      double v = lp.lp(loopNoise(start + i, 92)) * env * 0.6;
      air.l[start + i] += v;
      air.r[start + i] += v;
    }
  });
  Reverb rv(2.2, 1.5, 6000, 20);
  Stereo wet = rv.wet(air);
  highPass(wet, 200);
  out.mix(air, 1.0);
  out.mix(wet, 0.4);
  highPass(out, 25);
}

void fxSweep(Stereo& out) {
  Svf fl, fr, hp;
  hp.set(120, 0.7);
  Svf hr;
  hr.set(120, 0.7);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int64_t f = static_cast<int64_t>(i);
    const double pos = static_cast<double>(f % kLoop) / kLoop;
    // Up through the first bar, down through the second.
    const double x = pos < 0.5 ? pos * 2.0 : 2.0 - pos * 2.0;
    if (i % 16 == 0) {
      double cut = hzInKey(220.0) * std::pow(45.0, smoothstep(x));
      fl.set(cut, 2.0);
      fr.set(cut * 1.05, 2.0);
    }
    double nl = loopNoise(f, 31), nr = 0.6 * loopNoise(f, 31) + 0.4 * loopNoise(f, 32);
    double pan = 0.5 * std::sin(kTwoPi * 2.0 * pos);
    double amp = 0.55 + 0.45 * x;
    out.l[i] = hp.hp(fl.lp(nl)) * amp * (1.0 - pan);
    out.r[i] = hr.hp(fr.lp(nr)) * amp * (1.0 + pan);
  }
  chorus(out, 2.0, 1.6, 1, 0.7);
  Reverb rv(2.0, 1.2, 8000, 15);
  rv.apply(out, 0.3);
}

void fxGlitch(Stereo& out) {
  enum class Kind { kRest, kBlip, kStutter, kZap, kChop };
  struct Event {
    Kind kind;
    double a, b;  // per-kind parameters drawn once
  };
  static constexpr int kPenta[10] = {69, 72, 74, 76, 79, 81, 84, 86, 88, 91};
  std::array<Event, kSteps> events;
  Noise rng(2024);
  for (auto& e : events) {
    double r = rng.uniform();
    e.kind = r < 0.26   ? Kind::kRest
             : r < 0.52 ? Kind::kBlip
             : r < 0.7  ? Kind::kStutter
             : r < 0.84 ? Kind::kZap
                        : Kind::kChop;
    e.a = rng.uniform();
    e.b = rng.uniform();
  }
  events[0].kind = Kind::kRest;  // it leaves the downbeat to the other loops
  Stereo dry(out.size());
  eachPass(out, [&](int64_t base) {
    for (int s = 0; s < kSteps; ++s) {
      const Event& e = events[s];
      const int64_t t0 = at(base, s);
      const double pan = e.b * 1.4 - 0.7;
      const Pan p(pan);
      switch (e.kind) {
        case Kind::kRest:
          break;
        case Kind::kBlip: {
          Subtractive sq;
          sq.sawMix = 0;
          sq.pulseMix = 1.0;
          sq.pulseWidth = 0.5;
          sq.cutoff = 6000;
          sq.amp = {0.001, 0.05, 0.2, 0.02};
          int midi = kPenta[static_cast<int>(e.a * 10) % 10];
          subtractive(dry, {t0, steps(0.35), inKey(midi), 0.6, pan}, sq);
          if (e.b > 0.6)
            subtractive(dry, {at(base, s + 0.5), steps(0.3), inKey(midi + 12), 0.4, -pan}, sq);
          break;
        }
        case Kind::kStutter: {
          // Four thirty-second repeats of a filtered noise grain, fading.
          Svf bp;
          bp.set(800 + 5000 * e.a, 3.0);
          for (int r = 0; r < 4; ++r) {
            const int64_t g0 = t0 + r * (kStep / 4);
            const int64_t gl = kStep / 4 - frames(0.003);
            for (int64_t i = 0; i < gl && g0 + i < static_cast<int64_t>(dry.size()); ++i) {
              double env = std::min({1.0, static_cast<double>(i) / (0.001 * kFs),
                                     static_cast<double>(gl - i) / (0.002 * kFs)});
              double v = bp.bp(loopNoise(t0 + i, 50u + s)) * env * (1.0 - 0.2 * r);
              dry.add(static_cast<std::size_t>(g0 + i), v, p.l, p.r);
            }
          }
          break;
        }
        case Kind::kZap: {
          double ph = 0;
          const int64_t len = kStep;
          for (int64_t i = 0; i < len && t0 + i < static_cast<int64_t>(dry.size()); ++i) {
            double x = static_cast<double>(i) / static_cast<double>(len);
            double hz = 3000.0 * std::pow(80.0 / 3000.0, x);
            ph += hz / kFs;
            double env = std::min(1.0, static_cast<double>(i) / (0.001 * kFs)) * (1.0 - x);
            dry.add(static_cast<std::size_t>(t0 + i), 0.7 * std::sin(kTwoPi * ph) * env, p.l, p.r);
          }
          break;
        }
        case Kind::kChop: {
          // The current chord, gated in sixty-fourths.
          Stereo chord(static_cast<std::size_t>(kStep));
          Subtractive saw;
          saw.saws = 2;
          saw.detuneCents = 10;
          saw.cutoff = 2500;
          saw.amp = {0.001, 0.1, 0.7, 0.01};
          const Chord& c = chordAt(s);
          for (int t : c.tones)
            subtractive(chord, {0, kStep - frames(0.08), double(t + 12), 0.5}, saw);
          for (int64_t i = 0; i < kStep && t0 + i < static_cast<int64_t>(dry.size()); ++i) {
            double ph = static_cast<double>(i % (kStep / 4)) / (kStep / 4);
            double g = ph < 0.5 ? std::min(1.0, ph / 0.02) * std::min(1.0, (0.5 - ph) / 0.02) : 0.0;
            dry.l[t0 + i] += chord.l[i] * g * p.l;
            dry.r[t0 + i] += chord.r[i] * g * p.r;
          }
          break;
        }
      }
    }
  });
  // Crush: hold every fourth sample and quantise to 6 bits, mixed under the clean signal; the
  // crushed part's fizz is rolled off above 10 kHz.
  double holdL = 0, holdR = 0;
  Lp4 cl(10000), cr(10000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 4 == 0) {
      holdL = std::round(dry.l[i] * 32.0) / 32.0;
      holdR = std::round(dry.r[i] * 32.0) / 32.0;
    }
    out.l[i] = 0.6 * dry.l[i] + 0.4 * cl.tick(holdL);
    out.r[i] = 0.6 * dry.r[i] + 0.4 * cr.tick(holdR);
  }
  highPass(out, 60);
  pingPong(out, kStep, 0.3, 0.2, 6000, 300);
}

}  // namespace orv::loopgen
