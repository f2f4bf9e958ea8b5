#include "audio/mix_recorder.h"

#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "audio/flac_repair.h"
#include "base/output_file.h"

namespace orv::audio {

namespace fs = std::filesystem;

namespace {

constexpr int kRate = kSampleRate;
constexpr int kBits = 24;
constexpr float kFullScale = 8388608.0f;  // 2^23
// A temporary file no one has written for this long, and no writer holds, is left over.
constexpr double kStaleSeconds = 60;

// The music folder named in the user's XDG user-dirs file, "$HOME/..." expanded; empty when
// it names none.
std::string userDirsMusic(const std::string& home) {
  std::ifstream in(home + "/.config/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_MUSIC_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (!v.empty() && v.front() == '/') return v;
  }
  return {};
}

std::string describe(const std::error_code& ec) {
  return ec.message();
}

// The system's reason in a message "PATH: what (reason)"; the message itself when it has none.
std::string reasonOf(const std::string& message) {
  const std::size_t open = message.rfind(" (");
  if (open == std::string::npos || message.empty() || message.back() != ')') return message;
  return message.substr(open + 2, message.size() - open - 3);
}

}  // namespace

std::string defaultRecordingsDir() {
  if (const char* music = std::getenv("XDG_MUSIC_DIR"); music != nullptr && music[0] == '/')
    return std::string(music) + "/Orvane";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  const std::string dirs = userDirsMusic(home);
  if (!dirs.empty() && dirs != home) return dirs + "/Orvane";
  return std::string(home) + "/Music/Orvane";
}

std::string recordingFileName(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char name[64];
  std::strftime(name, sizeof name, "orvane-%Y%m%d-%H%M%S.flac", &local);
  return name;
}

namespace {

// A take's file and the first reason a write to it failed (the encoder only says it did).
struct TakeFile {
  OutputFile out;
  std::string writeError;
};

}  // namespace

// One take being written: its file, open under a temporary name until it is complete, and
// its encoder.
struct MixRecorder::Take {
  std::uint32_t id = 0;
  TakeFile file;
  FLAC__StreamEncoder* encoder = nullptr;
  std::uint64_t frames = 0;
  std::uint64_t lost = 0;
  std::string failure;  // the first write error; the rest of the take is dropped

