// The app's one writer of WAV files (libsndfile underneath): stereo, 32-bit float or 16-bit
// PCM, streamed as frames are rendered. A file appears whole or not at all: it is written
// beside its target under a temporary name and renamed into place by close(), so a failed
// or interrupted run leaves the target as it was. A file that would pass the 4 GiB limit of
// WAV is written as RF64, the WAV of 64-bit sizes. A device, FIFO or socket (/dev/null, a
// pipe) is written through in place as a stream: a header with the sizes a streaming writer
// uses (all ones: "unknown"), then the samples as they come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/output_file.h"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace orv::audio {

enum class WavSamples { Float32, Pcm16 };

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // A file never closed is not kept.
  ~WavWriter();

  // Starts a file for `path` that will hold at most `maxFrames` frames: RF64 when those would
  // not fit in a WAV. False with a message naming the file and the system's reason when it
  // cannot be created.
  bool open(const std::string& path, int sampleRate, std::uint64_t maxFrames, std::string* error,
            WavSamples samples = WavSamples::Float32);
  // Appends interleaved stereo frames; false with the reason in `error` when they could not
  // be written. After a failure the file is given up.
  bool write(const float* interleaved, std::size_t frames, std::string* error);
  bool write(const std::int16_t* interleaved, std::size_t frames, std::string* error);
  // Completes the file and puts it in place; false with the reason when it could not be.
  bool close(std::string* error);
  // Gives the file up: the target stays as it was.
  void discard();
  std::uint64_t framesWritten() const { return frames_; }
  bool isRf64() const { return rf64_; }

 private:
  bool failed(std::string* error);
  bool writeStream(const void* interleaved, std::size_t frames, std::string* error);

  OutputFile out_;
  sf_private_tag* file_ = nullptr;
  std::uint64_t frames_ = 0;
  bool rf64_ = false;
  std::uint64_t bytesPerFrame_ = 0;    // written as a stream, these bytes a frame; else 0
  std::vector<unsigned char> header_;  // a stream's header, until the first samples go
};

// The largest count of stereo float frames a plain WAV holds (its sizes are 32-bit).
inline constexpr std::uint64_t kMaxWavFloatFrames = (0xFFFFFFFFull - 4096) / 8;

// Writes a whole buffer of interleaved stereo frames as one file.
bool writeWavFile(const std::string& path, const float* interleaved, std::size_t frames,
                  int sampleRate, std::string* error);
bool writeWavFile(const std::string& path, const std::int16_t* interleaved, std::size_t frames,
                  int sampleRate, std::string* error);

}  // namespace orv::audio
