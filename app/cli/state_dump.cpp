#include "app/cli/state_dump.h"

#include <unordered_map>

#include "app/cli/json.h"
#include "base/output_file.h"

namespace orv::cli {

namespace {

void flags(JsonWriter& j, const State& st) {
  j.key("flags").beginObject();
  j.key("restarter").value(st.restarter);
  j.key("mixnum").value(st.mixnum);
  j.key("adis").value(st.adis);
  j.key("adis2").value(st.adis2);
  j.key("adis3").value(st.adis3);
  j.key("lastKeystrokeTime").value(st.lastKeystrokeTime);
  j.key("randomnumber").value(st.randomnumber);
  j.key("randomnumber2").value(st.randomnumber2);
  j.endObject();
}

void channels(JsonWriter& j, const State& st, const testing::AppliedSettings& applied) {
  j.key("channels").beginArray();
  for (int n = 1; n <= kChannels; ++n) {
    const LoopChannel& ch = st.channel(n);
    const SoundSetting s = applied.applied(ch.fl_SC);
    j.beginObject();
    j.key("n").value(n);
    j.key("hup").value(ch.hup);
    j.key("starter").value(ch.starter);
    j.key("volume").value(s.volume);
    j.key("pan").value(s.pan);
    j.key("voice").value(static_cast<unsigned long long>(ch.fl_SC));
    j.key("myVolume").value(ch.myVolume);
    j.key("newvolume").value(ch.newvolume);
    j.key("newbalance").value(ch.newbalance);
    j.endObject();
  }
  j.endArray();
}

void controls(JsonWriter& j, const ControlTree& tree) {
  j.key("controls").beginObject();
  for (const Control* c : tree.all()) {
    if (c->kind() == ControlKind::Stage) continue;
    j.key(c->name()).beginObject();
    j.key("visible").value(c->visible);
    j.key("alpha").value(c->alpha);
    j.key("x").value(c->x);
    j.key("y").value(c->y);
    j.key("width").value(c->width);
    j.key("height").value(c->height);
    if (c->kind() == ControlKind::Radio) j.key("selected").value(c->selected);
    if (c->kind() == ControlKind::TextField) j.key("text").value(c->text);
    j.endObject();
  }
  j.endObject();
}

// Timers by name; a name made again (the 500 ms intro timer) shows its latest timer.
void timers(JsonWriter& j, const EventLoop& loop) {
  const auto& all = loop.timers();
  std::unordered_map<std::string, std::size_t> latest;
  for (std::size_t i = 0; i < all.size(); ++i) latest[all[i]->name()] = i;
  j.key("timers").beginObject();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Timer& t = *all[i];
    if (latest[t.name()] != i) continue;
    j.key(t.name()).beginObject();
    j.key("running").value(t.running());
    j.key("count").value(t.currentCount());
    j.key("delay").value(t.delay());
    j.key("repeatCount").value(t.repeatCount());
    j.endObject();
  }
  j.endObject();
}

void recording(JsonWriter& j, const State& st) {
  j.key("recording").beginArray();
  for (const KeyEntry& e : st.items) {
    j.beginObject();
    j.key("code").value(e.code);
    j.key("delay").value(e.delay);
    j.endObject();
  }
  j.endArray();
}

void links(JsonWriter& j, const sim::SimLinks& links) {
  j.key("links").beginArray();
  for (const sim::OpenedLink& l : links.opened) {
    j.beginObject();
    j.key("uri").value(l.uri);
    j.key("target").value(l.target);
    j.endObject();
  }
  j.endArray();
}

void ads(JsonWriter& j, const sim::SimAds& ads) {
  j.key("ads").beginObject();
  j.key("supported").value(ads.isSupported());
  j.key("interstitialShows").value(ads.interstitialShows);
  j.key("bannerPutUps").value(ads.bannerPutUps);
  j.key("bannerUp").value(ads.bannerUp);
  j.key("bannerVisible").value(ads.bannerVisible);
  j.endObject();
}

}  // namespace

std::string stateJson(testing::SimApp& app) {
  sim::SimPlatform& sim = app.sim();
  State& st = app.state();
  JsonWriter j;
  j.beginObject();
  j.key("time_ms").value(sim.now());
  j.key("frames").value(static_cast<unsigned long long>(sim.framesDelivered()));
  flags(j, st);
  j.key("pack").value(st.platform.packs != nullptr
                          ? st.platform.packs->name(st.platform.packs->current())
                          : std::string());
  channels(j, st, app.applied());
  controls(j, sim.controls());
  timers(j, sim.loop());
  recording(j, st);
  links(j, sim.links());
  ads(j, sim.ads());
  j.key("device").beginObject();
  j.key("awake").value(sim.device().awake);
  j.key("softKeyboardUp").value(sim.screen().softKeyboardUp);
  j.endObject();
  j.key("exit_code");
  if (sim.device().exitCode)
    j.value(*sim.device().exitCode);
  else
    j.null();
  j.endObject();
  return j.str() + "\n";
}

bool writeStateJson(testing::SimApp& app, const std::string& path, std::string* error) {
  OutputFile out;
  const std::string text = stateJson(app);
  return out.open(path, error) && out.write(text.data(), text.size(), error) && out.commit(error);
}

}  // namespace orv::cli
