// Drum loops: kick, clap, hats, percussion, two full beats, a break, a ride and a fill.

#include "tools/loopgen/parts.h"
#include "tools/loopgen/voices.h"

namespace orv::loopgen {

namespace {

// Kicks, all settling on A1 (kPackKick) so that any of them stack into one note: start of the
// sweep, its time constant, decay, length, beater, drive, body and the body's decay.
// A deep four-on-the-floor kick with a long tail.
constexpr KickSpec kDeepKick{180, kPackKick, 0.022, 0.26, 0.44, 0.8, 2.2, 0.55, 0.07};
// A rounder, shorter kick that sits under claps and hats.
constexpr KickSpec kRoundKick{150, kPackKick, 0.024, 0.2, 0.42, 1.0, 2.0, 0.5, 0.06};
// A hard, driven techno kick.
constexpr KickSpec kHardKick{260, kPackKick, 0.018, 0.17, 0.40, 1.1, 3.6, 0.45, 0.05};
// A long, low techno kick that its rumble grows out of.
constexpr KickSpec kRumbleKick{200, kPackKick, 0.03, 0.32, 0.46, 0.7, 2.8, 0.35, 0.05};
// A long, round electro boom with a soft beater.
constexpr KickSpec kBoomKick{150, kPackKick, 0.03, 0.3, 0.45, 0.8, 1.8, 0.6, 0.06};
// A tight kick for the break and the fills.
constexpr KickSpec kBreakKick{170, kPackKick, 0.02, 0.12, 0.30, 0.6, 2.2, 0.6, 0.05};

// Notes of A minor for the pitched drums (snare bodies, toms and rims), moved into the pack's
// key where they are played.
constexpr double kA2 = 110.0, kD3 = 146.83, kG3 = 196.0, kA3 = 220.0, kC4 = 261.63, kG4 = 392.0,
                 kG6 = 1567.98, kA6 = 1760.0;

// Sixteenth-note hats with an accent on the off-beat eighths and open hats on them; the
// second bar's last beat drops its open hat for a closed pickup into the loop's start.
void hatPattern(Stereo& out, int64_t base, double gain, double openDecay, uint32_t seed) {
  static constexpr double kVel[4] = {0.55, 0.32, 0.0, 0.38};
  for (int s = 0; s < kSteps; ++s) {
    if (s == 30) {
      hat(out, {at(base, s), gain * 0.45, -0.18, seed + s}, 0.022, 1.05);
      hat(out, {at(base, s + 0.5), gain * 0.35, 0.1, seed + 40u + s}, 0.02, 1.1);
    } else if (s % 4 == 2) {
      hat(out, {at(base, s), gain * 0.7, 0.22, seed + s}, openDecay, 0.95);
    } else {
      hat(out, {at(base, s), gain * kVel[s % 4], -0.18, seed + s}, 0.022, 1.05);
    }
  }
}

}  // namespace

// The pack's own kick loop: a deep house kick in a small room, a hard techno kick over the
// low rumble of its reverb, or a long electro boom. Each second bar picks up into the next
// loop with a softer kick on its last beat (the house kick keeps to four on the floor).
void drumKick(Stereo& out) {
  const Genre genre = packStyle().genre;
  const KickSpec& spec = genre == Genre::kTechno    ? kRumbleKick
                         : genre == Genre::kElectro ? kBoomKick
                                                    : kDeepKick;
  eachPass(out, [&](int64_t base) {
    for (int b = 0; b < 8; ++b) kick(out, {at(base, b * 4), 1.0, 0.0, 1}, spec);
    if (genre == Genre::kTechno)
      kick(out, {at(base, 31), 0.4, 0.0, 2}, spec);
    else if (genre == Genre::kElectro)
      kick(out, {at(base, 30), 0.45, 0.0, 2}, spec);
  });
  if (genre == Genre::kTechno) {
    Reverb rv(2.2, 1.5, 600, 35);
    Stereo rumble = rv.wet(out);
    lowPass(rumble, 110, 0.9);
    applyPump(rumble, 0.95, 0.6);
    out.mix(rumble, 0.45);
    return;
  }
  Reverb room(0.5, 0.6, 2000, 5);
  Stereo wet = room.wet(out);
  lowPass(wet, 600);
  out.mix(wet, 0.12);
}

void drumHouseBeat(Stereo& out) {
  Stereo claps(out.size());
  eachPass(out, [&](int64_t base) {
    for (int b = 0; b < 8; ++b) kick(out, {at(base, b * 4), 0.75, 0.0, 2}, kRoundKick);
    for (int s : {4, 12, 20, 28}) clap(claps, {at(base, s), 1.0, 0.0, 30u + s}, 1250, 0.1);
    // The second bar ends with a clap on the last sixteenth, a pickup into the next one.
    clap(claps, {at(base, 31), 0.45, 0.1, 61}, 1400, 0.06);
    hatPattern(out, base, 0.45, 0.07, 100);
    for (int s = 1; s < kSteps; s += 2) shaker(out, {at(base, s + 0.06), 0.25, 0.35, 200u + s});
  });
  Reverb rv(1.0, 0.8, 6000, 10);
  Stereo wet = rv.wet(claps);
  out.mix(claps, 1.0);
  out.mix(wet, 0.25);
  saturate(out, 1.3);
}

void drumClap(Stereo& out) {
  eachPass(out, [&](int64_t base) {
    for (int s : {4, 12, 20, 28}) {
      clap(out, {at(base, s), 0.9, 0.0, 10u + s}, 1350, 0.075);
      snare(out, {at(base, s), 0.35, 0.0, 20u + s}, hzInKey(kA3), 0.12, 0.8);
    }
    // Ghost claps: a flam before the first bar's end, and a pickup pair closing the second.
    clap(out, {at(base, 15.5), 0.2, -0.1, 78}, 1500, 0.05);
    clap(out, {at(base, 30), 0.25, -0.1, 76}, 1500, 0.05);
    clap(out, {at(base, 31), 0.4, 0.1, 77}, 1500, 0.07);
  });
  Reverb rv(1.0, 0.9, 5000, 15);
  rv.apply(out, 0.18);
  highPass(out, 150);
}

void drumHats(Stereo& out) {
  eachPass(out, [&](int64_t base) { hatPattern(out, base, 1.0, 0.085, 300); });
  Reverb rv(0.8, 0.7, 9000, 5);
  rv.apply(out, 0.12);
  width(out, 1.2);
}

void drumPercussion(Stereo& out) {
  eachPass(out, [&](int64_t base) {
    static constexpr double kShake[4] = {0.4, 0.75, 0.45, 0.85};
    for (int s = 0; s < kSteps; ++s)
      shaker(out, {at(base, s + (s % 2 ? 0.1 : 0.0)), 0.5 * kShake[s % 4], 0.45, 400u + s}, 0.04);
    for (int s : {3, 11, 14, 19, 27}) rim(out, {at(base, s), 0.55, -0.35, 500u + s}, hzInKey(kA6));
    for (int s : {2, 7, 10, 18, 23, 26})
      tom(out, {at(base, s), 0.8, 0.25, 600u + s}, hzInKey(kG4), 0.09, 0.5);
    for (int s : {5, 13, 15, 21})
      tom(out, {at(base, s), 0.75, -0.15, 700u + s}, hzInKey(kC4), 0.13, 0.4);
    // The second bar's last beat rolls down the congas.
    for (int s : {28, 29, 30, 31})
      tom(out, {at(base, s), 0.55 + 0.08 * (s - 28), 0.3 - 0.2 * (s - 28), 750u + s},
          s < 30 ? hzInKey(kG4) : hzInKey(kC4), 0.1, 0.45);
  });
  Reverb rv(0.9, 0.8, 6000, 12);
  rv.apply(out, 0.18);
  highPass(out, 120);
}

void drumBreak(Stereo& out) {
  // Odd sixteenths are pushed late for a loose, swung feel.
  auto sw = [](double s) { return static_cast<int>(s) % 2 ? s + 0.12 : s; };
  eachPass(out, [&](int64_t base) {
    for (int s : {0, 6, 10, 16, 22, 25})
      kick(out, {at(base, sw(s)), 1.0, 0.0, 800u + s}, kBreakKick);
    for (int s : {4, 12, 20, 28})
      snare(out, {at(base, sw(s)), 0.9, 0.05, 900u + s}, hzInKey(kA3), 0.16);
    for (int s : {7, 9, 15, 23, 27, 30, 31})
      snare(out, {at(base, sw(s)), 0.22, 0.1, 950u + s}, hzInKey(kA3), 0.08, 0.7);
    for (int s = 0; s < kSteps; s += 2) {
      bool open = s == 14 || s == 30;
      hat(out, {at(base, sw(s)), open ? 0.35 : (s % 4 ? 0.3 : 0.42), -0.25, 1000u + s},
          open ? 0.12 : 0.03, 0.8);
    }
  });
  Reverb room(0.6, 0.5, 5000, 4);
  room.apply(out, 0.2);
  saturate(out, 1.9);
  lowPass(out, 9500);
  highPass(out, 40);
}

void drumRide(Stereo& out) {
  eachPass(out, [&](int64_t base) {
    for (int s = 0; s < kSteps; s += 2)
      ride(out, {at(base, s), s % 4 ? 0.75 : 0.5, 0.25, 1100u + s}, 0.5, s % 8 == 0 ? 0.8 : 0.2);
    for (int s : {15, 31}) ride(out, {at(base, s), 0.3, 0.25, 1200u + s}, 0.3, 0.0);
    for (int s = 1; s < kSteps; s += 4) shaker(out, {at(base, s), 0.25, -0.3, 1300u + s}, 0.03);
  });
  Reverb rv(1.6, 1.0, 7000, 10);
  rv.apply(out, 0.2);
  highPass(out, 300);
}

void drumFill(Stereo& out) {
  // A tight groove through the first bar and a half; the fill takes the second bar's last
  // beat and a half: a snare roll in thirty-seconds rising into toms down the kit.
  eachPass(out, [&](int64_t base) {
    for (int s : {0, 8, 10, 16, 24}) kick(out, {at(base, s), 0.9, 0.0, 1401u + s}, kBreakKick);
    for (int s : {4, 12, 20}) snare(out, {at(base, s), 0.75, 0.0, 1402u + s}, hzInKey(kA3), 0.12);
    for (int s = 0; s < 26; s += 2)
      hat(out, {at(base, s), s % 4 ? 0.22 : 0.3, -0.2, 1405u + s}, 0.025, 0.9);
    for (int k = 0; k < 4; ++k)
      snare(out, {at(base, 26 + k * 0.5), 0.2 + 0.08 * k, 0.0, 1410u + k}, hzInKey(kA3), 0.07, 0.8);
    for (int s : {28}) snare(out, {at(base, s), 0.8, 0.0, 1420u + s}, hzInKey(kA3), 0.12);
    tom(out, {at(base, 29), 0.9, 0.35, 1430}, hzInKey(kG3), 0.16, 0.35);
    tom(out, {at(base, 30), 0.95, 0.0, 1440}, hzInKey(kD3), 0.18, 0.35);
    tom(out, {at(base, 31), 1.0, -0.35, 1450}, hzInKey(kA2), 0.2, 0.35);
    kick(out, {at(base, 30), 0.6, 0.0, 1460}, kBreakKick);
  });
  Reverb room(0.9, 0.8, 5000, 8);
  room.apply(out, 0.2);
  saturate(out, 1.5);
  highPass(out, 35);
}

void drumTechnoBeat(Stereo& out) {
  Stereo kicks(out.size()), tops(out.size());
  eachPass(out, [&](int64_t base) {
    for (int b = 0; b < 8; ++b) kick(kicks, {at(base, b * 4), 0.7, 0.0, 3}, kHardKick);
    for (int s = 0; s < kSteps; ++s)
      hat(tops, {at(base, s), s % 4 == 2 ? 0.5 : 0.28, 0.1, 1500u + s}, s % 4 == 2 ? 0.05 : 0.018,
          1.1);
    for (int s : {3, 11, 14, 19, 27}) rim(tops, {at(base, s), 0.55, -0.3, 1600u + s}, hzInKey(kG6));
    // The second bar's last beat: a rim roll in sixteenths into the top.
    for (int s : {29, 30, 31})
      rim(tops, {at(base, s), 0.2 + 0.06 * (s - 29), 0.3, 1650u + s}, hzInKey(kG6));
    for (int s : {4, 12, 20, 28}) clap(tops, {at(base, s), 0.75, 0.0, 1700u + s}, 1100, 0.08);
  });
  // The rumble: the kick's reverb, low-passed and ducked under the next kick.
  Reverb rv(1.4, 1.2, 800, 20);
  Stereo rumble = rv.wet(kicks);
  lowPass(rumble, 130, 0.9);
  applyPump(rumble, 0.95, 0.5);
  pingPong(tops, 3 * kStep, 0.25, 0.12, 6000, 800);
  out.mix(kicks, 1.0);
  out.mix(rumble, 0.3);
  out.mix(tops, 1.0);
  saturate(out, 1.6);
}

}  // namespace orv::loopgen
