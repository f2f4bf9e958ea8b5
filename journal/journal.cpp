#include "journal/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace orv::journal {

namespace {

// A gain change ramps over kRampFrames from the frame it takes effect on; a setting equal to
// the voice's last one, this long after the last command for it, finds the ramp done and
// changes nothing, so it is left out (the per-frame mixing applies every knob every frame).
constexpr std::int64_t kSettledFrames = 2 * audio::AudioEngine::kRampFrames;

// Syncs the file to the disk every this many chunks (a crash of the process loses nothing
// written; this is for the machine's).
constexpr int kSyncEvery = 2;

// A chunk closes once it spans a second of the session.
constexpr std::int64_t kChunkFrames = 48000;

// The app's state goes in at most every half second of the session (and at the end): what a
// restore needs is the last state, not every knob position on the way.
constexpr std::int64_t kStateFrames = 24000;

}  // namespace

SessionJournal::~SessionJournal() {
  close();
}

bool SessionJournal::open(Options options, std::string* error) {
  options_ = std::move(options);
  path_ = options_.path;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = path_ + ": cannot create (" + std::strerror(errno) + ")";
    return false;
  }
  // Held while the session is written: another orvane that lists the folder meanwhile
  // takes a file it cannot read yet for the live session it is, not for a damaged one.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  pending_.reserve(64 * 1024);
  if (options_.writerThread) {
    writer_ = std::thread([this] { writerLoop(); });
  } else {
    inline_ = true;
    writeStart();
    lastPass_ = std::chrono::steady_clock::now();
  }
  return true;
}

void SessionJournal::onPublish(std::int64_t frame, const audio::Command* commands,
                               std::size_t count) {
  if (stopped_.load(std::memory_order_relaxed)) return;
  if (frame > reached_.load(std::memory_order_relaxed))
    reached_.store(frame, std::memory_order_relaxed);
  if (count <= 1) return;
  // Settings that change nothing are dropped first; what is left goes in as one entry.
  entry_.clear();
  std::array<audio::Command, audio::AudioEngine::kMaxBatch> kept;
  std::size_t n = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const audio::Command& c = commands[i];
    if (c.kind == audio::CommandKind::kSwapBank) {
      kept[n++] = c;
      continue;
    }
    if (c.kind != audio::CommandKind::kStart && c.kind != audio::CommandKind::kSet &&
        c.kind != audio::CommandKind::kStop)
      continue;
    SlotMemo& m = slots_[c.slot];
    if (c.kind == audio::CommandKind::kSet && m.voice == c.voice && m.left == c.left &&
        m.right == c.right && frame - m.changed >= kSettledFrames)
      continue;
    m.voice = c.voice;
    m.left = c.left;
    m.right = c.right;
    m.changed = frame;
    kept[n++] = c;
  }
  if (n == 0) return;
  encodeBatch(entry_, frame, &lastBatchFrame_, kept.data(), n);
  const std::lock_guard<std::mutex> lock(mutex_);
  appendLocked(frame);
}

void SessionJournal::appendLocked(std::int64_t frame) {
  pending_.insert(pending_.end(), entry_.bytes().begin(), entry_.bytes().end());
  pendingBytes_ += entry_.bytes().size();
  ++appended_;
  if (frame - sealedFrame_ >= kChunkFrames) {
    sealed_.emplace_back(std::move(pending_), frame);
    pending_ = {};
    sealedFrame_ = frame;
  }
  if (pendingBytes_ > options_.maxPendingBytes && failure_.empty()) {
    stopped_ = true;
    failure_ = path_ + ": the journal's writer fell behind; the rest of this session is not kept";
    pending_.clear();
    sealed_.clear();
    wake_.notify_all();
  }
}

void SessionJournal::onPack(const std::string& folder) {
  if (stopped_.load(std::memory_order_relaxed)) return;
  entry_.clear();
  entry_.u8(static_cast<std::uint8_t>(EntryTag::kPack));
  entry_.str(folder);
  const std::lock_guard<std::mutex> lock(mutex_);
  appendLocked(reached_.load(std::memory_order_relaxed));
}

