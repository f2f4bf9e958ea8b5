// Opening files that come from outside (sound packs, manifests, scripts) safely: only regular
// files, after following links, within a size cap, and without ever blocking on a FIFO or a
// device. The check is made on the opened descriptor, so the file cannot be swapped for
// something else between the check and the read.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

// An open regular file; closes it when it goes.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  ~RegularFile();

  // Opens `path` for reading. False, with "PATH: what is wrong" in `error`, when it is missing,
  // is not a regular file (a directory, a FIFO, a device, a socket; a link to one of those or
  // to nothing), cannot be read, or is larger than `maxBytes` bytes.
  bool open(const std::string& path, std::uint64_t maxBytes, std::string* error);

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Gives the descriptor away (to a library that closes it itself).
  int release();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads a whole regular file of at most `maxBytes` bytes into `text`; false with a message
// naming the file (and the system's reason) otherwise.
bool readRegularFile(const std::string& path, std::uint64_t maxBytes, std::string* text,
                     std::string* error);

// "12.5 MiB", "300 bytes": a size for messages.
std::string byteSizeText(std::uint64_t bytes);

}  // namespace orv
