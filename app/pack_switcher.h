// The packs of an assets folder as the app switches between them while it plays (Packs):
// the one playing decoded, a pack asked for read in the background (or at once, in the
// handler, offline), brought in through the command ring on one sample, and the bank it
// replaced freed on the event thread once the audio thread has let it go.
//
// Threads: every member runs on the event thread, except what the loading thread does inside
// (reading one pack's files into a bank of its own, counting the sounds read).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "app/pack.h"
#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"
#include "audio/sound_bank.h"
#include "platform/packs.h"

namespace orv {

class PackSwitcher final : public Packs {
 public:
  // Where a pack asked for is read: on a thread of its own (the window: the event thread
  // never waits for files), in the handler that asks (offline, where time is virtual), or by
  // a Source of the platform's (a page downloads and decodes it on its own).
  enum class Reading { OnThread, InHandler, FromSource };

  // A platform that gets a pack's sounds ready itself: begun for the pack asked for, asked on
  // every update how far it has come. The pack's manifest is read from its folder once its
  // sounds are ready (the source puts it there).
  class Source {
   public:
    virtual ~Source() = default;
    virtual void begin(const PackEntry& pack) = 0;
    // How far the pack begun last has come, 0..1; at 1 `bank` is filled with its sounds (as
    // the platform keeps them); below 0 with `error` naming what failed.
    virtual double poll(audio::SoundBank& bank, std::string* error) = 0;
  };

  // `packs` as listPacks gives them; `playing` the one whose sounds `bank` holds (read by the
  // caller, checked), with its pads' `manifest`.
  PackSwitcher(std::vector<PackEntry> packs, int playing, std::unique_ptr<audio::SoundBank> bank,
               const LoopManifest& manifest, Reading reading);
  // The same with a bank the caller keeps (it outlives this): never freed, and used again
  // when its pack is asked for anew.
  PackSwitcher(std::vector<PackEntry> packs, int playing, const audio::SoundBank& kept,
               const LoopManifest& manifest, Reading reading);
  // Waits for a pack being read.
  ~PackSwitcher() override;
  PackSwitcher(const PackSwitcher&) = delete;
  PackSwitcher& operator=(const PackSwitcher&) = delete;

  // The bank playing now: the one to build the engine on, before attach().
  const audio::SoundBank& playingBank() const { return *playingBank_; }
  // The Audio the swaps go through; its engine must be built on playingBank(). Before any
  // choose().
  void attach(audio::AudioCommandQueue& queue) { queue_ = &queue; }
  // Reading::FromSource: where the packs come from; it outlives this. Before any choose().
  void setSource(Source* source) { source_ = source; }
  // Told why a pack asked for could not be had (a file of it missing or broken), as it fails.
  void setReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }

  // Packs.
  int count() const override { return static_cast<int>(packs_.size()); }
  const std::string& name(int pack) const override;
  int current() const override { return current_; }
  int wanted() const override { return wanted_; }
  void choose(int pack) override;
  bool update() override;
  // 1 once the read is over (the next update() brings the pack in), below 1 before.
  double progress() const override;
  const std::string& error() const override { return error_; }
  const Loop& loop(int n) const override;

  // Banks decoded in memory now (the playing one, one coming in, one not yet let go).
  int banksHeld() const;

 private:
  // A pack being read.
  struct Reader {
    int pack = -1;
    std::unique_ptr<audio::SoundBank> bank;
    LoopManifest manifest;
    std::string error;
    bool ok = false;
    std::atomic<int> soundsRead{0};
    std::atomic<bool> done{false};
    double fetched = 0;  // FromSource: how far the source has come
  };
  void startReading(int pack);
  void pollSource();
  void finishReading();
  bool bringIn();
  void setLoops(const LoopManifest& manifest);
  void freeLetGo();

  std::vector<PackEntry> packs_;
  Reading reading_;
  Source* source_ = nullptr;
  audio::AudioCommandQueue* queue_ = nullptr;
  // Banks by their engine index: the ones owned, and every one registered there (owned or
  // the caller's kept one) until the engine lets it go.
  std::unique_ptr<audio::SoundBank> banks_[audio::AudioEngine::kBankSlots];
  const audio::SoundBank* at_[audio::AudioEngine::kBankSlots] = {};
  const audio::SoundBank* kept_ = nullptr;
  int keptPack_ = -1;
  const audio::SoundBank* playingBank_ = nullptr;
  int playingIndex_ = 0;
  int current_ = 0;
  int wanted_ = -1;
  bool cameIn_ = false;
  std::string error_;
  std::function<void(const std::string&)> report_;
  Loop loops_[30];
  LoopManifest keptManifest_;
  // The read under way (reader_ set, thread_ running or done), and a read that finished
  // for the pack still wanted, waiting for a free engine index.
  std::unique_ptr<Reader> reader_;
  std::thread thread_;
  std::unique_ptr<Reader> ready_;
};

}  // namespace orv
