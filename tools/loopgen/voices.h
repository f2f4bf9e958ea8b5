// The instruments of the pack. Each call renders one hit or note into a buffer, starting at a
// frame and running until its tail has died out (cut off at the end of the buffer). A voice
// depends only on its arguments, so a note repeated a loop later sounds exactly the same.
#pragma once

#include <cstdint>

#include "tools/loopgen/dsp.h"

namespace orv::loopgen {

// Where and how loud a hit is.
struct Hit {
  int64_t at;
  double gain = 1.0;
  double pan = 0.0;
  uint32_t seed = 1;
};

// ---- drums ----

// A kick whose end pitch is this settles on the pack's kick note (PackStyle::kickHz): every
// kick of a pack lands on one note, so stacked kick loops make one note, not a chord.
constexpr double kPackKick = 0.0;

// A bass drum: a sine swept down from `startHz` to `endHz`, a body an octave above the note
// that gives it punch on small speakers, a beater (a 2-5 kHz tick) for the attack, and
// saturation.
struct KickSpec {
  double startHz = 160, endHz = kPackKick, pitchTau = 0.035;
  double decay = 0.32;  // amplitude time constant, s
  double length = 0.6;  // s, including the fade to silence
  double click = 0.25;  // level of the beater
  double drive = 1.5;   // saturation amount (1 = clean)
  double body = 0.5;    // level of the body (an octave above endHz, 100-200 Hz)
  double bodyDecay = 0.07;
};
void kick(Stereo& out, const Hit& h, const KickSpec& k);

// Hand clap: a few noise bursts then a diffuse tail, band-passed.
void clap(Stereo& out, const Hit& h, double toneHz = 1300, double tail = 0.11);
// Snare: a pitched body (`toneHz` and a fifth above it) and a bright noise rattle.
void snare(Stereo& out, const Hit& h, double toneHz = 190, double decay = 0.14, double snappy = 1);
// The tops (hat, shaker, rim, ride) are played by hand: each hit's level and time move a little
// from the given ones, differently at every place in the loop.
// Metallic hi-hat (square cluster and noise, high-passed); decay in seconds.
void hat(Stereo& out, const Hit& h, double decay, double tone = 1.0);
// Shaker: a short swelled burst of high noise.
void shaker(Stereo& out, const Hit& h, double decay = 0.05);
// Rim shot / wood click.
void rim(Stereo& out, const Hit& h, double toneHz = 1700);
// Tom or conga: a sine with a short pitch drop; `skin` adds a noise slap.
void tom(Stereo& out, const Hit& h, double hz, double decay, double skin = 0.3);
// Ride cymbal; `bell` brings out the bell partials.
void ride(Stereo& out, const Hit& h, double decay = 1.0, double bell = 0.2);
// Crash cymbal.
void crash(Stereo& out, const Hit& h, double decay = 1.4);

// ---- pitched voices ----

// One note: where, how long the gate is held, pitch and loudness.
struct Note {
  int64_t at;
  int64_t len;  // gate length in frames
  double midi;
  double vel = 1.0;
  double pan = 0.0;
  double glideFrom = 0.0;  // MIDI note to slide from at the start; 0 = no slide
};

// A subtractive synth voice: detuned saws, an optional pulse and sub, a filter with its own
// envelope and LFO, saturation.
struct Subtractive {
  int saws = 1;
  double detuneCents = 0;  // total spread of the saws
  double spread = 0;       // stereo spread of the saws, 0..1
  double sawMix = 1.0;
  double pulseMix = 0, pulseWidth = 0.5, pwmDepth = 0, pwmHz = 0;
  double subMix = 0;   // square one octave down
  double sineMix = 0;  // pure sine at the note's pitch
  Adsr amp;
  double cutoff = 2000, envHz = 0, envDecay = 0.1, q = 0.7, keyTrack = 0;
  double lfoFrames = 0;  // filter LFO period in frames (tempo-synced); starts closed
  double lfoDepthHz = 0;
  double drive = 1.0;
  double vibratoCents = 0, vibratoHz = 5.5, vibratoDelay = 0.25;
  double glide = 0.05;  // s, for notes with glideFrom
  uint32_t seed = 1;
};
void subtractive(Stereo& out, const Note& n, const Subtractive& s);

// A monophonic acid bass note through the saturating ladder filter.
struct Acid {
  double cutoff = 320, envHz = 2400, envDecay = 0.16, resonance = 0.82;
  double accentBoost = 1.6, drive = 2.5;
};
void acid(Stereo& out, const Note& n, const Acid& a, bool accent);

// Piano-like tone: stretched inharmonic partials with their own decays, two slightly detuned
// strings, a hammer thump and a damper on release.
void piano(Stereo& out, const Note& n);
// Electric-piano tone: two-operator FM with a decaying index and a tine partial.
void epiano(Stereo& out, const Note& n);
// Bell / glassy pluck: inharmonic FM.
void bell(Stereo& out, const Note& n, double ratio = 3.5, double index = 2.5, double decay = 0.6);

// A sung vowel: a glottal-like source through five formant band-passes. Vowels are indices
// into a table (0 a, 1 e, 2 i, 3 o, 4 u); the voice morphs from `vowelFrom` to `vowelTo` over
// the note. `male` picks the lower formant set.
struct Vowel {
  int from = 0, to = 0;
  double morph = 0.5;  // fraction of the note over which it morphs
  bool male = false;
  double breath = 0.04;  // aspiration noise level
  double vibratoCents = 18;
  double scoopCents = -120;  // start this far off pitch and slide in
  Adsr amp{0.01, 0.2, 0.8, 0.06};
  uint32_t seed = 1;
};
void sing(Stereo& out, const Note& n, const Vowel& v);

}  // namespace orv::loopgen
