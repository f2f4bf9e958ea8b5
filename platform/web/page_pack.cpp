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
EM_JS(double, orv_page_staged_frames, (const char* name), {
  return typeof OrvAudio !== 'undefined' ? OrvAudio.stagedFrames(UTF8ToString(name)) : -1;
});

// The page's loader (web/loader.js's `orvane`) gets a pack ready: downloads what is not kept,
// decodes it, writes its other files under `folder` and stages its sounds.
EM_JS(void, orv_page_fetch_pack, (const char* name, const char* folder), {
  if (typeof orvane === 'undefined' || !orvane.fetchPack) return;
  orvane.fetchPack(UTF8ToString(name), UTF8ToString(folder));
});

// How far: 0..1, 1 once staged; -1 when it failed, with the reason in orv_page_pack_error.
EM_JS(double, orv_page_pack_progress, (const char* name), {
  if (typeof orvane === 'undefined' || !orvane.packProgress) return -1;
  return orvane.packProgress(UTF8ToString(name));
});

EM_JS(void, orv_page_pack_error, (const char* name, char* text, int size), {
  var why = typeof orvane !== 'undefined' && orvane.packError
      ? orvane.packError(UTF8ToString(name)) : 'the page cannot fetch packs';
  stringToUTF8(why || 'failed', text, size);
});
// Frames of the page's decoded sound `name` of the first pack (web/loader.js keeps it for the
// next start), -1 where it holds none.
EM_JS(double, orv_page_decoded_frames, (const char* name), {
  var pcm = typeof orvane !== 'undefined' && orvane.pcm ? orvane.pcm(UTF8ToString(name)) : null;
  return pcm ? pcm.length / 2 : -1;
});
// Copies those samples (interleaved 16-bit stereo, `frames` frames) to `to`; 0 where the page
// holds no such sound.
EM_JS(int, orv_page_sound_copy, (const char* name, std::int16_t* to, double frames), {
  var pcm = typeof orvane !== 'undefined' && orvane.pcm ? orvane.pcm(UTF8ToString(name)) : null;
  if (!pcm || pcm.length !== frames * 2) return 0;
  HEAP16.set(pcm, to >> 1);
  return 1;
});
// clang-format on

namespace orv::web {

namespace {

// Fills `bank` with the pack's sounds by name and kind, no samples, when `framesOf` gives a
// fitting length for each (see takePageSounds).
bool namesOnly(audio::SoundBank& bank, double (*framesOf)(const char*), std::string* error) {
  struct Entry {
    std::string name;
    bool oneShot;
  };
  std::vector<Entry> pack;
  for (int n = 1; n <= kLoopCount; ++n) pack.push_back({"b" + std::to_string(n), false});
  for (const char* name : {"bd", "stomp", "voicetag"}) pack.push_back({name, true});

  audio::SoundBank sounds;
  for (const Entry& e : pack) {
    const double frames = framesOf(e.name.c_str());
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

}  // namespace

bool takePageSounds(audio::SoundBank& bank, std::string* error) {
  for (int n = 1; n <= kLoopCount; ++n)
    if (orv_page_sound_frames(("b" + std::to_string(n)).c_str()) >= 0)
      return namesOnly(bank, orv_page_sound_frames, error);
  for (const char* name : {"bd", "stomp", "voicetag"})
    if (orv_page_sound_frames(name) >= 0) return namesOnly(bank, orv_page_sound_frames, error);
  return false;
}

void fetchPagePack(const std::string& name, const std::string& folder) {
  orv_page_fetch_pack(name.c_str(), folder.c_str());
}

double pollPagePack(const std::string& name, audio::SoundBank& bank, std::string* error) {
  const double got = orv_page_pack_progress(name.c_str());
  if (got < 0) {
    char text[512] = {};
    orv_page_pack_error(name.c_str(), text, static_cast<int>(sizeof text));
    if (error) *error = text;
    return -1;
  }
  if (got < 1) return got;
  return namesOnly(bank, orv_page_staged_frames, error) ? 1 : -1;
}

bool readPageSounds(audio::SoundBank& bank, std::string* error) {
  std::vector<std::pair<std::string, bool>> pack;
  for (int n = 1; n <= kLoopCount; ++n) pack.emplace_back("b" + std::to_string(n), false);
  for (const char* name : {"bd", "stomp", "voicetag"}) pack.emplace_back(name, true);
  audio::SoundBank sounds;
  for (const auto& [name, oneShot] : pack) {
    const double frames = orv_page_decoded_frames(name.c_str());
    std::vector<std::int16_t> pcm(frames > 0 ? static_cast<std::size_t>(frames) * 2 : 0);
    if (frames <= 0 || orv_page_sound_copy(name.c_str(), pcm.data(), frames) == 0) {
      if (error) *error = "the page's sound " + name + ": no longer held";
      return false;
    }
    sounds.add(name, std::move(pcm), oneShot);
  }
  bank = std::move(sounds);
  return true;
}

}  // namespace orv::web
