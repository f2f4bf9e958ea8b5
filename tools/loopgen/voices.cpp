#include "tools/loopgen/voices.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orv::loopgen {
namespace {

// Linear fade over the last `fade` seconds before `length`.
double fadeOut(double t, double length, double fade) {
  return std::clamp((length - t) / fade, 0.0, 1.0);
}

// Seeds derived from a note's place in the loop, so a note repeated a loop later gets the same
// noise and oscillator phases.
uint32_t placeSeed(int64_t at, uint32_t seed) {
  return static_cast<uint32_t>(((at % kLoop) + kLoop) % kLoop) * 2246822519u + seed * 3266489917u;
}

// A hand on the tops: every hit of a hat, shaker, ride or rim is played a little louder or
// softer (up to 2.5 dB either way) and a little early or late (up to 3.5 ms), the same on
// every pass of the loop and different at every place in it.
Hit played(const Hit& h) {
  Noise r(placeSeed(h.at, h.seed ^ 0x5bd1e995u));
  Hit p = h;
  p.gain *= dbToGain(2.5 * r.white());
  p.at += static_cast<int64_t>(std::lround(0.0035 * kFs * r.white()));
  return p;
}

// Calls body(i, t) for every frame of a voice of `seconds` starting at `at` that lies inside
// the buffer; stops at the buffer's end.
template <class F>
void forFrames(const Stereo& out, int64_t at, double seconds, F&& body) {
  const int64_t n = frames(seconds);
  const int64_t size = static_cast<int64_t>(out.size());
  for (int64_t i = 0; i < n; ++i) {
    int64_t f = at + i;
    if (f >= size) break;
    if (f < 0) continue;
    body(static_cast<std::size_t>(f), static_cast<double>(i) / kFs);
  }
}

// The six square-wave partials of a metallic cymbal cluster (relative frequencies).
constexpr std::array<double, 6> kMetal = {1.0, 1.4471, 1.617, 1.9265, 2.5028, 2.6637};

}  // namespace

// ---- drums ----

void kick(Stereo& out, const Hit& h, const KickSpec& k) {
  Pan p(h.pan);
  Noise nz(placeSeed(h.at, h.seed));
  Svf beaterF;
  beaterF.set(3400, 0.8);
  Lp4 air(9000);
  double phase = 0.0, bodyPhase = 0.0, tickPhase = 0.0;
  const double norm = std::tanh(k.drive);
  const double endHz = k.endHz > 0 ? k.endHz : packStyle().kickHz;
  const double bodyHz = std::clamp(2.0 * endHz, 100.0, 200.0);
  forFrames(out, h.at, k.length, [&](std::size_t f, double t) {
    // The sweep lands on the note exactly after six time constants rather than approaching it
    // from above for ever: the kick's tail is in tune, not a little sharp.
    const double sweep = std::exp(-t / k.pitchTau) * (1.0 - smoothstep(t / (6.0 * k.pitchTau)));
    const double hz = endHz + (k.startHz - endHz) * sweep;
    const double fade = fadeOut(t, k.length, 0.03);
    double v = std::sin(kTwoPi * phase) * std::exp(-t / k.decay);
    phase += hz / kFs;
    // The body follows the sweep down to the octave above the note.
    v += k.body * std::sin(kTwoPi * bodyPhase) * std::exp(-t / k.bodyDecay) *
         std::min(1.0, t / 0.002);
    bodyPhase += (bodyHz + 2.0 * (k.startHz - endHz) * sweep) / kFs;
    // The beater: a short tick on the key's fifth near 2.6 kHz (E7 in A minor) and a burst of
    // noise around 3.4 kHz.
    const double beater = (0.6 * std::sin(kTwoPi * tickPhase) * std::exp(-t / 0.0025) +
                           beaterF.bp(nz.white()) * std::exp(-t / 0.005));
    tickPhase += hzInKey(2637.0) / kFs;
    v = std::tanh(k.drive * v) / norm + k.click * air.tick(beater);
    out.add(f, v * fade * h.gain, p.l, p.r);
  });
}

