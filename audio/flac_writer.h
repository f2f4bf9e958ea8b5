// A FLAC file of the master output or a part of it: 48 kHz, stereo, 24-bit, encoded with
// libFLAC (each sample clamped to full scale and rounded to the nearest of 2^23 steps),
// written through an OutputFile: the file appears whole, at its name, only on commit(). The
// journal's exports and REC MIX's takes (audio/take_file.h) are written by it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/output_file.h"

namespace orv::audio {

class FlacFileWriter {
 public:
  FlacFileWriter();
  ~FlacFileWriter();
  FlacFileWriter(const FlacFileWriter&) = delete;
  FlacFileWriter& operator=(const FlacFileWriter&) = delete;

  // False with "PATH: cannot create (reason)" or the encoder's failure. `existing` as for
  // OutputFile::open (a take never replaces a file: Existing::NewName).
  bool open(const std::string& path, std::string* error,
            OutputFile::Existing existing = OutputFile::Existing::Replace);
  // Appends interleaved stereo frames; null for silence. False with the write's failure
  // ("TARGET: write failed (reason)", a full disk); the stream is then broken and takes
  // nothing more.
  bool write(const float* interleaved, std::size_t frames, std::string* error);
  // Completes the file and puts it in place. False with the reason; nothing left behind.
  bool commit(std::string* error);
  // Drops the file; whatever was at its name stays.
  void discard();

  // For a writer that places the file itself (a take): completes the stream, its totals in
  // STREAMINFO, and leaves the file open and unplaced. False with the reason.
  bool complete(std::string* error);
  // Ends the stream without completing it (after a failed write: the encoder writes nothing
  // more); the file stays open, as it is.
  void abandon();
  // The file written: open until committed, discarded or kept.
  OutputFile& file() { return file_; }

  std::uint64_t frames() const { return frames_; }
  // The largest absolute sample written.
  float peak() const { return peak_; }

 private:
  struct Encoder;
  std::string failure() const;

  std::unique_ptr<Encoder> encoder_;
  OutputFile file_;
  std::uint64_t frames_ = 0;
  float peak_ = 0.0f;
};

}  // namespace orv::audio
