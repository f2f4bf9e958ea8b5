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
  // never waits for files), or in the handler that asks (offline, where time is virtual).
  enum class Reading { OnThread, InHandler };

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
  };
  void startReading(int pack);
  void finishReading();
  bool bringIn();
  void setLoops(const LoopManifest& manifest);
  void freeLetGo();

  std::vector<PackEntry> packs_;
  Reading reading_;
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