void clap(Stereo& out, const Hit& h, double toneHz, double tail) {
  Pan p(h.pan);
  Noise nl(placeSeed(h.at, h.seed)), nr(placeSeed(h.at, h.seed + 77));
  // The hand's body around `toneHz`, the crack higher up in the 1-4 kHz band, everything
  // rolled off above 12 kHz.
  Svf bl, br, cl, cr, hl, hr;
  bl.set(toneHz, 1.1);
  br.set(toneHz * 1.06, 1.1);
  cl.set(2600, 1.3);
  cr.set(2750, 1.3);
  hl.set(600, 0.7);
  hr.set(600, 0.7);
  Lp4 al(10000), ar(10000);
  const double len = 0.035 + 7.0 * tail;
  forFrames(out, h.at, len, [&](std::size_t f, double t) {
    double burst = 0.0;
    for (double b : {0.0, 0.010, 0.021}) {
      double tb = t - b;
      if (tb >= 0) burst += std::min(1.0, tb / 0.0004) * std::exp(-tb / 0.0032);
    }
    double tt = t - 0.031;
    double body = tt < 0 ? 0.0 : std::min(1.0, tt / 0.0005) * std::exp(-tt / tail);
    double env = (burst + 0.85 * body) * fadeOut(t, len, 0.01);
    double xl = hl.hp(nl.white()), xr = hr.hp(nr.white());
    double l = al.tick(bl.bp(xl) + 0.8 * cl.bp(xl)), r = ar.tick(br.bp(xr) + 0.8 * cr.bp(xr));
    double mid = 0.5 * (l + r);
    out.l[f] += h.gain * env * (mid + 0.35 * (l - r)) * p.l;
    out.r[f] += h.gain * env * (mid - 0.35 * (l - r)) * p.r;
  });
}

void snare(Stereo& out, const Hit& h, double toneHz, double decay, double snappy) {
  Pan p(h.pan);
  Noise nz(placeSeed(h.at, h.seed));
  Svf hp, bp;
  hp.set(1400, 0.7);
  bp.set(5200, 0.6);
  Lp4 air(12000);
  double ph1 = 0, ph2 = 0;
  const double len = 7.0 * decay + 0.01;
  forFrames(out, h.at, len, [&](std::size_t f, double t) {
    double bend = 1.0 + 0.25 * std::exp(-t / 0.012);
    double body = 0.7 * std::sin(kTwoPi * ph1) + 0.35 * std::sin(kTwoPi * ph2);
    ph1 += toneHz * bend / kFs;
    ph2 += toneHz * 1.5 * bend / kFs;
    double n = hp.hp(nz.white());
    n = air.tick(0.6 * n + 0.6 * bp.bp(n));
    double v = body * std::exp(-t / 0.055) + snappy * n * std::exp(-t / decay);
    v *= std::min(1.0, t / 0.0005) * fadeOut(t, len, 0.01);
    out.add(f, std::tanh(1.4 * v) * h.gain, p.l, p.r);
  });
}

void hat(Stereo& out, const Hit& hit, double decay, double tone) {
  const Hit h = played(hit);
  Pan p(h.pan);
  Noise nz(placeSeed(h.at, h.seed));
  std::array<Osc, 6> sq;
  for (std::size_t i = 0; i < sq.size(); ++i) {
    sq[i] = Osc(nz.uniform());
    sq[i].setHz(hzInKey(kMetal[i] * 317.0 * tone));
  }
  Svf bp, hp1, hp2;
  bp.set(7600 * tone, 0.9);
  hp1.set(5500, 0.7);
  hp2.set(5500, 0.7);
  Lp4 air(10500);
  const double len = 7.0 * decay + 0.005;
  forFrames(out, h.at, len, [&](std::size_t f, double t) {
    double m = 0;
    for (auto& o : sq) m += o.pulse(0.5);
    double v = 0.55 * bp.bp(m / 6.0) + 0.45 * nz.white();
    v = air.tick(hp2.hp(hp1.hp(v)));
    double env = std::min(1.0, t / 0.0003) * std::exp(-t / decay) * fadeOut(t, len, 0.004);
    out.add(f, v * env * h.gain, p.l, p.r);
  });
}

