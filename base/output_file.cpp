#include "base/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

namespace orv {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTempMark = ".orvane-";
constexpr const char* kTempEnd = ".part";
constexpr std::size_t kRandomChars = 6;

std::string folderOf(const std::string& path) {
  const fs::path dir = fs::path(path).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

// Six letters and digits no other run is likely to pick (and, if it does, O_EXCL says so).
std::string randomChars() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng = [] {
    std::random_device rd;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(::getpid()), static_cast<unsigned>(now)};
    return std::mt19937_64(seq);
  }();
  std::string s(kRandomChars, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

// "<folder>/.<name>.orvane-XXXXXX.part".
std::string tempName(const std::string& target) {
  const fs::path p(target);
  return (fs::path(folderOf(target)) /
          ("." + p.filename().string() + kTempMark + randomChars() + kTempEnd))
      .string();
}

mode_t newFileMode() {
#ifdef __EMSCRIPTEN__
  // The page's own file system: emscripten's umask() does not give the mask back (the file
  // would be left with no permissions, which its own readers then refuse).
  return 0644;
#else
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
#endif
}

// The path a chain of symbolic links ends at (the path itself when it is none); a link that
// points nowhere gives the path it points to, where the file will be made.
std::string resolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return path;
    const std::string to(buf.data(), static_cast<std::size_t>(n));
    path = to.front() == '/' ? to : (fs::path(folderOf(path)) / to).string();
  }
  return path;
}

// A path that exists and is written in place: a character device, a FIFO or a socket.
bool isStream(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// "stem-K.ext" for K >= 2.
std::string numbered(const std::string& path, int k) {
  if (k <= 1) return path;
  const fs::path p(path);
  return (p.parent_path() / (p.stem().string() + "-" + std::to_string(k) + p.extension().string()))
      .string();
}

// Moves `from` to `to` unless something is there already (EEXIST then).
int renameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  // Where the file system has no such rename: a hard link fails as well on a name taken.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  const int err = errno;
  // ENOTSUP and EOPNOTSUPP are one number on Linux, two elsewhere.
  const bool unsupported = err == ENOTSUP || err == EOPNOTSUPP;
  if (err != EMLINK && err != EPERM && err != ENOSYS && !unsupported) return err;
  // Nor hard links (the browser's in-memory file system, FAT): the name is looked at, then
  // taken by a plain rename. No file system without both can do better; in the browser the
  // page's own file system has no other writer.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// renameNoReplace to `to` or the first of its numbered names that is free.
int renameToFreeName(const std::string& from, const std::string& to, std::string* placed) {
  int err = EEXIST;
  for (int k = 1; k < 10000 && err == EEXIST; ++k) {
    *placed = numbered(to, k);
    err = renameNoReplace(from, *placed);
  }
  return err;
}

void syncFolder(const std::string& path) {
  const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

std::string OutputFile::fail(const char* what, int err) const {
  return target_ + ": " + what + " (" + std::strerror(err) + ")";
}

bool OutputFile::open(const std::string& target, std::string* error, Existing existing) {
  discard();
  streaming_ = false;
  kept_ = false;
  existing_ = existing;
  target_ = target;
  struct stat st {};
  // A file that takes a new name is a file of its own, beside whatever has this name.
  if (existing == Existing::Replace && ::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = target + ": is a directory";
      return false;
    }
    if (S_ISBLK(st.st_mode)) {
      *error = target + ": is a block device; nothing is written to one";
      return false;
    }
    if (isStream(st)) {
      // Written in place: no truncation (a device has none, a pipe needs none), nothing
      // created. A FIFO waits here for its reader, as any writer to one does.
      const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        *error = fail("cannot open", errno);
        return false;
      }
      fd_ = fd;
      streaming_ = true;
      return true;
    }
  }
  // A regular file or a new one: made beside the file its links end at.
  if (existing == Existing::Replace) target_ = resolveLinks(target);
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temp_ = tempName(target_);
    // A fresh file only: never one planted at the name (a file, a link, a FIFO), and never
    // waiting on one.
    fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    temp_.clear();
    *error = fail("cannot create", err);
    return false;
  }
  struct stat made {};
  if (::fstat(fd, &made) != 0 || !S_ISREG(made.st_mode)) {
    ::close(fd);
    temp_.clear();
    *error = fail("cannot create", EEXIST);
    return false;
  }
  fd_ = fd;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // Held while the file is written: a later run leaves it alone until the writer is gone.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  // The mode a plain create would give, or the mode of the file it replaces.
  const mode_t mode =
      existing_ == Existing::Replace && ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)
          ? st.st_mode & 07777
          : newFileMode();
  ::fchmod(fd_, mode);
  return true;
}

