// All state of the app, one object for its whole life: the thirty channels, the global
// flags, the timers, the one-shot sounds and the platform services. Subsystem code is plain
// functions over it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/assert.h"
#include "engine/loop_channel.h"
#include "platform/platform.h"

namespace orv {

// Values supplied with the build: ad units, store ids and page addresses.
struct Settings {
  std::string interstitialUnitId;
  std::string bannerUnitId;
  std::string playAppId;        // the app's store id
  std::string facebookPage;     // the maker's social-network page
  std::string publisherName;    // the maker's store publisher name
  std::string siblingAppId;     // the sibling app's store id
  std::string storeWebDetails;  // the store's web details page, path "/store/apps/details"
  std::string soundCloudPage;   // SoundCloud's web site, for a screen with no store app
};

// One recorded key-up.
struct KeyEntry {
  int code = 0;
  double delay = 0.0;
};

struct State {
  State(Platform& platform, Settings settings);

  Platform& platform;
  Audio& audio;
  ControlTree& controls;
  Time& time;
  Device& device;
  Links& links;
  Advertising& ads;
  Settings settings;

  std::array<LoopChannel, kChannels> channels;
  // Channels are numbered 1 to kChannels.
  LoopChannel& channel(int n) {
    ORV_ASSERT(n >= 1 && n <= kChannels);
    return channels[static_cast<std::size_t>(n - 1)];
  }
  const LoopChannel& channel(int n) const {
    ORV_ASSERT(n >= 1 && n <= kChannels);
    return channels[static_cast<std::size_t>(n - 1)];
  }
  // Looks up a control by name (the layout's names); throws naming it when missing.
  Control& control(const std::string& name) { return controls.find(name); }

  // Global flags.
  bool restarter = true;
  int mixnum = 4;
  bool adis = false, adis2 = false, adis3 = false;
  std::vector<KeyEntry> items;
  double lastKeystrokeTime = 0.0;
  // Whether a key-up has been recorded since start-up, so lastKeystrokeTime holds a time.
  // Kept apart from the time itself, which may be 0 on a clock that starts at 0, and from
  // the recording, which the reset empties while the time stays.
  bool keystrokeRecorded = false;
  double randomnumber = kNotSet;
  double randomnumber2 = kNotSet;

  // One-shot sounds and their latest voices.
  SoundId ghg = -1;  // bd
  SoundId stp = -1;  // stomp
  VoiceId myne = 0;
  VoiceId fl_SCtt = 0;

  // The song generator's clock.
  double fl_SecondsToCountDown = 10000;
  Timer* fl_CountDownTimerInstance = nullptr;

  // Intro timers; fl_TimerInstanceintro2 exists only where advertising is supported.
  Timer* fl_TimerInstanceintro2 = nullptr;
  Timer* fl_TimerInstanceintro4 = nullptr;
  Timer* fl_TimerInstanceintro3 = nullptr;

  // The share box: true while it is closed.
  bool bool1 = true;

  // REC MIX: the last saved take and failure the screen has shown, and the note saying so
  // with the time it goes.
  std::uint64_t mixrecNews = 0;
  std::string mixrecFile;
  std::string mixrecNote;
  double mixrecNoteUntil = 0.0;
  bool mixrecNoteBad = false;  // the note tells of a failure or a loss

  // The session as the journal is told of it every frame (kept here so that telling it
  // allocates nothing), and the SAVE LAST news the screen has shown.
  SessionState session;
  std::uint64_t sessionNews = 0;
  std::string sessionFile;

  // The hidden text field made at start-up.
  Control* tf = nullptr;

  // Frequently used shared controls, found once at start-up.
  Control* studderControl = nullptr;
  Control* studderHold = nullptr;
  std::array<Control*, 7> num{};  // num2..num8

  // Looks, every millisecond while a pack asked for is being read, whether it is ready (the
  // pack control's), so that it comes in as soon as it is.
  Timer* packPoll = nullptr;
};

}  // namespace orv
