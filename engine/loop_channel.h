// One of the thirty loop channels: its loop sound and voice, its on/off flags, its setting,
// its timers and the controls of its strip.
#pragma once

#include <limits>

#include "base/constants.h"
#include "platform/audio.h"
#include "platform/controls.h"
#include "platform/time.h"

namespace orv {

inline constexpr int kChannels = kLoopCount;  // one channel a loop
inline constexpr double kNotSet = std::numeric_limits<double>::quiet_NaN();

struct LoopChannel {
  int n = 0;  // 1..30

  SoundId s = -1;            // the channel's loop, made from asset class b<N>
  VoiceId fl_SC = 0;         // the current voice, replaced by every resync
  double myVolume = 0.0;     // the on/off level from which a new setting is made
  SoundSetting myTransform;  // the current setting, applied to fl_SC
  bool hup = false;          // true while the channel is switched off
  bool starter = false;      // true while the strip's knobs drive the voice
  double newvolume = kNotSet;
  double newbalance = kNotSet;
  Rect myvolumebounds;
  Rect mybalancebounds;
  Timer* blinktime = nullptr;                  // the stutter clock
  double fl_SecondsToCountDown = 1;            // repeat count of the hold timer
  Timer* fl_CountDownTimerInstance = nullptr;  // the song generator's hold

  // Controls of the channel.
  Control* happer = nullptr;
  Control* g = nullptr;
  Control* gg = nullptr;
  Control* capper = nullptr;
  Control* dapper = nullptr;
  Control* volume_mc = nullptr;
  Control* volumegroove_mc = nullptr;
  Control* balance_mc = nullptr;
  Control* balancegroove_mc = nullptr;
  Control* blinker = nullptr;
  Control* blinkerstop = nullptr;

  int row() const { return n <= 15 ? 1 : 2; }
};

// Screen names of the per-channel controls; channel 1 drops the digit in the slider names.
std::string channelControlName(const char* base, int n);

}  // namespace orv
