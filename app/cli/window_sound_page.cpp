// The page's window host: the engine renders in the page's audio worklet and the event-side
// Audio's batches go there as they are published, a fixed latency after their event time on
// the context's clock; REC MIX's takes are encoded as their blocks come back from the worklet
// and each finished file goes to the page; another pack is downloaded and decoded by the page
// while the app plays on. A page keeps no sessions.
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
#include "outbound/recordings.h"
#include "platform/web/browser_loop.h"
#include "platform/web/page_pack.h"
#include "platform/web/web_audio.h"
#include "platform/web/web_recording.h"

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
    // A take still running when the app ends is finished before the sound closes.
    p.output.setBeforeClose([&p] {
      p.recorder.finish();
      p.recorder.status();
    });
    p.output.open();
  }

  AudioOutput& output() override { return p_->output; }
  audio::AudioCommandQueue& audio() override { return p_->audio; }
  MixRecording& recorder() override { return p_->recorder; }
  SessionHistory& sessions() override { return sessions_; }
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
  }

 private:
  const Options& o_;
  NoSessionHistory sessions_;
  std::optional<PageParts> p_;
};

}  // namespace

std::unique_ptr<WindowSound> makeWindowSound(const Options& options) {
  return std::make_unique<PageSound>(options);
}

}  // namespace orv::cli