void shaker(Stereo& out, const Hit& hit, double decay) {
  const Hit h = played(hit);
  Pan p(h.pan);
  Noise nz(placeSeed(h.at, h.seed));
  Svf hp, bp;
  hp.set(4000, 0.7);
  bp.set(6500, 1.2);
  Lp4 air(11000);
  const double len = 0.012 + 7.0 * decay;
  forFrames(out, h.at, len, [&](std::size_t f, double t) {
    double env = t < 0.012 ? smoothstep(t / 0.012) : std::exp(-(t - 0.012) / decay);
    double v = air.tick(bp.bp(hp.hp(nz.white())));
    out.add(f, v * env * fadeOut(t, len, 0.005) * h.gain, p.l, p.r);
  });
}

void rim(Stereo& out, const Hit& hit, double toneHz) {
  const Hit h = played(hit);
  Pan p(h.pan);
  Noise nz(placeSeed(h.at, h.seed));
  Svf hp;
  hp.set(2500, 0.7);
  Lp4 air(12000);
  double p1 = 0, p2 = 0;
  forFrames(out, h.at, 0.09, [&](std::size_t f, double t) {
    double v = std::sin(kTwoPi * p1) * std::exp(-t / 0.011) +
               0.6 * std::sin(kTwoPi * p2) * std::exp(-t / 0.018) +
               0.5 * air.tick(hp.hp(nz.white())) * std::exp(-t / 0.0015);
    p1 += toneHz * (1.0 + 0.15 * std::exp(-t / 0.002)) / kFs;
    p2 += toneHz * 0.3 / kFs;
    out.add(f, v * fadeOut(t, 0.09, 0.01) * h.gain, p.l, p.r);
  });
}

void tom(Stereo& out, const Hit& h, double hz, double decay, double skin) {
  Pan p(h.pan);
  Noise nz(placeSeed(h.at, h.seed));
  Svf bp;
  bp.set(hz * 2.3, 1.5);
  double ph = 0;
  const double len = 7.0 * decay + 0.01;
  forFrames(out, h.at, len, [&](std::size_t f, double t) {
    double v = std::sin(kTwoPi * ph) * std::exp(-t / decay) +
               skin * bp.bp(nz.white()) * std::exp(-t / 0.018);
    ph += hz * (1.0 + 0.45 * std::exp(-t / 0.025)) / kFs;
    out.add(f, std::tanh(1.2 * v) * fadeOut(t, len, 0.01) * h.gain, p.l, p.r);
  });
}

void ride(Stereo& out, const Hit& hit, double decay, double bellAmt) {
  const Hit h = played(hit);
  Pan p(h.pan);
  Noise nz(placeSeed(h.at, h.seed));
  std::array<Osc, 6> sq;
  for (std::size_t i = 0; i < sq.size(); ++i) {
    sq[i] = Osc(nz.uniform());
    sq[i].setHz(hzInKey(kMetal[i] * 781.0));
  }
  Svf hp1, hp2, hn, bp;
  hp1.set(5500, 0.7);
  hp2.set(5500, 0.7);
  hn.set(6000, 0.7);
  bp.set(7500, 1.0);
  Lp4 air(10500);
  // The bell: two sine partials as rotating phasors, on the key's tonic and fifth (A6 and E7
  // in A minor).
  const double kBell1 = hzInKey(1760.0), kBell2 = hzInKey(2637.02);
  const double c1 = std::cos(kTwoPi * kBell1 / kFs), s1 = std::sin(kTwoPi * kBell1 / kFs);
  const double c2 = std::cos(kTwoPi * kBell2 / kFs), s2 = std::sin(kTwoPi * kBell2 / kFs);
  double x1 = 1, y1 = 0, x2 = 1, y2 = 0;
  Decay ping(0.35 * decay), wash(decay), bellDecay(0.3);
  const double len = 5.0 * decay;
  forFrames(out, h.at, len, [&](std::size_t f, double t) {
    double m = 0;
    for (auto& o : sq) m += o.pulse(0.5);
    m /= 6.0;
    // The stick's ping is the metallic cluster; the wash is noise ringing through it.
    double metal = hp2.hp(hp1.hp(m));
    double washV = bp.bp(hn.hp(nz.white()) + 0.5 * metal) * 0.6 * wash.next();
    metal *= ping.next();
    double bellV = (y1 + 0.6 * y2) * bellDecay.next();
    double nx = x1 * c1 - y1 * s1;
    y1 = x1 * s1 + y1 * c1;
    x1 = nx;
    nx = x2 * c2 - y2 * s2;
    y2 = x2 * s2 + y2 * c2;
    x2 = nx;
    double v = air.tick(0.6 * metal + washV) * std::min(1.0, t / 0.0004) +
               bellAmt * 0.12 * bellV * std::min(1.0, t / 0.0008);
    out.add(f, v * fadeOut(t, len, 0.2 * decay) * h.gain, p.l, p.r);
  });
}

