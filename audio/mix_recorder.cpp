#include "audio/mix_recorder.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "audio/take_file.h"
#include "base/assert.h"
#include "base/constants.h"

namespace orv::audio {

namespace fs = std::filesystem;

// One take being written: which one, and its file, open under a temporary name until it is
// complete.
struct MixRecorder::Take {
  std::uint32_t id = 0;
  TakeFile file;
};

MixRecorder::MixRecorder(TapSource& source, AudioCommandQueue& queue, Options options)
    : source_(source), queue_(queue), options_(std::move(options)) {
  ORV_ASSERT(options_.fileName != nullptr);
  // Takes a run that was killed left behind are recovered before anything is recorded: on
  // the writer's thread, as reading one through takes a while.
  source_.connect([this](const TapBlock& b) { writeBlock(b); }, [this] { recover(); });
}

MixRecorder::~MixRecorder() {
  finish();
  source_.disconnect();
}

void MixRecorder::recover() {
  const auto said = recoverStaleTakes(options_.dir);
  if (said.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [text, always] : said) post(text, always);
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
    setError("cannot make the recordings folder " + options_.dir + ": " + ec.message());
    return false;
  }
  auto take = std::make_unique<Take>();
  take->id = ++serial_;
  const std::string path = (fs::path(options_.dir) / options_.fileName()).string();
  std::string why;
  if (!take->file.open(path, &why)) {
    setError("cannot write in " + options_.dir + ": " + why);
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
    s.seconds = running_ || writing_ ? static_cast<double>(source_.takenFrames()) / kSampleRate
                                     : lastSeconds_;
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
  s.lostFrames = source_.lostFrames();
  if (options_.report)
    for (const auto& [text, always] : reports_) options_.report(text, always);
  reports_.clear();
  if (newFile && options_.saved) options_.saved(eventFile_);
  return s;
}

void MixRecorder::post(const std::string& message, bool always) {
  messages_.emplace_back(message, always);
}

// A new reason why recording fails goes to the screen (status) and to the report.
void MixRecorder::setError(const std::string& error) {
  if (!error.empty()) post(error, true);
  if (error == error_) return;
  error_ = error;
  ++news_;
}

void MixRecorder::writeBlock(const TapBlock& b) {
  std::unique_lock<std::mutex> lock(mutex_);
  Take* t = take_.get();
  if (t == nullptr || b.take != t->id) {
    if (draining_ != 0 && b.take == draining_ && b.last) {
      draining_ = 0;  // the failed take's blocks are over: a new take may start
      writing_ = false;
    }
    return;
  }
  lock.unlock();
  // The file is the writer's alone while the take is open: no lock while encoding.
  t->file.add(b);
  // A take whose file failed ends there, what it holds kept; the audio side is told to stop
  // cutting blocks for it at the event side's next look (status()).
  if (b.last != 0 || t->file.failed()) endTake(b.last != 0);
}

// Completes the take's file and says where it went, or what of it was kept, where and why.
void MixRecorder::endTake(bool tapDone) {
  Take* t = take_.get();
  const TakeFile::Outcome o = t->file.finish();
  std::lock_guard<std::mutex> lock(mutex_);
  if (o.faulted) ++failed_;
  if (o.file.empty()) {
    setError(o.report);
  } else {
    lastFile_ = o.file;
    lastSeconds_ = static_cast<double>(o.keptFrames) / kSampleRate;
    post(o.report, o.always);
    error_ = o.screen;
    ++news_;
  }
  // A take whose file failed before its last block: the tap cuts blocks for it until the
  // event side's stop (status()) reaches the audio thread, and a new take waits for its end.
  draining_ = tapDone ? 0 : t->id;
  stopTap_ = draining_ != 0;
  writing_ = draining_ != 0;
  take_.reset();
  running_ = false;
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
  source_.drain();
  // A take whose start the audio thread never reached has no last block: end it here.
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_ && take_ != nullptr) {
    lock.unlock();
    endTake(true);
  } else {
    draining_ = 0;  // the source is drained: nothing more comes of a failed take
    writing_ = false;
  }
}

}  // namespace orv::audio
