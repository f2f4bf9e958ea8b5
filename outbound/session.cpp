#include "outbound/session.h"

#include "engine/bank.h"
#include "engine/knobs.h"
#include "outbound/mix_recording.h"
#include "platform/packs.h"

namespace orv {

namespace {

void showOffer(State& st, bool shown) {
  st.control("restore").visible = shown;
  st.control("restorex").visible = shown;
}

void note(State& st, const std::string& text, double nowMs) {
  st.mixrecNote = text;
  st.mixrecNoteUntil = nowMs + kMixrecNoteMs;
}

// The file's name alone: the note line is short.
std::string fileName(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

void offerRestore(State& st) {
  // Where nothing is kept there is nothing to save from.
  st.control("keeplast").visible = st.platform.session.keeps();
  const SessionState* earlier = st.platform.session.earlier();
  showOffer(st, earlier != nullptr && earlier->playing());
  st.sessionNews = st.platform.session.status().news;
}

void restoreClick(State& st, const Event& e) {
  const SessionState* earlier = st.platform.session.earlier();
  showOffer(st, false);
  if (earlier == nullptr) return;
  const SessionState saved = *earlier;
  st.studderControl->visible = true;
  for (int n = 1; n <= kChannels; ++n) {
    LoopChannel& ch = st.channel(n);
    const SessionChannel& c = saved.channels[static_cast<std::size_t>(n - 1)];
    // The knobs first, so a channel they drive sounds at them from its first sample.
    ch.volume_mc->y = c.volumeY;
    ch.balance_mc->x = c.balanceX;
    if (c.knobs) {
      switchChannelOn(st, n);
      ch.hup = !c.on;  // a key muted it for a frame: the knobs bring it back, as before
    } else if (c.on) {
      // On by a key: volume 1, centre, lights and knobs out of it.
      ch.myVolume = 1;
      ch.myTransform = SoundSetting{1.0, 0.0};
      applyChannelSetting(st, ch);
      ch.hup = false;
    } else if (!ch.hup) {
      switchChannelOff(st, n);
    }
  }
  // The pack it ended on, if it is here and not playing: it comes in with these commands when
  // it is in memory, else once it has been read, every loop going on at its place.
  if (Packs* packs = st.platform.packs; packs != nullptr && !saved.pack.empty())
    for (int i = 0; i < packs->count(); ++i)
      if (packs->name(i) == saved.pack && i != packs->current()) packs->choose(i);
  // The loops have run since launch: what comes in joins them where they are, and the next
  // pad does not restart them.
  st.restarter = false;
  if (saved.mixSize >= 2 && saved.mixSize <= 8) {
    st.mixnum = saved.mixSize;
    st.controls.select(*st.num[static_cast<std::size_t>(saved.mixSize - 2)]);
  }
  if (!saved.keys.empty()) {
    st.items.clear();
    for (const SessionKey& k : saved.keys) st.items.push_back(KeyEntry{k.code, k.delay});
    st.control("playarray").visible = true;
    st.control("rec").alpha = 1;
    st.keystrokeRecorded = true;
    st.lastKeystrokeTime = e.timeMs;
  }
  sessionFrame(st, e.timeMs);
}

void restoreDismiss(State& st, const Event& /*e*/) {
  showOffer(st, false);
}

void keeplastClick(State& st, const Event& e) {
  SessionHistory& h = st.platform.session;
  if (!h.keepLast()) {
    st.sessionNews = h.status().news;
    note(st, "CAN'T SAVE: " + h.error(), e.timeMs);
    return;
  }
  note(st, "SAVING THE LAST 2:00", e.timeMs);
}

void sessionFrame(State& st, double nowMs) {
  SessionState& s = st.session;
  for (int n = 1; n <= kChannels; ++n) {
    const LoopChannel& ch = st.channel(n);
    SessionChannel& c = s.channels[static_cast<std::size_t>(n - 1)];
    c.on = !ch.hup;
    c.knobs = ch.starter;
    c.volumeY = ch.volume_mc->y;
    c.balanceX = ch.balance_mc->x;
  }
  s.mixSize = st.mixnum;
  // Compared before copying: an unchanged recording costs no allocation.
  bool same = s.keys.size() == st.items.size();
  for (std::size_t i = 0; same && i < s.keys.size(); ++i)
    same = s.keys[i].code == st.items[i].code && s.keys[i].delay == st.items[i].delay;
  if (!same) {
    s.keys.resize(st.items.size());
    for (std::size_t i = 0; i < st.items.size(); ++i)
      s.keys[i] = SessionKey{st.items[i].code, st.items[i].delay};
  }
  const Packs* packs = st.platform.packs;
  const std::string& pack = packs != nullptr ? packs->name(packs->current()) : s.pack;
  if (s.pack != pack) s.pack = pack;
  SessionHistory& h = st.platform.session;
  h.note(s);

  Control& offer = st.control("restore");
  if (offer.visible && s.playing()) showOffer(st, false);

  const SessionHistory::Status status = h.status();
  st.control("keeplast").selected = status.saving;
  if (status.news != st.sessionNews) {
    st.sessionNews = status.news;
    if (!h.lastFile().empty() && h.lastFile() != st.sessionFile) {
      st.sessionFile = h.lastFile();
      note(st, "SAVED " + fileName(h.lastFile()), nowMs);
    } else if (!h.error().empty()) {
      note(st, "CAN'T KEEP: " + h.error(), nowMs);
    }
  }
}

}  // namespace orv
