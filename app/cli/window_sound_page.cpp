// The page's window host: the engine renders in the page's audio worklet and the event-side
// Audio's batches go there as they are published, a fixed latency after their event time on
// the context's clock; REC MIX's takes are encoded as their blocks come back from the worklet
// and each finished file goes to the page; another pack is downloaded and decoded by the page
// while the app plays on. The session is journalled on the page's thread (no threads here) into
// the state folder in memory, every byte also handed to the page's storage, and SAVE LAST is
// rendered from it a slice each frame.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/window_sound.h"
#include "app/pack_switcher.h"
#include "audio/mix_recorder.h"
#include "base/printable.h"
#include "journal/keeper.h"
#include "outbound/recordings.h"
#include "platform/web/browser_loop.h"
#include "platform/web/page_pack.h"
#include "platform/web/web_audio.h"
#include "platform/web/web_recording.h"
#include "platform/web/web_session.h"

namespace orv::cli {

namespace {

// The mix recorder of a page: takes encoded as their blocks arrive from the worklet, each
// finished file handed to the page (the share sheet or the downloads); the screen names it.
audio::MixRecorder::Options pageRecorderOptions(const Options& o) {
  audio::MixRecorder::Options r;
  r.dir = web::kRecordingsDir;
  r.fileName = recordingFileNameNow;
  r.report = [verbose = o.verbose](const std::string& message, bool error) {
    if (error || verbose) std::fprintf(stderr, "orvane: %s\n", printableMessage(message).c_str());
  };
  r.saved = [](const std::string& path) { web::offerRecording(path); };
  r.place = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
  return r;
}

// The session keeper of a page: no threads; the journal goes into the state folder in memory
// and, as it is written, into the page's storage; SAVE LAST renders from it with the first
// pack as the page decoded it, and the file goes to the page like a take.
journal::SessionKeeper::Options pageKeeperOptions(const Options& o, const std::string& packDir) {
  journal::SessionKeeper::Options k;
  k.stateDir = web::kStateDir;
  k.recordingsDir = web::kRecordingsDir;
  k.packDir = packDir;
  k.runner = "page";
  k.threads = false;
  k.bankKept = false;  // the pack control frees a pack's names once another has come in
  k.report = [verbose = o.verbose](const std::string& message, bool error) {
    if (error || verbose) std::fprintf(stderr, "orvane: %s\n", printableMessage(message).c_str());
  };
  k.readPack = [](audio::SoundBank& bank, std::string* error) {
    return web::readPageSounds(bank, error);
  };
  k.saved = [](const std::string& path) { web::offerRecording(path); };
  return k;
}

// What the state probe tells of the session: the app's state as the journal last noted it,
// whether that is written, and the last SAVE LAST's time.
std::string sessionJson(const journal::SessionKeeper& keeper) {
  const SessionState& st = keeper.noted();
  std::string s = "{\"journal\":\"" + keeper.journalPath() + "\",\"channels\":[";
  char item[160];
  for (std::size_t i = 0; i < st.channels.size(); ++i) {
    const SessionChannel& c = st.channels[i];
    std::snprintf(item, sizeof item,
                  "%s{\"on\":%s,\"knobs\":%s,\"volumeY\":%.17g,\"balanceX\":%.17g}",
                  i == 0 ? "" : ",", c.on ? "true" : "false", c.knobs ? "true" : "false", c.volumeY,
                  c.balanceX);
    s += item;
  }
  s += "],\"mixSize\":" + std::to_string(st.mixSize) + ",\"keys\":[";
  for (std::size_t i = 0; i < st.keys.size(); ++i) {
    std::snprintf(item, sizeof item, "%s[%d,%.17g]", i == 0 ? "" : ",", st.keys[i].code,
                  st.keys[i].delay);
    s += item;
  }
  std::snprintf(item, sizeof item, "],\"kept\":%s,\"earlier\":%s,\"saveSeconds\":%.6f}",
                keeper.stateKept() ? "true" : "false",
                keeper.earlier() != nullptr ? "true" : "false", keeper.lastSaveSeconds());
  return s + item;
}

// The page's loader as the source of the packs asked for.
class PagePacks final : public PackSwitcher::Source {
 public:
  void begin(const PackEntry& pack) override {
    name_ = pack.name;
    web::fetchPagePack(pack.name, pack.folder);
  }
  double poll(audio::SoundBank& bank, std::string* error) override {
    return web::pollPagePack(name_, bank, error);
  }

