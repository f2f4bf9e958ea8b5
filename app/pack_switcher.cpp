#include "app/pack_switcher.h"

#include <algorithm>
#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/assert.h"

namespace orv {

PackSwitcher::PackSwitcher(std::vector<PackEntry> packs, int playing,
                           std::unique_ptr<audio::SoundBank> bank, const LoopManifest& manifest,
                           Reading reading)
    : packs_(std::move(packs)), reading_(reading), current_(playing) {
  ORV_ASSERT(playing >= 0 && playing < count() && bank != nullptr);
  banks_[0] = std::move(bank);
  at_[0] = playingBank_ = banks_[0].get();
  setLoops(manifest);
}

PackSwitcher::PackSwitcher(std::vector<PackEntry> packs, int playing, const audio::SoundBank& kept,
                           const LoopManifest& manifest, Reading reading)
    : packs_(std::move(packs)), reading_(reading), current_(playing) {
  ORV_ASSERT(playing >= 0 && playing < count());
  at_[0] = playingBank_ = kept_ = &kept;
  keptPack_ = playing;
  keptManifest_ = manifest;
  setLoops(manifest);
}

PackSwitcher::~PackSwitcher() {
  if (thread_.joinable()) thread_.join();
}

const std::string& PackSwitcher::name(int pack) const {
  ORV_ASSERT(pack >= 0 && pack < count());
  return packs_[static_cast<std::size_t>(pack)].name;
}

const Packs::Loop& PackSwitcher::loop(int n) const {
  ORV_ASSERT(n >= 1 && n <= 30);
  return loops_[n - 1];
}

void PackSwitcher::setLoops(const LoopManifest& manifest) {
  for (std::size_t i = 0; i < 30; ++i)
    loops_[i] = {manifest.loops[i].name, manifest.loops[i].family};
}

int PackSwitcher::banksHeld() const {
  int held = 0;
  for (const auto& b : banks_) held += b != nullptr;
  if (reader_ && reader_->bank) ++held;
  if (ready_ && ready_->bank) ++held;
  return held;
}

double PackSwitcher::progress() const {
  if (wanted_ < 0) return 0;
  if (ready_ && ready_->pack == wanted_) return 1;
  if (!reader_ || reader_->pack != wanted_) return 0;
  // 1 only once the read is over, manifest and all: the next update() then has it.
  if (reader_->done.load(std::memory_order_acquire)) return 1;
  if (reading_ == Reading::FromSource) return std::min(0.99, reader_->fetched);
  return std::min(0.99, static_cast<double>(reader_->soundsRead.load(std::memory_order_relaxed)) /
                            audio::kPackSounds);
}

void PackSwitcher::choose(int pack) {
  ORV_ASSERT(queue_ != nullptr);
  ORV_ASSERT(pack >= 0 && pack < count());
  error_.clear();
  if (pack == current_) {
    wanted_ = -1;
    return;
  }
  wanted_ = pack;
  if (ready_ && ready_->pack != pack) ready_.reset();
  if (pack == keptPack_ || (ready_ && ready_->pack == pack)) {
    bringIn();
    return;
  }
  if (!reader_) startReading(pack);
  if (reading_ == Reading::InHandler) finishReading();
  bringIn();
}

bool PackSwitcher::update() {
  ORV_ASSERT(queue_ != nullptr);
  freeLetGo();
  if (reader_ && reading_ == Reading::FromSource) pollSource();
  if (reader_ && reader_->done.load(std::memory_order_acquire)) finishReading();
  if (wanted_ >= 0) bringIn();
  return std::exchange(cameIn_, false);
}

void PackSwitcher::startReading(int pack) {
  reader_ = std::make_unique<Reader>();
  reader_->pack = pack;
  reader_->bank = std::make_unique<audio::SoundBank>();
  Reader* r = reader_.get();
  const std::string dir = packs_[static_cast<std::size_t>(pack)].folder;
  if (reading_ == Reading::FromSource) {
    ORV_ASSERT(source_ != nullptr);
    source_->begin(packs_[static_cast<std::size_t>(pack)]);
    return;
  }
  auto read = [r, dir] {
    r->ok = loadPackSounds(dir, *r->bank, &r->error, &r->soundsRead) &&
            loadPackManifest(dir, r->manifest, &r->error);
    r->done.store(true, std::memory_order_release);
  };
  if (reading_ == Reading::OnThread)
    thread_ = std::thread(read);
  else
    read();
}

// FromSource: how far the source has come with the pack being read; once its sounds are
// ready, the manifest it put in the pack's folder too, and the read is done.
void PackSwitcher::pollSource() {
  Reader* r = reader_.get();
  if (r->done.load(std::memory_order_relaxed)) return;
  const double got = source_->poll(*r->bank, &r->error);
  if (got < 0) {
    r->ok = false;
  } else if (got >= 1) {
    r->ok =
        loadPackManifest(packs_[static_cast<std::size_t>(r->pack)].folder, r->manifest, &r->error);
  } else {
    r->fetched = got;
    return;
  }
  r->done.store(true, std::memory_order_release);
}

// Takes the finished read: kept for bringIn when it is the pack still wanted and good, its
// error said when it is wanted and bad, else dropped; then reads the pack wanted now, if
// another.
void PackSwitcher::finishReading() {
  if (thread_.joinable()) thread_.join();
  std::unique_ptr<Reader> r = std::move(reader_);
  if (r->pack == wanted_) {
    if (r->ok) {
      ready_ = std::move(r);
    } else {
      error_ = r->error;
      wanted_ = -1;
      if (report_) report_(error_);
    }
  }
  r.reset();  // a pack no longer wanted: its bank goes here, on the event thread
  if (wanted_ >= 0 && !(ready_ && ready_->pack == wanted_) && wanted_ != keptPack_) {
    startReading(wanted_);
    if (reading_ == Reading::InHandler) finishReading();
  }
}

// Swaps the wanted pack in, if its bank is at hand and the engine has an index free; true
// when it did.
bool PackSwitcher::bringIn() {
  if (wanted_ < 0) return false;
  const bool fromKept = wanted_ == keptPack_;
  if (!fromKept && !(ready_ && ready_->pack == wanted_)) return false;
  freeLetGo();
  int index = -1;
  for (int i = 0; i < audio::AudioEngine::kBankSlots && index < 0; ++i)
    if (at_[i] == nullptr && queue_->engine().bankFree(i)) index = i;
  if (index < 0) return false;  // the last swap's fade is not over: the next frame
  const audio::SoundBank* bank = kept_;
  LoopManifest manifest;
  if (fromKept) {
    manifest = keptManifest_;
  } else {
    banks_[index] = std::move(ready_->bank);
    manifest = ready_->manifest;
    bank = banks_[index].get();
    ready_.reset();
  }
  if (!queue_->swapBank(index, *bank)) {
    error_ = "this platform cannot switch packs while it plays";
    banks_[index].reset();
    wanted_ = -1;
    return false;
  }
  at_[index] = playingBank_ = bank;
  playingIndex_ = index;
  current_ = wanted_;
  wanted_ = -1;
  setLoops(manifest);
  cameIn_ = true;
  return true;
}

// Frees (or forgets, for the kept one) every bank the engine no longer reads, and hands the
// memory back to the system: glibc keeps freed blocks of this size for the next ones, which
// would leave a second pack's worth resident for good.
void PackSwitcher::freeLetGo() {
  bool freed = false;
  for (int i = 0; i < audio::AudioEngine::kBankSlots; ++i) {
    if (i == playingIndex_ || at_[i] == nullptr || !queue_->engine().bankFree(i)) continue;
    freed = freed || banks_[i] != nullptr;
    banks_[i].reset();
    at_[i] = nullptr;
  }
#if defined(__GLIBC__)
  if (freed) malloc_trim(0);
#else
  (void)freed;
#endif
}

}  // namespace orv
