#include "testing/sim_app.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/pack.h"
#include "outbound/recordings.h"
#include "testing/synthetic_pack.h"

namespace orv::testing {

namespace {

audio::SoundBank loadBank(const SimAppOptions& o) {
  audio::SoundBank bank;
  if (o.sharedBank != nullptr) return bank;
  if (o.syntheticPack) {
    addSyntheticPack(bank);
    return bank;
  }
  // A pack a test names must be good: one that is not is the test's own error. (The runners
  // load outside packs themselves, as results, and share them.)
  std::string error;
  if (!loadPackSounds(o.assetsDir.empty() ? SimApp::defaultAssetsDir() : o.assetsDir, bank, &error))
    throw std::runtime_error(error);
  return bank;
}

LoopManifest loadManifestFor(const SimAppOptions& o) {
  if (o.sharedBank != nullptr && o.sharedManifest != nullptr) return *o.sharedManifest;
  LoopManifest manifest;
  if (o.syntheticPack || o.sharedBank != nullptr) return manifest;
  std::string error;
  if (!loadPackManifest(o.assetsDir.empty() ? SimApp::defaultAssetsDir() : o.assetsDir, manifest,
                        &error))
    throw std::runtime_error(error);
  return manifest;
}

sim::SimOptions simOptions(const SimAppOptions& o) {
  sim::SimOptions s;
  s.stageWidth = std::clamp(o.stageWidth, kStageWidth, kMaxStageWidth);
  s.stageHeight = std::clamp(o.stageHeight, kStageHeight, kMaxStageHeight);
  s.adsSupported = o.adsSupported;
  s.seed = o.seed;
  return s;
}

// Offline, the takes are encoded on the rendering thread, after every render.
audio::MixRecorder::Options recorderOptions(const SimAppOptions& o) {
  audio::MixRecorder::Options r;
  r.dir = o.recordingsDir;
  r.fileName = recordingFileNameNow;
  r.report = o.recordingReport;
  return r;
}

}  // namespace

std::string SimApp::defaultAssetsDir() {
  return builtAssetsDir();
}

SimApp::SimApp(const SimAppOptions& options)
    : ownBank_(loadBank(options)),
      bank_(options.sharedBank != nullptr ? *options.sharedBank : ownBank_),
      manifest_(loadManifestFor(options)),
      offline_(bank_),
      recorder_(tapWriter_, offline_.audio(), recorderOptions(options)),
      applied_(offline_.audio()),
      packs_(options.packs.empty()
                 ? nullptr
                 : std::make_unique<PackSwitcher>(options.packs, options.pack, bank_, manifest_,
                                                  options.readPacksOnThread
                                                      ? PackSwitcher::Reading::OnThread
                                                      : PackSwitcher::Reading::InHandler)),
      sim_(sim::SimAudioHooks{&applied_, offline_.mapper(),
                              [this](std::int64_t frame) { offline_.audio().publishAt(frame); },
                              [this](double t) {
                                offline_.renderUntil(t);
                                recorder_.pump();
                              },
                              &recorder_, options.keeper},
           simOptions(options)),
      app_(sim_.platform(), options.settings) {
  if (journal::SessionKeeper* k = options.keeper; k != nullptr)
    offline_.audio().setPublishObserver(
        [k](std::int64_t frame, const audio::Command* commands, std::size_t count) {
          k->onPublish(frame, commands, count);
        });
  if (packs_) {
    packs_->attach(offline_.audio());
    sim_.platform().packs = packs_.get();
  }
  offline_.setCapture(options.capture);
  offline_.engine().setTap(&tap_);
  buildLayout(sim_.controls(), manifest_, options.stageWidth);
  // The start-up sequence is the first event: its thirty starts form one batch at time 0.
  sim_.loop().deliver(0.0, [this] { app_.start(); });
}

void SimApp::runUntil(double ms) {
  sim_.runUntil(ms);
}

void SimApp::openMixer() {
  constexpr double kIntroGone = 4600;
  if (now() < kIntroGone) runUntil(kIntroGone);
  sim_.touch("vcontrol");
}

const audio::Sound& SimApp::soloLoop(int n) const {
  const int id = bank_.find("b" + std::to_string(n));
  if (id < 0) throw std::out_of_range("no loop b" + std::to_string(n) + " in the pack");
  return bank_.sound(id);
}

}  // namespace orv::testing