bool OutputFile::write(const void* data, std::size_t bytes, std::string* error) {
  if (fd_ < 0) {
    *error = target_ + ": not open";
    return false;
  }
  const auto* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd_, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = fail("write failed", n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  return place(error, false);
}

bool OutputFile::commitOrKeep(std::string* error) {
  return place(error, true);
}

bool OutputFile::place(std::string* error, bool keepOnFailure) {
  if (fd_ < 0) {
    *error = target_ + ": not open";
    return false;
  }
  if (streaming_) {
    const bool closed = ::close(fd_) == 0;
    const int err = errno;
    fd_ = -1;
    if (!closed && err != EINTR) {
      *error = fail("write failed", err);
      return false;
    }
    return true;
  }
  if (::fsync(fd_) != 0) {
    *error = fail("write failed", errno);
    discard();
    return false;
  }
  // Renamed while the lock is still held; the folder's entry made durable too.
  int err = 0;
  std::string placed = target_;
  if (existing_ == Existing::Replace) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  } else {
    err = renameToFreeName(temp_, target_, &placed);
  }
  if (err != 0) {
    *error = fail(existing_ == Existing::Replace ? "cannot replace" : "cannot name", err);
    if (keepOnFailure)
      keep();
    else
      discard();
    return false;
  }
  temp_.clear();
  target_ = placed;
  const bool closed = ::close(fd_) == 0;
  const int closeErr = errno;
  fd_ = -1;
  syncFolder(target_);
  if (!closed && closeErr != EINTR) {
    *error = fail("write failed", closeErr);
    return false;
  }
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty() && !kept_) ::unlink(temp_.c_str());
  temp_.clear();
  kept_ = false;
}

std::string OutputFile::keep() {
  if (fd_ >= 0) {
    ::fsync(fd_);
    ::close(fd_);
  }
  fd_ = -1;
  kept_ = true;
  return temp_;
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path ra = fs::weakly_canonical(a, ea), rb = fs::weakly_canonical(b, eb);
  if (!ea && !eb && ra == rb) return true;
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool checkWritable(const std::string& target, std::string* error) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && isStream(st)) {
    // Not opened: a FIFO would wait for its reader, and a reader would take the open as the
    // stream's start.
    if (::access(target.c_str(), W_OK) == 0) return true;
    *error = target + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  OutputFile probe;
  return probe.open(target, error);  // removed again as it goes
}

std::string moveToFreeName(const std::string& from, const std::string& to, std::string* error) {
  std::string placed;
  const int err = renameToFreeName(from, to, &placed);
  if (err == 0) {
    syncFolder(placed);
    return placed;
  }
  *error = to + ": cannot name (" + std::strerror(err) + ")";
  return {};
}

std::string temporaryTarget(const std::string& file) {
  const std::size_t mark = std::strlen(kTempMark), end = std::strlen(kTempEnd);
  const std::size_t tail = mark + kRandomChars + end;
  if (file.size() < 2 + tail || file[0] != '.' ||
      file.compare(file.size() - end, end, kTempEnd) != 0 ||
      file.compare(file.size() - tail, mark, kTempMark) != 0)
    return {};
  return file.substr(1, file.size() - 1 - tail);
}

std::vector<StaleTemporary> removeStaleTemporaries(
    const std::string& folder, double olderThanSeconds,
    const std::function<bool(const StaleTemporary&)>& recover) {
  std::vector<StaleTemporary> removed;
  std::error_code ec;
  std::vector<StaleTemporary> candidates;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    const std::string target = temporaryTarget(name);
    if (!target.empty())
      candidates.push_back({e.path().string(), (fs::path(folder) / target).string()});
  }
  const double now = static_cast<double>(std::time(nullptr));
  for (const StaleTemporary& c : candidates) {
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Ours to remove: a regular file nobody wrote for a while, whose writer's lock is gone.
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       now - static_cast<double>(st.st_mtime) >= olderThanSeconds &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale && !(recover && recover(c)) && ::unlink(c.path.c_str()) == 0) removed.push_back(c);
    ::close(fd);  // the lock, held while it was dealt with, goes with it
  }
  return removed;
}

}  // namespace orv