void crash(Stereo& out, const Hit& h, double decay) {
  Noise nl(placeSeed(h.at, h.seed)), nr(placeSeed(h.at, h.seed + 9));
  std::array<Osc, 6> sq;
  for (std::size_t i = 0; i < sq.size(); ++i) {
    sq[i] = Osc(nl.uniform());
    sq[i].setHz(hzInKey(kMetal[i] * 541.0));
  }
  Svf hl, hr, ml;
  hl.set(3000, 0.7);
  hr.set(3000, 0.7);
  ml.set(5000, 0.7);
  Lp4 al(11000), ar(11000);
  const double len = 4.0 * decay;
  Pan p(h.pan);
  forFrames(out, h.at, len, [&](std::size_t f, double t) {
    double m = 0;
    for (auto& o : sq) m += o.pulse(0.5);
    double metal = ml.hp(m / 6.0) * 0.6;
    double env = std::min(1.0, t / 0.001) *
                 (0.6 * std::exp(-t / 0.08) + 0.4 * std::exp(-t / decay)) * fadeOut(t, len, 0.05);
    out.l[f] += h.gain * p.l * env * al.tick(hl.hp(nl.white()) * 0.7 + metal);
    out.r[f] += h.gain * p.r * env * ar.tick(hr.hp(nr.white()) * 0.7 + metal);
  });
}

// ---- pitched voices ----