  ~Take() {
    if (encoder != nullptr) FLAC__stream_encoder_delete(encoder);
  }
};

namespace {

FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          size_t bytes, uint32_t, uint32_t, void* data) {
  auto* t = static_cast<TakeFile*>(data);
  std::string error;
  if (t->out.write(buffer, bytes, &error)) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  if (t->writeError.empty()) t->writeError = error;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* t = static_cast<TakeFile*>(data);
  return ::lseek(t->out.fd(), static_cast<off_t>(offset), SEEK_SET) >= 0
             ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
             : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tellAt(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  auto* t = static_cast<TakeFile*>(data);
  const off_t at = ::lseek(t->out.fd(), 0, SEEK_CUR);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

std::string secondsText(std::uint64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / kRate);
  return text;
}

// Copies what the open file `from` holds into `to`, from its start.
bool copyInto(int from, OutputFile& to, std::string* error) {
  std::vector<char> buf(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (!to.write(buf.data(), static_cast<std::size_t>(n), error)) return false;
    at += n;
  }
}

}  // namespace

MixRecorder::MixRecorder(MixTap& tap, AudioCommandQueue& queue, Options options)
    : tap_(tap), queue_(queue), options_(std::move(options)) {
  if (!options_.clock) {
    options_.clock = [] {
      return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    };
  }
  // Takes a run that was killed left behind are recovered before anything is recorded: on
  // the writer thread, as reading one through takes a while; offline, here.
  if (options_.writerThread)
    writer_ = std::thread([this] {
      recoverStaleTakes();
      writerLoop();
    });
  else
    recoverStaleTakes();
}

// The temporary files of takes whose writer is gone (a run killed, a machine that lost
// power) are made into readable files "NAME-recovered.flac", cut after their last whole
// frame and their length written into the header; our other temporaries there, and takes
// with nothing in them, are removed. Each is said.
void MixRecorder::recoverStaleTakes() {
  if (options_.dir.empty()) return;
  std::vector<std::pair<std::string, bool>> said;
  const auto recover = [&](const StaleTemporary& t) {
    const fs::path target(t.target);
    if (target.extension() != ".flac") return false;
    const int fd = ::open(t.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const FlacRepair r = repairFlac(fd);
    ::close(fd);
    if (!r.ok || r.frames == 0) return false;
    std::string error;
    const std::string placed = moveToFreeName(
        t.path, (target.parent_path() / (target.stem().string() + "-recovered.flac")).string(),
        &error);
    if (placed.empty()) {
      said.emplace_back("a recording cut short could not be recovered: " + error, true);
      return true;  // left where it is
    }
    said.emplace_back("recovered a recording cut short (its run was stopped while it ran): " +
                          placed + " (" + secondsText(r.frames) + ")",
                      true);
    return true;
  };
  for (const StaleTemporary& t : removeStaleTemporaries(options_.dir, kStaleSeconds, recover))
    said.emplace_back("removed " + t.path + ", an unfinished file of a run that was stopped",
                      false);
  if (said.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [text, always] : said) post(text, always);
}

MixRecorder::~MixRecorder() {
  finish();
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    writer_.join();
  }
}

bool MixRecorder::start() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_) return true;
  if (writing_) {
    setError("the last recording is still being saved");
    return false;
  }
  setError("");
  stopTap_ = false;
  if (options_.dir.empty()) {
    setError("no folder for recordings (no home folder; give --recordings DIR)");
    return false;
  }
  std::error_code ec;
  fs::create_directories(options_.dir, ec);
  if (ec) {
    setError("cannot make the recordings folder " + options_.dir + ": " + describe(ec));
    return false;
  }
  auto take = std::make_unique<Take>();
  take->id = ++serial_;
  // The file is made afresh under a random temporary name (never one planted there, never
  // waiting on a FIFO); its final name is taken only when it is complete, without replacing
  // anything: a second take in the same second gets "-2", and so on.
  const std::string path = (fs::path(options_.dir) / recordingFileName(options_.clock())).string();
  std::string why;
  if (!take->file.out.open(path, &why, OutputFile::Existing::NewName)) {
    setError("cannot write in " + options_.dir + ": " + reasonOf(why));
    return false;
  }
  take->encoder = FLAC__stream_encoder_new();
  bool ok = take->encoder != nullptr;
  ok = ok && FLAC__stream_encoder_set_channels(take->encoder, 2);
  ok = ok && FLAC__stream_encoder_set_bits_per_sample(take->encoder, kBits);
  ok = ok && FLAC__stream_encoder_set_sample_rate(take->encoder, kRate);
  ok = ok && FLAC__stream_encoder_set_compression_level(take->encoder, 5);
  ok = ok && FLAC__stream_encoder_init_stream(take->encoder, writeBytes, seekTo, tellAt, nullptr,
                                              &take->file) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (!ok) {
    take.reset();
    setError("cannot start the FLAC encoder");
    return false;
  }
  take_ = std::move(take);
  writing_ = true;
  running_ = true;
  lastSeconds_ = 0.0;
  lock.unlock();
  queue_.recordStart(serial_);
  return true;
}

void MixRecorder::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  running_ = false;
  queue_.recordStop();
}

MixRecording::Status MixRecorder::status() {
  Status s;
  bool newFile = false, stopTap = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.recording = running_;
    s.seconds =
        running_ || writing_ ? static_cast<double>(tap_.takenFrames()) / kRate : lastSeconds_;
    if (news_ != eventNews_) {
      eventNews_ = news_;
      if (eventFile_ != lastFile_) {
        eventFile_ = lastFile_;
        eventPlace_ = options_.place ? options_.place(lastFile_) : lastFile_;
        newFile = true;
      }
      eventError_ = error_;
    }
    if (!messages_.empty()) messages_.swap(reports_);
    stopTap = stopTap_;
    stopTap_ = false;
  }
  // A take that failed is over: the audio side stops cutting blocks for it.
  if (stopTap) queue_.recordStop();
  s.news = eventNews_;
  s.lostFrames = tap_.lostFrames();
  if (options_.report)
    for (const auto& [text, error] : reports_) options_.report(text, error);
  reports_.clear();
  if (newFile && options_.saved) options_.saved(eventFile_);
  return s;
}

