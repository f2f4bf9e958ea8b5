#include "platform/web/page_pack.h"

#include <emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

// Frames of the sound the page's audio holds under `name`, -1 where it holds none (or the page
// has no OrvAudio).
// clang-format off
EM_JS(double, orv_page_sound_frames, (const char* name), {
  return typeof OrvAudio !== 'undefined' ? OrvAudio.soundFrames(UTF8ToString(name)) : -1;
});
// clang-format on

namespace orv::web {

bool takePageSounds(audio::SoundBank& bank, std::string* error) {
  struct Entry {
    std::string name;
    bool oneShot;
  };
  std::vector<Entry> pack;
  for (int n = 1; n <= kLoopCount; ++n) pack.push_back({"b" + std::to_string(n), false});
  for (const char* name : {"bd", "stomp", "voicetag"}) pack.push_back({name, true});

  int held = 0;
  for (const Entry& e : pack) held += orv_page_sound_frames(e.name.c_str()) >= 0 ? 1 : 0;
  if (held == 0) return false;
  audio::SoundBank sounds;
  for (const Entry& e : pack) {
    const double frames = orv_page_sound_frames(e.name.c_str());
    const std::string where = "the page's sound " + e.name + ": ";
    std::string fault;
    if (frames < 0)
      fault = "missing";
    else if (!e.oneShot && frames != static_cast<double>(audio::kPackLoopFrames))
      fault = "loop is " + std::to_string(static_cast<long long>(frames)) +
              " frames long; every loop must be exactly " + std::to_string(audio::kPackLoopFrames) +
              " frames";
    else if (e.oneShot && (frames <= 0 || frames > double(audio::kMaxOneShotSeconds) * kSampleRate))
      fault =
          "a one-shot must hold audio, at most " + std::to_string(audio::kMaxOneShotSeconds) + " s";
    if (!fault.empty()) {
      if (error) *error = where + fault;
      return false;
    }
    sounds.add(e.name, std::vector<std::int16_t>{}, e.oneShot);
  }
  bank = std::move(sounds);
  return true;
}

}  // namespace orv::web