void subtractive(Stereo& out, const Note& n, const Subtractive& s) {
  constexpr int kMaxSaws = 9;
  Noise nz(placeSeed(n.at, s.seed));
  const int saws = std::clamp(s.saws, 1, kMaxSaws);
  std::array<Osc, kMaxSaws> osc;
  std::array<double, kMaxSaws> cents{}, gl{}, gr{};
  for (int j = 0; j < saws; ++j) {
    osc[j] = Osc(nz.uniform());
    double pos = saws > 1 ? static_cast<double>(j) / (saws - 1) * 2.0 - 1.0 : 0.0;
    cents[j] = 0.5 * s.detuneCents * pos;
    Pan pj(s.spread * (j % 2 ? pos : -pos));
    gl[j] = pj.l;
    gr[j] = pj.r;
  }
  Osc pulse(nz.uniform()), sub(0.0), sine(0.0);
  Svf fl, fr;
  const Pan np(n.pan);
  const double gate = static_cast<double>(n.len) / kFs;
  const double norm = 1.0 / std::sqrt(static_cast<double>(saws));
  const double vibRate = s.vibratoHz * (1.0 + 0.06 * nz.white());
  const bool stereo = s.spread > 0.0;
  int64_t counter = 0;
  forFrames(out, n.at, s.amp.length(gate), [&](std::size_t f, double t) {
    if (counter++ % 8 == 0) {
      double m = n.midi;
      if (n.glideFrom > 0) m += (n.glideFrom - n.midi) * std::exp(-t / (s.glide / 3.0));
      if (s.vibratoCents > 0) {
        double depth = s.vibratoCents * smoothstep((t - s.vibratoDelay) / 0.3);
        m += depth / 100.0 * std::sin(kTwoPi * vibRate * t);
      }
      double hz = midiHz(m);
      for (int j = 0; j < saws; ++j) osc[j].setHz(hz * std::exp2(cents[j] / 1200.0));
      pulse.setHz(hz);
      sub.setHz(hz * 0.5);
      sine.setHz(hz);
      double cut =
          s.cutoff * std::pow(hz / 261.63, s.keyTrack) + s.envHz * std::exp(-t / s.envDecay);
      if (s.lfoDepthHz > 0 && s.lfoFrames > 0) {
        double ph = t * kFs / s.lfoFrames;
        cut += s.lfoDepthHz * (0.5 - 0.5 * std::cos(kTwoPi * ph));
      }
      // The pack's brightness opens or closes every synth's filter alike.
      cut *= packStyle().brightness;
      fl.set(cut, s.q);
      fr.set(cut, s.q);
    }
    double sl = 0, sr = 0;
    for (int j = 0; j < saws; ++j) {
      double v = osc[j].saw();
      sl += v * gl[j];
      sr += v * gr[j];
    }
    sl *= norm * s.sawMix;
    sr *= norm * s.sawMix;
    double mono = 0;
    if (s.pulseMix > 0) {
      double w = s.pulseWidth;
      if (s.pwmDepth > 0) w += s.pwmDepth * std::sin(kTwoPi * s.pwmHz * t);
      mono += s.pulseMix * pulse.pulse(std::clamp(w, 0.05, 0.95));
    }
    if (s.subMix > 0) mono += s.subMix * sub.pulse(0.5);
    if (s.sineMix > 0) mono += s.sineMix * sine.sine();
    sl += mono;
    sr += mono;
    double yl = fl.lp(sl);
    double yr = stereo ? fr.lp(sr) : yl;
    if (s.drive > 1.0) {
      yl = std::tanh(s.drive * yl) / s.drive;
      yr = std::tanh(s.drive * yr) / s.drive;
    }
    double a = s.amp.at(t, gate) * n.vel;
    out.l[f] += yl * a * np.l;
    out.r[f] += yr * a * np.r;
  });
}

namespace {

// The acid voice runs at four times the pack's rate: its saturating filter and drive make
// harmonics far above the audio band, which at the base rate would fold back down as
// inharmonic whistles. A Kaiser-windowed sinc brings it back down.
constexpr int kOver = 4;
constexpr int kDecimTaps = 96;

const std::array<double, kDecimTaps>& decimator() {
  static const std::array<double, kDecimTaps> taps = [] {
    std::array<double, kDecimTaps> h{};
    auto bessel0 = [](double x) {
      double sum = 1.0, term = 1.0;
      for (int k = 1; k < 30; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
      }
      return sum;
    };
    const double cutoff = 19000.0 / (kOver * kFs), beta = 8.0;
    double sum = 0.0;
    for (int j = 0; j < kDecimTaps; ++j) {
      const double d = j - (kDecimTaps - 1) / 2.0;
      const double sinc =
          std::fabs(d) < 1e-12 ? 2.0 * cutoff : std::sin(kTwoPi * cutoff * d) / (kPi * d);
      const double u = 2.0 * j / (kDecimTaps - 1) - 1.0;
      h[static_cast<std::size_t>(j)] =
          sinc * bessel0(beta * std::sqrt(1.0 - u * u)) / bessel0(beta);
      sum += h[static_cast<std::size_t>(j)];
    }
    for (double& v : h) v /= sum;
    return h;
  }();
  return taps;
}

// A sawtooth from a table of its harmonics up to 18 kHz: unlike a polyBLEP saw it has no
// residue above the band at all to fold back, which the acid filter's resonance would
// otherwise lift into whistles.
class TableSaw {
 public:
  explicit TableSaw(double maxHz) : table_(kSize + 1, 0.0) {
    const int harmonics = std::max(1, static_cast<int>(18000.0 / maxHz));
    for (int k = 1; k <= harmonics; ++k) {
      // Rotating phasor: sin(2 pi k i / kSize) without a sine per sample.
      const double w = kTwoPi * k / kSize, c = std::cos(w), sn = std::sin(w);
      double x = 1.0, y = 0.0;
      const double amp = -2.0 / (kPi * k);
      for (int i = 0; i < kSize; ++i) {
        table_[static_cast<std::size_t>(i)] += amp * y;
        const double nx = x * c - y * sn;
        y = x * sn + y * c;
        x = nx;
      }
    }
    table_[kSize] = table_[0];
  }
  void setHz(double hz, double rate) { inc_ = hz / rate; }
  double next() {
    const double pos = phase_ * kSize;
    const std::size_t i = static_cast<std::size_t>(pos);
    const double f = pos - static_cast<double>(i);
    const double v = table_[i] + (table_[i + 1] - table_[i]) * f;
    phase_ += inc_;
    if (phase_ >= 1.0) phase_ -= 1.0;
    return v;
  }

