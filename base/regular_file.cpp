/*
 * Opens a path for reading only if it leads to a regular file no larger than the caller's limit,
 * and reads such a file whole into a string. The open descriptor belongs to one RegularFile at a
 * time, which closes it when destroyed, reopened or assigned over, unless release() hands it out.
 * readRegularFile() goes through open() for the checks, then reads until end of file instead of
 * relying on the size noted there. Failures return false with a message that starts with the path.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace orv {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

// Divides by 1024 until the value is below 1024 or the last unit is reached, with one decimal
// under 10: 1536 gives "1.5 KiB", 20480 gives "20 KiB".
std::string byteSizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 5) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return buf;
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// From here on the caller must close the descriptor; the destructor no longer will.
int RegularFile::release() {
  return std::exchange(fd_, -1);
}

bool RegularFile::open(const std::string& path, std::uint64_t maxBytes, std::string* error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // stat() follows links, so a dangling link also reports ENOENT; lstat() looks at the link
    // itself and tells the two apart.
    struct stat link {};
    if (err == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return fail("a link to a file that does not exist");
    if (err == ENOENT) return fail("missing");
    return fail(std::string("unreadable (") + std::strerror(err) + ")");
  }
  // Looked at before opening, so that opening a FIFO or a device has no effect at all; and
  // again on the descriptor, in case the path changed in between. O_NONBLOCK keeps an open of
  // a FIFO from waiting for a writer.
  if (!S_ISREG(st.st_mode)) return fail(std::string("is ") + kindOf(st.st_mode));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(std::string("unreadable (") + std::strerror(errno) + ")");
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string("is ") + kindOf(st.st_mode));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > maxBytes) {
    ::close(fd);
    return fail("is " + byteSizeText(size) + "; at most " + byteSizeText(maxBytes) + " is read");
  }
  fd_ = fd;
  size_ = size;
  return true;
}

// If open() fails, `text` is untouched; a later failure leaves it partly filled.
bool readRegularFile(const std::string& path, std::uint64_t maxBytes, std::string* text,
                     std::string* error) {
  RegularFile file;
  if (!file.open(path, maxBytes, error)) return false;
  // The size was taken when the file was opened; a file that grows meanwhile is read up to
  // the cap and no further.
  text->assign(static_cast<std::size_t>(file.size()), '\0');
  std::size_t have = 0;
  while (true) {
    if (have == text->size()) {
      if (text->size() >= maxBytes) {
        // The buffer is full at the cap, so one byte more is tried: a file of exactly `maxBytes`
        // gives 0 and is accepted, a longer one is refused rather than cut short.
        char probe;
        const ssize_t more = ::read(file.fd(), &probe, 1);
        if (more > 0) {
          *error = path + ": grew past " + byteSizeText(maxBytes) + " while it was read";
          return false;
        }
        break;
      }
      text->resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, text->size() + 65536)));
    }
    const ssize_t n = ::read(file.fd(), text->data() + have, text->size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": unreadable (" + std::strerror(errno) + ")";
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Drops the unused tail: a 10-byte file under a large cap grows the buffer to 65546 before
  // read() returns 0.
  text->resize(have);
  return true;
}

}  // namespace orv