void SessionJournal::onState(const SessionState& state) {
  if (stopped_.load(std::memory_order_relaxed)) return;
  if (!(stateNoted_ && state == noted_)) {
    noted_ = state;  // reuses its memory: no allocation unless the key recording grew
    stateNoted_ = true;
    stateDirty_ = true;
  }
  writeState(false);
}

void SessionJournal::writeState(bool now) {
  if (!stateDirty_) return;
  const std::int64_t frame = reached_.load(std::memory_order_relaxed);
  if (!now && stateWritten_ && frame - stateFrame_ < kStateFrames) return;
  entry_.clear();
  for (int i = 0; i < kSessionChannels; ++i) {
    const SessionChannel& c = noted_.channels[static_cast<std::size_t>(i)];
    if (stateWritten_ && c == last_.channels[static_cast<std::size_t>(i)]) continue;
    entry_.u8(static_cast<std::uint8_t>(EntryTag::kChannel));
    entry_.u8(static_cast<std::uint8_t>(i + 1));
    entry_.u8(static_cast<std::uint8_t>((c.on ? 1 : 0) | (c.knobs ? 2 : 0)));
    entry_.f64(c.volumeY);
    entry_.f64(c.balanceX);
  }
  if (!stateWritten_ || noted_.mixSize != last_.mixSize) {
    entry_.u8(static_cast<std::uint8_t>(EntryTag::kMixSize));
    entry_.u8(static_cast<std::uint8_t>(noted_.mixSize));
  }
  if (!stateWritten_ || noted_.keys != last_.keys) {
    // A recording grows key by key: only the new keys, unless it was cleared or replaced.
    const bool grew = stateWritten_ && noted_.keys.size() > last_.keys.size() &&
                      std::equal(last_.keys.begin(), last_.keys.end(), noted_.keys.begin());
    const std::size_t from = grew ? last_.keys.size() : 0;
    entry_.u8(static_cast<std::uint8_t>(grew ? EntryTag::kKeysAdded : EntryTag::kKeys));
    entry_.varint(noted_.keys.size() - from);
    for (std::size_t i = from; i < noted_.keys.size(); ++i) {
      entry_.svarint(noted_.keys[i].code);
      entry_.f64(noted_.keys[i].delay);
    }
  }
  if (!stateWritten_ || noted_.pack != last_.pack) {
    entry_.u8(static_cast<std::uint8_t>(EntryTag::kPackName));
    entry_.str(noted_.pack);
  }
  last_ = noted_;
  stateWritten_ = true;
  stateDirty_ = false;
  stateFrame_ = frame;
  const std::lock_guard<std::mutex> lock(mutex_);
  appendLocked(frame);
  stateAppend_ = appended_;
}

bool SessionJournal::stateKept() const {
  if (stateDirty_ || !stateWritten_) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  return written_ >= stateAppend_;
}

void SessionJournal::reach(std::int64_t frame) {
  if (frame > reached_.load(std::memory_order_relaxed))
    reached_.store(frame, std::memory_order_relaxed);
}

void SessionJournal::pump() {
  if (!inline_) return;
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  if (sealed_.empty() && now - lastPass_ < std::chrono::milliseconds(options_.flushMs)) return;
  lastPass_ = now;
  writePending(lock);
}