 private:
  static constexpr int kSize = 4096;
  std::vector<double> table_;
  double phase_ = 0.0, inc_ = 0.0;
};

}  // namespace

void acid(Stereo& out, const Note& n, const Acid& a, bool accent) {
  TableSaw osc(midiHz(std::max(n.midi, n.glideFrom)));
  Ladder lad;
  const Pan np(n.pan);
  const double gate = static_cast<double>(n.len) / kFs;
  const Adsr amp{0.002, 0.4, 0.75, 0.012};
  const double envAmt = a.envHz * (accent ? a.accentBoost : 1.0);
  const double decay = a.envDecay * (accent ? 0.7 : 1.0);
  const auto& taps = decimator();
  std::array<double, kDecimTaps> hist{};  // the last kDecimTaps oversampled values, a ring
  std::size_t w = 0;
  const double norm = std::tanh(a.drive);
  forFrames(out, n.at, amp.length(gate), [&](std::size_t f, double t) {
    // Pitch and cutoff move every frame: stepping them at a control rate would modulate the
    // note with sidebands around that rate.
    double m = n.midi;
    if (n.glideFrom > 0) m += (n.glideFrom - n.midi) * std::exp(-t / 0.018);
    osc.setHz(midiHz(m), kOver * kFs);
    lad.set((a.cutoff + envAmt * std::exp(-t / decay)) / kOver, a.resonance);
    const double g = amp.at(t, gate) * n.vel * (accent ? 1.25 : 0.9);
    for (int k = 0; k < kOver; ++k) {
      double y = lad.tick(0.8 * osc.next());
      hist[w] = std::tanh(a.drive * y) / norm;
      w = (w + 1) % kDecimTaps;
    }
    double y = 0.0;
    for (std::size_t j = 0; j < kDecimTaps; ++j) y += taps[j] * hist[(w + j) % kDecimTaps];
    out.add(f, y * g, np.l, np.r);
  });
}

