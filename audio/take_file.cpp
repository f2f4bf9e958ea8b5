#include "audio/take_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "audio/flac_repair.h"
#include "base/constants.h"

namespace orv::audio {

namespace fs = std::filesystem;

namespace {

// A temporary file no one has written for this long, and no writer holds, is left over.
constexpr double kStaleSeconds = 60;

// The system's reason in a message "PATH: what (reason)"; the message itself when it has none.
std::string reasonOf(const std::string& message) {
  const std::size_t open = message.rfind(" (");
  if (open == std::string::npos || message.empty() || message.back() != ')') return message;
  return message.substr(open + 2, message.size() - open - 3);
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

std::string secondsText(std::uint64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / kSampleRate);
  return text;
}

bool TakeFile::open(const std::string& path, std::string* reason) {
  std::string why;
  if (!writer_.open(path, &why, OutputFile::Existing::NewName)) {
    *reason = reasonOf(why);
    return false;
  }
  lost_ = 0;
  failure_.clear();
  return true;
}

bool TakeFile::add(const TapBlock& b) {
  lost_ += b.lostBefore;
  if (failed()) return false;
  // Frames lost to a full ring keep their place in the take as silence.
  if (b.lostBefore > 0 &&
      !writer_.write(nullptr, static_cast<std::size_t>(b.lostBefore), &failure_))
    return false;
  if (b.frames > 0 && !writer_.write(b.samples, b.frames, &failure_)) return false;
  return true;
}

TakeFile::Outcome TakeFile::finish() {
  Outcome o;
  OutputFile* file = &writer_.file();
  bool ok = !failed();
  std::string failure = failure_;
  if (ok && !writer_.complete(&failure)) ok = false;
  writer_.abandon();  // after a failure it writes nothing more
  std::uint64_t kept = writer_.frames();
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
    const std::string folder = fs::path(file->target()).parent_path().string();
    std::error_code ec;
    std::string err;
    fs::create_directories(folder, ec);
    again = std::make_unique<OutputFile>();
    if (!ec && again->open(file->target(), &err, OutputFile::Existing::NewName) &&
        copyInto(file->fd(), *again, &err)) {
      file->discard();
      file = again.get();
      note = " (its folder was removed while it ran and has been made again)";
    } else {
      again.reset();
      if (err.empty()) err = folder + ": " + ec.message();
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
  const std::string at = secondsText(writer_.frames());
  o.keptFrames = kept;
  if (ok && !placed.empty()) {
    o.file = placed;
    o.report = "recording saved: " + placed + " (" + at + ")" + note;
    if (lost_ > 0) {
      // Said whether or not --verbose is given, and on the screen beside the file's name.
      char text[96];
      std::snprintf(text, sizeof text, "%.2f s lost: the disk could not keep up",
                    static_cast<double>(lost_) / kSampleRate);
      o.report += "; ";
      o.report += text;
      o.screen = text;
      o.always = true;
    }
    return o;
  }
  o.faulted = true;
  o.always = true;
  if (!placed.empty() || !keptAs.empty()) {
    o.file = placed.empty() ? keptAs : placed;
    o.report = ok ? "recording" : "recording stopped at " + at + ": " + failure;
    o.screen = ok ? "" : "stopped at " + at + " (" + reasonOf(failure) + "); ";
    if (!unnamed.empty()) {
      o.report += (ok ? " could not be named " : "; it could not be named ") + target + " (" +
                  unnamed + ")";
      o.screen += "could not be named (" + unnamed + "); ";
    }
    o.report += "; kept " + o.file + " (" + secondsText(kept) +
                (ok ? ", complete" : ", a valid FLAC up to its last whole block") + ")" + note;
    o.screen += secondsText(kept) + " kept";
    return o;
  }
  o.keptFrames = 0;
  o.report = "recording to " + target + " failed at " + at +
             (failure.empty() ? "" : ": " + failure) + lostWhy + "; nothing of it could be kept";
  o.screen = o.report;
  return o;
}

std::vector<std::pair<std::string, bool>> recoverStaleTakes(const std::string& folder) {
  std::vector<std::pair<std::string, bool>> said;
  if (folder.empty()) return said;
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
  for (const StaleTemporary& t : removeStaleTemporaries(folder, kStaleSeconds, recover))
    said.emplace_back("removed " + t.path + ", an unfinished file of a run that was stopped",
                      false);
  return said;
}

}  // namespace orv::audio
