// The session kept as it is played: the app hands over its state every frame; the platform
// journals it with the sound, offers the state of the session before this one back, and
// saves the last minutes as heard.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unavailable.h"

namespace orv {

inline constexpr int kSessionChannels = 30;

// One loop channel as a restore brings it back.
struct SessionChannel {
  bool on = false;     // playing (hup false)
  bool knobs = false;  // driven by its knobs (starter): brought in by a pad or a generator
  double volumeY = 0.0;
  double balanceX = 0.0;
  bool operator==(const SessionChannel& o) const {
    return on == o.on && knobs == o.knobs && volumeY == o.volumeY && balanceX == o.balanceX;
  }
};

// One recorded key-up of the key recorder.
struct SessionKey {
  int code = 0;
  double delay = 0.0;
  bool operator==(const SessionKey& o) const { return code == o.code && delay == o.delay; }
};

struct SessionState {
  std::array<SessionChannel, kSessionChannels> channels{};
  int mixSize = 4;
  std::vector<SessionKey> keys;
  std::string pack;  // the name of the pack playing; empty where there is one pack
  bool operator==(const SessionState& o) const {
    return channels == o.channels && mixSize == o.mixSize && keys == o.keys && pack == o.pack;
  }
  // Whether a restore of it brings anything back.
  bool playing() const {
    for (const SessionChannel& c : channels)
      if (c.on || c.knobs) return true;
    return !keys.empty();
  }
};

class SessionHistory {
 public:
  struct Status {
    bool saving = false;     // a SAVE LAST file is being rendered
    std::uint64_t news = 0;  // counts changes of lastFile() and error()
  };
  virtual ~SessionHistory() = default;
  // Whether sessions are kept here at all (SAVE 2:00 is offered only where they are).
  virtual bool keeps() const { return true; }
  // Every frame: the app's state as of now. Cheap when nothing changed; never waits on a disk.
  virtual void note(const SessionState& state) = 0;
  // The last state of the session played before this one, when the state folder holds one.
  virtual const SessionState* earlier() const = 0;
  // Saves the last two minutes (or all, if shorter) as heard up to the sample of the current
  // handler's commands, rendered on a thread of its own. False, with error(), when it cannot.
  virtual bool keepLast() = 0;
  // Cheap enough for every frame.
  virtual Status status() = 0;
  // The last file saved, and the last failure (of a save, or of the journal itself), as of the
  // last status().
  virtual const std::string& lastFile() const = 0;
  virtual const std::string& error() const = 0;
};

// Where nothing is kept: no earlier session, and every save refused.
class NoSessionHistory final : public Unavailable<SessionHistory> {
 public:
  bool keeps() const override { return false; }
  void note(const SessionState&) override {}
  const SessionState* earlier() const override { return nullptr; }
  bool keepLast() override { return refuse("sessions are not kept here"); }
};

}  // namespace orv