void piano(Stereo& out, const Note& n) {
  constexpr int kMaxPartials = 24;
  const double f0 = midiHz(n.midi);
  const double inharm = 0.00038;
  const double gate = static_cast<double>(n.len) / kFs;
  const double tauBase = 2.6 * std::sqrt(261.63 / f0);
  struct Partial {
    double c, s, x, y;        // rotation and current phasor
    double fast, slow;        // the two decay stages' current levels
    double fastMul, slowMul;  // their per-frame decay factors
  };
  std::array<Partial, 2 * kMaxPartials> parts{};
  int count = 0;
  for (int k = 1; k <= kMaxPartials; ++k) {
    double fk = k * f0 * std::sqrt(1.0 + inharm * k * k);
    if (fk > 11000.0) break;
    double hammer = std::fabs(std::sin(kPi * k * 0.118)) + 0.12;
    double amp = hammer / k * std::exp(-(k - 1) * (0.22 - 0.1 * n.vel));
    double tau = tauBase / (1.0 + 0.28 * (k - 1));
    for (int string = 0; string < 2; ++string) {
      double hz = fk * (string ? 1.00042 : 0.99958);
      double w = kTwoPi * hz / kFs;
      parts[count++] = {std::cos(w),
                        std::sin(w),
                        1.0,
                        0.0,
                        0.35 * amp,
                        0.15 * amp,
                        std::exp(-1.0 / (0.22 * tau * kFs)),
                        std::exp(-1.0 / (tau * kFs))};
    }
  }
  Noise nz(placeSeed(n.at, static_cast<uint32_t>(n.midi)));
  OnePole thump;
  thump.set(1800);
  const Pan np(n.pan);
  const double release = 0.09;
  const double len = gate + 7.0 * release;
  forFrames(out, n.at, len, [&](std::size_t f, double t) {
    double v = 0;
    for (int i = 0; i < count; ++i) {
      Partial& p = parts[i];
      v += p.y * (p.fast + p.slow);
      p.fast *= p.fastMul;
      p.slow *= p.slowMul;
      double x = p.x * p.c - p.y * p.s;
      p.y = p.x * p.s + p.y * p.c;
      p.x = x;
    }
    v += 0.08 * thump.lp(nz.white()) * std::exp(-t / 0.004);
    double damper = t < gate ? 1.0 : std::exp(-(t - gate) / release) * fadeOut(t, len, 0.01);
    out.add(f, v * damper * n.vel * std::min(1.0, t / 0.001), np.l, np.r);
  });
}

void epiano(Stereo& out, const Note& n) {
  const double hz = midiHz(n.midi);
  const double gate = static_cast<double>(n.len) / kFs;
  const Adsr amp{0.002, 1.1, 0.35, 0.16};
  const Pan np(n.pan);
  double pc = 0, pc2 = 0, pm = 0, pt = 0;
  const double tineIdx = hz * 9.0 < 18000.0 ? 1.0 : 0.0;
  forFrames(out, n.at, amp.length(gate), [&](std::size_t f, double t) {
    double index = (0.9 + 1.3 * n.vel) * std::exp(-t / 0.22) + 0.25;
    double body = std::sin(kTwoPi * pc + index * std::sin(kTwoPi * pm));
    double body2 = std::sin(kTwoPi * pc2 + 0.6 * index * std::sin(kTwoPi * pm));
    double tine = tineIdx * 0.12 * std::sin(kTwoPi * pt) * std::exp(-t / 0.025);
    pc += hz / kFs;
    pc2 += hz * 1.0032 / kFs;
    pm += hz / kFs;
    pt += hz * 9.0 / kFs;
    pc -= std::floor(pc);
    pc2 -= std::floor(pc2);
    pm -= std::floor(pm);
    pt -= std::floor(pt);
    double v = (0.6 * body + 0.4 * body2 + tine) * amp.at(t, gate) * n.vel;
    out.add(f, v, np.l, np.r);
  });
}

void bell(Stereo& out, const Note& n, double ratio, double index, double decay) {
  const double hz = midiHz(n.midi);
  const Pan np(n.pan);
  const double len = std::max(7.0 * decay, static_cast<double>(n.len) / kFs);
  double pc = 0, pm = 0;
  // Keep the upper sidebands below the top of the band.
  const double maxIndex = std::max(0.2, (18000.0 / hz - 1.0) / ratio - 1.0);
  const double idx = std::min(index, maxIndex);
  forFrames(out, n.at, len, [&](std::size_t f, double t) {
    double i = idx * std::exp(-t / (0.35 * decay)) + 0.15;
    double v = std::sin(kTwoPi * pc + i * std::sin(kTwoPi * pm));
    pc += hz / kFs;
    pm += hz * ratio / kFs;
    pc -= std::floor(pc);
    pm -= std::floor(pm);
    double env = std::min(1.0, t / 0.0015) * std::exp(-t / decay) * fadeOut(t, len, 0.01);
    out.add(f, v * env * n.vel, np.l, np.r);
  });
}