void SessionJournal::flush() {
  if (inline_) {
    std::unique_lock<std::mutex> lock(mutex_);
    lastPass_ = std::chrono::steady_clock::now();
    writePending(lock);
    return;
  }
  if (!writer_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t want = ++appended_;  // the frame reached goes too, with nothing else
  flushNow_ = true;
  wake_.notify_all();
  flushed_.wait(lock, [&] { return written_ >= want || !failure_.empty() || quit_; });
}

void SessionJournal::close() {
  if (inline_) {
    if (!stopped_.load(std::memory_order_relaxed)) writeState(true);
    flush();
    writeEnd();
    inline_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  if (!writer_.joinable()) return;
  if (!stopped_.load(std::memory_order_relaxed)) writeState(true);
  flush();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  writer_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string SessionJournal::failure() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void SessionJournal::stop(const std::string& why) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failure_.empty()) failure_ = why;
  pending_.clear();
  sealed_.clear();
  stopped_ = true;
}

bool SessionJournal::writeChunk(const std::vector<std::uint8_t>& entries, std::int64_t frame) {
  Writer head;
  head.svarint(frame);
  std::vector<std::uint8_t> payload = std::move(head.bytes());
  payload.insert(payload.end(), entries.begin(), entries.end());
  std::vector<std::uint8_t> record;
  frameRecord(RecordType::kChunk, payload, &record);
  if (fileBytes_ + record.size() > options_.maxFileBytes) {
    stop(path_ + ": the session's journal is full (" + std::to_string(options_.maxFileBytes >> 20) +
         " MB); the rest of this session is not kept");
    return false;
  }
  if (!writeAll(record.data(), record.size())) return false;
  writtenFrame_ = frame;
  return true;
}

bool SessionJournal::writeAll(const std::uint8_t* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stop(path_ + ": write failed (" + std::strerror(n < 0 ? errno : ENOSPC) +
           "); the session is no longer kept, the app plays on");
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  fileBytes_ += size;
  if (options_.wrote) options_.wrote(bytes, size);
  return true;
}

void SessionJournal::writeStart() {
  Header header = options_.header;
  if (options_.fingerprint) header.packFingerprint = options_.fingerprint();
  std::vector<std::uint8_t> start = preamble();
  frameRecord(RecordType::kHeader, encodeHeader(header), &start);
  writeAll(start.data(), start.size());
}

void SessionJournal::writePending(std::unique_lock<std::mutex>& lock) {
  if (failure_.empty()) {
    std::vector<std::pair<std::vector<std::uint8_t>, std::int64_t>> taken;
    taken.swap(sealed_);
    const std::int64_t frame = reached_.load(std::memory_order_relaxed);
    if (!pending_.empty() || frame != writtenFrame_) {
      taken.emplace_back(std::move(pending_), frame);
      pending_ = {};
      sealedFrame_ = std::max(sealedFrame_, frame);
    }
    pendingBytes_ = 0;
    const std::uint64_t upTo = appended_;
    lock.unlock();
    bool ok = true;
    for (const auto& [entries, at] : taken) ok = ok && writeChunk(entries, at);
    if (ok && !taken.empty() && ++chunks_ % kSyncEvery == 0) ::fdatasync(fd_);
    lock.lock();
    written_ = upTo;
  }
  if (!failure_.empty() && !told_) {
    told_ = true;
    const std::string why = failure_;
    lock.unlock();
    if (options_.failed) options_.failed(why);
    lock.lock();
  }
}

void SessionJournal::writeEnd() {
  bool ok = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ok = failure_.empty();
  }
  if (!ok) return;
  std::vector<std::uint8_t> end;
  frameRecord(RecordType::kEnd, {}, &end);
  if (writeAll(end.data(), end.size())) ::fsync(fd_);
}

void SessionJournal::writerLoop() {
  // The preamble and header first.
  writeStart();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, std::chrono::milliseconds(options_.flushMs),
                   [&] { return quit_ || flushNow_ || !failure_.empty(); });
    const bool quitting = quit_;
    flushNow_ = false;
    writePending(lock);
    flushed_.notify_all();
    if (quitting) break;
    if (!failure_.empty()) {
      // Stopped: nothing more is written; wait for the end.
      wake_.wait(lock, [&] { return quit_; });
      break;
    }
  }
  lock.unlock();
  writeEnd();
  flushed_.notify_all();
}

}  // namespace orv::journal