void MixRecorder::post(const std::string& message, bool error) {
  messages_.emplace_back(message, error);
}

// A new reason why recording fails goes to the screen (status) and to the report.
void MixRecorder::setError(const std::string& error) {
  if (!error.empty()) post(error, true);
  if (error == error_) return;
  error_ = error;
  ++news_;
}

void MixRecorder::writerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    lock.unlock();
    pump();
    lock.lock();
    // A block of the ring is 5.3 ms of audio and it holds 10.9 s: waking every 20 ms keeps
    // it nearly empty without spinning.
    wake_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void MixRecorder::pump() {
  SpscRing<TapBlock>& ring = tap_.ring();
  while (ring.available() > 0) {
    writeBlock(ring.peek(0));
    ring.pop(1);
  }
}

void MixRecorder::writeBlock(const TapBlock& b) {
  std::unique_lock<std::mutex> lock(mutex_);
  Take* t = take_.get();
  if (t == nullptr || b.take != t->id) {
    if (draining_ != 0 && b.take == draining_ && b.last) {
      draining_ = 0;  // the failed take's blocks are over: a new take may start
      writing_ = false;
      wake_.notify_all();
    }
    return;
  }
  lock.unlock();
  // The encoder is the writer's alone while the take is open: no lock while encoding.
  FLAC__int32 pcm[2 * TapBlock::kFrames];
  auto encode = [&](const float* samples, std::uint32_t frames) {
    if (!t->failure.empty() || frames == 0) return;
    for (std::uint32_t i = 0; i < 2 * frames; ++i) {
      const float x = samples == nullptr ? 0.0f : samples[i];
      const long v = std::lrint(std::clamp(x, -1.0f, 1.0f) * kFullScale);
      pcm[i] = static_cast<FLAC__int32>(std::clamp<long>(v, -8388608L, 8388607L));
    }
    if (!FLAC__stream_encoder_process_interleaved(t->encoder, pcm, frames)) {
      t->failure = t->file.writeError.empty() ? "the FLAC encoder failed" : t->file.writeError;
      return;
    }
    t->frames += frames;
  };
  // Frames lost to a full ring keep their place in the take as silence.
  for (std::uint64_t gap = b.lostBefore; gap > 0;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(gap, TapBlock::kFrames));
    encode(nullptr, n);
    gap -= n;
  }
  t->lost += b.lostBefore;
  encode(b.samples, b.frames);
  // A take whose file failed ends there, what it holds kept; the audio side is told to stop
  // cutting blocks for it at the event side's next look (status()).
  if (b.last || !t->failure.empty()) endTake(t->failure.empty(), t->failure, b.last != 0);
}