namespace {

struct Formants {
  double hz[5], db[5], bw[5];
};
// Vowels a, e, i, o, u; soprano-like and tenor-like sets.
constexpr Formants kFemale[5] = {
    {{800, 1150, 2900, 3900, 4950}, {0, -6, -32, -20, -50}, {80, 90, 120, 130, 140}},
    {{350, 2000, 2800, 3600, 4950}, {0, -20, -15, -40, -56}, {60, 100, 120, 150, 200}},
    {{270, 2140, 2950, 3900, 4950}, {0, -12, -26, -26, -44}, {60, 90, 100, 120, 120}},
    {{450, 800, 2830, 3800, 4950}, {0, -11, -22, -22, -50}, {70, 80, 100, 130, 135}},
    {{325, 700, 2700, 3800, 4950}, {0, -16, -35, -40, -60}, {50, 60, 170, 180, 200}},
};
constexpr Formants kMale[5] = {
    {{650, 1080, 2650, 2900, 3250}, {0, -6, -7, -8, -22}, {80, 90, 120, 130, 140}},
    {{400, 1700, 2600, 3200, 3580}, {0, -14, -12, -14, -20}, {70, 80, 100, 120, 120}},
    {{290, 1870, 2800, 3250, 3540}, {0, -15, -18, -20, -30}, {40, 90, 100, 120, 120}},
    {{400, 800, 2600, 2800, 3000}, {0, -10, -12, -12, -26}, {70, 80, 100, 130, 135}},
    {{350, 600, 2700, 2900, 3300}, {0, -20, -17, -14, -26}, {40, 60, 100, 120, 120}},
};

}  // namespace

void sing(Stereo& out, const Note& n, const Vowel& v) {
  const Formants* table = v.male ? kMale : kFemale;
  const Formants& a = table[std::clamp(v.from, 0, 4)];
  const Formants& b = table[std::clamp(v.to, 0, 4)];
  Noise nz(placeSeed(n.at, v.seed));
  Osc src(0.0);
  OnePole tilt, breathHp;
  tilt.set(2200);
  breathHp.set(1500);
  std::array<Svf, 5> bank;
  std::array<double, 5> gains{};
  const Pan np(n.pan);
  const double gate = static_cast<double>(n.len) / kFs;
  const double vibRate = 5.2 + 0.6 * nz.uniform();
  const double morphTime = std::max(0.02, v.morph * gate);
  int64_t counter = 0;
  forFrames(out, n.at, v.amp.length(gate), [&](std::size_t f, double t) {
    if (counter++ % 16 == 0) {
      double m = n.midi;
      if (n.glideFrom > 0) m += (n.glideFrom - n.midi) * std::exp(-t / 0.03);
      m += v.scoopCents / 100.0 * std::exp(-t / 0.035);
      double depth = v.vibratoCents * smoothstep((t - 0.12) / 0.25);
      m += depth / 100.0 * std::sin(kTwoPi * vibRate * t);
      src.setHz(midiHz(m));
      double x = smoothstep(t / morphTime);
      for (int i = 0; i < 5; ++i) {
        double hz = a.hz[i] + (b.hz[i] - a.hz[i]) * x;
        double bw = a.bw[i] + (b.bw[i] - a.bw[i]) * x;
        gains[i] = dbToGain(a.db[i] + (b.db[i] - a.db[i]) * x);
        bank[i].set(hz, hz / bw);
      }
    }
    double s = tilt.lp(src.saw()) * 2.0 + v.breath * breathHp.hp(nz.white());
    double y = 0;
    for (int i = 0; i < 5; ++i) y += gains[i] * bank[i].bp(s);
    out.add(f, y * v.amp.at(t, gate) * n.vel, np.l, np.r);
  });
}

}  // namespace orv::loopgen
