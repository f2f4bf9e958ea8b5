#include "app/pack_control.h"

#include <cmath>
#include <string>

#include "app/layout.h"

namespace orv {

namespace {

// How often a pack being read is looked for.
constexpr double kPollMs = 1;

Packs* packsOf(State& st) {
  Packs* p = st.platform.packs;
  return p != nullptr && p->count() > 1 ? p : nullptr;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

Control& item(State& st, int i) {
  return st.control("packitem" + std::to_string(i));
}

// The pack control's label: the pack playing, or how far the one asked for has come.
void showPack(State& st, Packs& packs) {
  Control& pack = st.control("pack");
  std::string label;
  if (packs.wanted() >= 0) {
    const int percent = static_cast<int>(std::floor(packs.progress() * 100));
    label = "PACK: " + upper(packs.name(packs.wanted())) + " " + std::to_string(percent) + "%";
  } else if (!packs.error().empty()) {
    label = "PACK FAILED";
  } else {
    label = "PACK: " + upper(packs.name(packs.current()));
  }
  if (pack.label != label) pack.label = std::move(label);
  // The item of the pack playing says so.
  for (int i = 1; i <= kPackItems && i <= packs.count(); ++i) {
    const bool playing = i - 1 == packs.current();
    Control& it = item(st, i);
    it.selected = playing;
    std::string text = (playing ? "\xE2\x96\xB6 " : "") + upper(packs.name(i - 1));
    if (it.label != text) it.label = std::move(text);
  }
}

// The pads, their lights and stutter buttons take the names and colours of the pack playing.
void showLoops(State& st, const Packs& packs) {
  for (int n = 1; n <= kChannels; ++n) {
    const Packs::Loop& loop = packs.loop(n);
    const int colour = familyColour(loop.family);
    Control& pad = st.control("happer" + std::to_string(n));
    pad.label = loop.name;
    pad.text = loop.family;
    pad.colour = colour;
    for (const char* part : {"gg", "g", "blinker", "blinkerstop"})
      st.control(part + std::to_string(n)).colour = colour;
  }
}

void showList(State& st, const Packs* packs, bool open) {
  st.control("pack").selected = open;
  for (int i = 1; i <= kPackItems; ++i)
    item(st, i).visible = open && packs != nullptr && i <= packs->count();
}

}  // namespace

void setupPackControl(State& st) {
  Packs* packs = packsOf(st);
  showList(st, packs, false);
  st.control("pack").visible = packs != nullptr;
  if (packs == nullptr) return;
  showPack(st, *packs);
  st.packPoll = &st.time.createTimer("packPoll", kPollMs, 1 << 30);
  st.packPoll->addTickListener("packPoll", [&st] { packFrame(st, Event{}); });
  st.control("pack").addEventListener(EventKind::TouchBegin, "packTouch",
                                      [&st](const Event& e) { packTouch(st, e); });
  for (int i = 1; i <= kPackItems && i <= packs->count(); ++i)
    item(st, i).addEventListener(EventKind::TouchBegin, "packItemTouch" + std::to_string(i),
                                 [&st, i](const Event& e) { packItemTouch(st, i, e); });
  st.controls.stage().addEventListener(EventKind::Frame, "packFrame",
                                       [&st](const Event& e) { packFrame(st, e); });
  // A touch anywhere but on `pack` and its items closes the list (the touch goes on to what
  // it landed on).
  st.controls.stage().addEventListener(
      EventKind::TouchBegin, "packListOutside", [&st](const Event& e) {
        const Control* on = e.target;
        const bool ours =
            on != nullptr && (on->name() == "pack" || on->name().rfind("packitem", 0) == 0);
        if (!ours && st.control("pack").selected) showList(st, packsOf(st), false);
      });
}

void packTouch(State& st, const Event& /*event*/) {
  Packs* packs = packsOf(st);
  showList(st, packs, !st.control("pack").selected);
}

void packItemTouch(State& st, int i, const Event& /*event*/) {
  Packs* packs = packsOf(st);
  if (packs == nullptr || i < 1 || i > packs->count()) return;
  showList(st, packs, false);
  packs->choose(i - 1);
  packFrame(st, Event{});
}

void packFrame(State& st, const Event& /*event*/) {
  Packs* packs = packsOf(st);
  if (packs == nullptr) return;
  if (packs->update()) showLoops(st, *packs);
  showPack(st, *packs);
  // While a pack is being read, it is looked for every millisecond, not only every frame.
  if (packs->wanted() >= 0)
    st.packPoll->start();
  else
    st.packPoll->reset();
}

}  // namespace orv
