#include "outbound/mix_recording.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orv {

namespace {

// A path under the home folder written from "~".
std::string shortPath(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return path;
  const std::string h = home;
  if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
    return "~" + path.substr(h.size());
  return path;
}

void showNote(State& st, const std::string& note, double nowMs, bool bad) {
  st.mixrecNote = note;
  st.mixrecNoteUntil = nowMs + kMixrecNoteMs;
  st.mixrecNoteBad = bad;
}

}  // namespace

std::string mixrecLabel(bool recording, double seconds) {
  if (!recording) return "REC MIX";
  const auto whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
  char text[32];
  std::snprintf(text, sizeof text, "REC MIX %lld:%02lld", whole / 60, whole % 60);
  return text;
}

void mixrecClick(State& st, const Event& e) {
  MixRecording& r = st.platform.recording;
  if (r.status().recording) {
    r.stop();
  } else if (!r.start()) {
    // Refused (no folder, a folder that can't be written): the note says why, every time.
    st.mixrecNews = r.status().news;
    showNote(st, "CAN'T RECORD: " + r.error(), e.timeMs, true);
  }
  mixrecFrame(st, e.timeMs);
}

void mixrecFrame(State& st, double nowMs) {
  MixRecording& r = st.platform.recording;
  const MixRecording::Status s = r.status();
  Control& button = st.control("mixrec");
  const std::string label = mixrecLabel(s.recording, s.seconds);  // short: no allocation
  if (button.label != label) button.label = label;
  button.selected = s.recording;
  // A take just saved, or a start or a take just failed, is news for the note.
  if (s.news != st.mixrecNews) {
    st.mixrecNews = s.news;
    if (r.lastFile() != st.mixrecFile) {
      // A take saved, or what of it was kept after a fault: with what went wrong, if anything
      // (frames lost to a slow disk, a write that failed part way).
      st.mixrecFile = r.lastFile();
      const bool bad = !r.error().empty();
      showNote(st, "SAVED " + shortPath(r.lastPlace()) + (bad ? ": " + r.error() : ""), nowMs, bad);
    } else if (!r.error().empty()) {
      showNote(st, "CAN'T RECORD: " + r.error(), nowMs, true);
    }
  }
  Control& note = st.control("mixrecnote");
  const bool shown = !st.mixrecNote.empty() && nowMs < st.mixrecNoteUntil;
  if (note.visible != shown) note.visible = shown;
  if (shown && note.label != st.mixrecNote) note.label = st.mixrecNote;
  note.selected = st.mixrecNoteBad;
}

}  // namespace orv