// Completes the take's file and moves it into place under a name of its own. After a failed
// write the file is cut after its last whole frame, its header made to say so, and kept: in
// place, or where the folder takes no new name, as the temporary file, named. Only what
// could not be written is lost, and the report says what was kept, where, and why.
void MixRecorder::endTake(bool ok, const std::string& why, bool tapDone) {
  Take* t = take_.get();
  OutputFile* file = &t->file.out;
  std::string failure = why;
  if (ok && !FLAC__stream_encoder_finish(t->encoder)) {
    ok = false;
    failure = t->file.writeError.empty() ? "the FLAC encoder failed" : t->file.writeError;
  }
  FLAC__stream_encoder_delete(t->encoder);  // after a failure it writes nothing more
  t->encoder = nullptr;
  std::uint64_t kept = t->frames;
  std::string lostWhy;  // why the file holds less than was recorded
  if (!ok) {
    const FlacRepair r = repairFlac(file->fd());
    kept = r.ok ? r.frames : 0;
    if (!r.ok) lostWhy = "; it could not be repaired (" + r.error + ")";
    if (kept == 0) file->discard();
  }
  // The folder removed while the take ran: the file is open still but in no folder. It is
  // written again into the folder, made anew.
  std::unique_ptr<OutputFile> again;
  std::string note;
  struct stat st {};
  if (file->isOpen() && ::fstat(file->fd(), &st) == 0 && st.st_nlink == 0) {
    std::error_code ec;
    std::string err;
    fs::create_directories(options_.dir, ec);
    again = std::make_unique<OutputFile>();
    if (!ec && again->open(file->target(), &err, OutputFile::Existing::NewName) &&
        copyInto(file->fd(), *again, &err)) {
      file->discard();
      file = again.get();
      note = " (its folder was removed while it ran and has been made again)";
    } else {
      again.reset();
      if (err.empty()) err = options_.dir + ": " + ec.message();
      lostWhy =
          "; its folder was removed while it ran and it could not be written again (" + err + ")";
      file->discard();
      kept = 0;
    }
  }
  std::string placed, keptAs, unnamed;  // where the file went, or where it stays and why
  if (file->isOpen()) {
    std::string err;
    if (file->commitOrKeep(&err)) {
      placed = file->target();
    } else if (!file->temporary().empty()) {
      keptAs = file->temporary();
      unnamed = reasonOf(err);
    } else {
      lostWhy = "; " + err;
      kept = 0;
    }
  }
  const std::string target = file->target();
  const std::string at = secondsText(t->frames);
  std::lock_guard<std::mutex> lock(mutex_);
  if (ok && !placed.empty()) {
    lastFile_ = placed;
    ++news_;
    lastSeconds_ = static_cast<double>(kept) / kRate;
    const std::string message = "recording saved: " + placed + " (" + at + ")" + note;
    if (t->lost > 0) {
      // Said whether or not --verbose is given, and on the screen beside the file's name.
      char text[96];
      std::snprintf(text, sizeof text, "%.2f s lost: the disk could not keep up",
                    static_cast<double>(t->lost) / kRate);
      post(message + "; " + text, true);
      error_ = text;
    } else {
      post(message, false);
    }
  } else if (!placed.empty() || !keptAs.empty()) {
    ++failed_;
    lastFile_ = placed.empty() ? keptAs : placed;
    lastSeconds_ = static_cast<double>(kept) / kRate;
    std::string message = ok ? "recording" : "recording stopped at " + at + ": " + failure;
    std::string screen = ok ? "" : "stopped at " + at + " (" + reasonOf(failure) + "); ";
    if (!unnamed.empty()) {
      message += (ok ? " could not be named " : "; it could not be named ") + target + " (" +
                 unnamed + ")";
      screen += "could not be named (" + unnamed + "); ";
    }
    message += "; kept " + lastFile_ + " (" + secondsText(kept) +
               (ok ? ", complete" : ", a valid FLAC up to its last whole block") + ")" + note;
    screen += secondsText(kept) + " kept";
    post(message, true);
    error_ = screen;
    ++news_;
  } else {
    ++failed_;
    setError("recording to " + target + " failed at " + at +
             (failure.empty() ? "" : ": " + failure) + lostWhy + "; nothing of it could be kept");
  }
  // A take whose file failed before its last block: the tap cuts blocks for it until the
  // event side's stop (status()) reaches the audio thread, and a new take waits for its end.
  draining_ = tapDone ? 0 : t->id;
  stopTap_ = draining_ != 0;
  writing_ = draining_ != 0;
  take_.reset();
  running_ = false;
  wake_.notify_all();
}

std::uint64_t MixRecorder::failedTakes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void MixRecorder::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  // The audio thread has stopped: this thread may end the take on the tap's side, then the
  // writer takes every block that is left.
  for (;;) {
    tap_.close();
    if (tap_.ring().available() == 0 && !tap_.armed()) break;
    if (writer_.joinable()) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.notify_all();
      wake_.wait_for(lock, std::chrono::milliseconds(2));
    } else {
      pump();
    }
  }
  // A take whose start the audio thread never reached has no last block: end it here.
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_ && take_ != nullptr) {
    lock.unlock();
    endTake(take_->failure.empty(), take_->failure, true);
  } else {
    draining_ = 0;  // the tap is closed: nothing more comes of a failed take
    writing_ = false;
  }
}

}  // namespace orv::audio