 private:
  std::string name_;
};

// The names and kinds of a bank's sounds, without their samples.
std::unique_ptr<audio::SoundBank> namesOf(const audio::SoundBank& bank) {
  auto names = std::make_unique<audio::SoundBank>();
  for (int id = 0; id < bank.size(); ++id)
    names->add(bank.sound(id).name, std::vector<std::int16_t>{}, bank.sound(id).oneShot);
  return names;
}

struct PageParts {
  PageParts(const Options& o, const std::vector<PackEntry>& packs, int pack,
            audio::SoundBank&& bank, const LoopManifest& manifest,
            const web::WebAudioOutput::Clock& clock)
      : packSwitcher(packs, pack, namesOf(bank), manifest, PackSwitcher::Reading::FromSource),
        output(std::move(bank), clock),
        audio(output),
        recorder(relay, audio, pageRecorderOptions(o)) {}

  // The packs the pack control switches between: the page downloads and decodes one asked for
  // (the app plays on meanwhile); only their names and kinds are held here, the samples go to
  // the worklet.
  PagePacks pagePacks;
  PackSwitcher packSwitcher;
  web::WebAudioOutput output;
  audio::AudioCommandQueue audio;
  // REC MIX: the worklet's engine cuts the take from its output; its blocks come back through
  // the relay, are encoded as they arrive and the finished file goes to the page.
  web::TakeRelay relay;
  audio::MixRecorder recorder;
  std::optional<journal::SessionKeeper> keeper;
};

class PageSound final : public WindowSound {
 public:
  explicit PageSound(const Options& o) : o_(o) {}

  // A page that decoded the pack holds its sounds already; otherwise the files are read.
  bool prepare(const std::string& packDir, audio::SoundBank& bank, std::string* error) override {
    return web::takePageSounds(bank, error) ||
           (error->empty() && loadPackSounds(packDir, bank, error));
  }

  void start(sdl::SdlBackend& backend, const std::vector<PackEntry>& packs, int pack,
             audio::SoundBank&& bank, const LoopManifest& manifest) override {
    p_.emplace(o_, packs, pack, std::move(bank), manifest,
               [&backend] { return backend.clockMs(); });
    PageParts& p = *p_;
    p.packSwitcher.setSource(&p.pagePacks);
    p.packSwitcher.setReport(
        [](const std::string& message) { std::fprintf(stderr, "orvane: %s\n", message.c_str()); });
    p.packSwitcher.attach(p.audio);
    // The session's journal, on this thread: every batch the queue publishes, written out at
    // least every half second (a hidden page has no frames: an interval of its own does it).
    journal::SessionKeeper::Options keeping =
        pageKeeperOptions(o_, packs[std::size_t(pack)].folder);
    keeping.packFolder = [&packs, &p] {
      return packs[static_cast<std::size_t>(p.packSwitcher.current())].folder;
    };
    keeping.wrote = [&p](const std::uint8_t* bytes, std::size_t size) {
      if (p.keeper) web::keepJournalBytes(p.keeper->journalPath(), bytes, size);
    };
    journal::SessionKeeper& keeper = p.keeper.emplace(p.output.bank(), keeping);
    keeper.start();
    keeper.status();
    p.audio.setPublishObserver(
        [&keeper](std::int64_t frame, const audio::Command* commands, std::size_t count) {
          keeper.onPublish(frame, commands, count);
        });
    web::startKeeping(
        250, [](void* k) { static_cast<journal::SessionKeeper*>(k)->pump(); }, &keeper);
    web::setSessionProbe([&keeper] { return sessionJson(keeper); });
    // A take still running when the app ends is finished before the sound closes, and the
    // journal closed.
    p.output.setBeforeClose([&p] {
      p.recorder.finish();
      p.recorder.status();
      web::stopKeeping();
      p.keeper->finish();
      p.keeper->status();
    });
    p.output.open();
  }

  AudioOutput& output() override { return p_->output; }
  audio::AudioCommandQueue& audio() override { return p_->audio; }
  MixRecording& recorder() override { return p_->recorder; }
  SessionHistory& sessions() override {
    if (p_ && p_->keeper) return *p_->keeper;
    return none_;
  }
  Packs* packs() override { return &p_->packSwitcher; }

  bool run(sdl::SdlBackend& backend, const WindowedProbe& probe, double startMs) override {
    (void)probe;
    (void)startMs;
    web::runInBrowser(backend, p_->output);  // the page's events and frames run it from here on
  }

  void close() override {
    if (!p_) return;
    p_->output.close();
    p_->recorder.finish();
    p_->recorder.status();  // reports where the last take went
    web::stopKeeping();
    if (p_->keeper) {
      p_->keeper->finish();
      p_->keeper->status();
    }
  }

 private:
  const Options& o_;
  NoSessionHistory none_;  // before start()
  std::optional<PageParts> p_;
};

}  // namespace

std::unique_ptr<WindowSound> makeWindowSound(const Options& options) {
  return std::make_unique<PageSound>(options);
}

}  // namespace orv::cli
