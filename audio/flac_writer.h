// A FLAC file of the master output or a part of it: 48 kHz, stereo, 24-bit, encoded with
// libFLAC (each sample clamped to full scale and rounded to the nearest of 2^23 steps, as
// REC MIX rounds its takes), written through an OutputFile: the file appears whole, at its
// name, only on commit().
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

  // False with "PATH: cannot create (reason)" or the encoder's failure.
  bool open(const std::string& path, std::string* error);
  // Appends interleaved stereo frames. False with the write's failure (a full disk).
  bool write(const float* interleaved, std::size_t frames, std::string* error);
  // Completes the file and puts it in place. False with the reason; nothing left behind.
  bool commit(std::string* error);
  // Drops the file; whatever was at its name stays.
  void discard();

  std::uint64_t frames() const { return frames_; }
  // The largest absolute sample written.
  float peak() const { return peak_; }

 private:
  struct Encoder;
  std::unique_ptr<Encoder> encoder_;
  OutputFile file_;
  std::uint64_t frames_ = 0;
  float peak_ = 0.0f;
};

}  // namespace orv::audio
