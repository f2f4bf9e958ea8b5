#include "audio/wav_writer.h"

#include <sndfile.h>

#include <bit>
#include <cstring>
#include <vector>

namespace orv::audio {

namespace {

static_assert(std::endian::native == std::endian::little,
              "stream samples are written as they lie in memory: little-endian, as WAV is");

// Little-endian fields written into a header of fixed room.
struct Header {
  unsigned char bytes[96] = {};
  std::size_t size = 0;
  void put16(std::uint32_t v) {
    bytes[size++] = static_cast<unsigned char>(v & 0xFF);
    bytes[size++] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  void put32(std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  }
  void tag(const char* t) {
    for (int i = 0; i < 4; ++i) bytes[size++] = static_cast<unsigned char>(t[i]);
  }
};

// The header of a WAV (or RF64) written as a stream: nothing can be sought back to, so every
// size is the "unknown" all-ones value streaming writers use (as ffmpeg writes to a pipe);
// readers take the data to the stream's end.
std::vector<unsigned char> streamHeader(int sampleRate, WavSamples samples, bool rf64) {
  const std::uint32_t bytesPerSample = samples == WavSamples::Float32 ? 4 : 2;
  Header h;
  h.tag(rf64 ? "RF64" : "RIFF");
  h.put32(0xFFFFFFFFu);
  h.tag("WAVE");
  if (rf64) {
    h.tag("ds64");
    h.put32(28);
    for (int i = 0; i < 6; ++i) h.put32(0xFFFFFFFFu);  // RIFF, data and sample counts
    h.put32(0);                                        // no table
  }
  // A format other than PCM has the size of its extra part (none) and a "fact" chunk, whose
  // count of frames is unknown too.
  const bool isFloat = samples == WavSamples::Float32;
  h.tag("fmt ");
  h.put32(isFloat ? 18 : 16);
  h.put16(isFloat ? 3 : 1);  // IEEE float, or PCM
  h.put16(2);
  h.put32(static_cast<std::uint32_t>(sampleRate));
  h.put32(static_cast<std::uint32_t>(sampleRate) * 2 * bytesPerSample);
  h.put16(2 * bytesPerSample);
  h.put16(8 * bytesPerSample);
  if (isFloat) {
    h.put16(0);
    h.tag("fact");
    h.put32(4);
    h.put32(0xFFFFFFFFu);
  }
  h.tag("data");
  h.put32(0xFFFFFFFFu);
  return std::vector<unsigned char>(h.bytes, h.bytes + h.size);
}

}  // namespace

WavWriter::~WavWriter() {
  discard();
}

bool WavWriter::open(const std::string& path, int sampleRate, std::uint64_t maxFrames,
                     std::string* error, WavSamples samples) {
  discard();
  frames_ = 0;
  if (!out_.open(path, error)) return false;
  const std::uint64_t bytesPerFrame = samples == WavSamples::Float32 ? 8 : 4;
  rf64_ = maxFrames > kMaxWavFloatFrames * 8 / bytesPerFrame;
  if (out_.streaming()) {
    // A device or a pipe: libsndfile would seek back to its header, so the header goes
    // first with the sizes of a stream, the samples after it as they come.
    // The header goes with the first samples: a stream that takes nothing (/dev/full) is a
    // write that failed, not an output that could not be made.
    bytesPerFrame_ = bytesPerFrame;
    header_ = streamHeader(sampleRate, samples, rf64_);
    return true;
  }
  bytesPerFrame_ = 0;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  info.format = (rf64_ ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                (samples == WavSamples::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  // libsndfile writes through the temporary file's descriptor and leaves it open for the
  // rename.
  file_ = sf_open_fd(out_.fd(), SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    *error = path + ": cannot create (" + sf_strerror(nullptr) + ")";
    out_.discard();
    return false;
  }
  // A float file's PEAK chunk records the time it was written: without it, the same render
  // makes the same bytes.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  return true;
}

bool WavWriter::failed(std::string* error) {
  *error = out_.target() + ": write failed (" + (file_ ? sf_strerror(file_) : "not open") + ")";
  discard();
  return false;
}

bool WavWriter::writeStream(const void* interleaved, std::size_t frames, std::string* error) {
  if (!out_.isOpen()) {
    *error = out_.target() + ": write failed (not open)";
    return false;
  }
  const bool headerOk = header_.empty() || out_.write(header_.data(), header_.size(), error);
  header_.clear();
  if (!headerOk || !out_.write(interleaved, frames * bytesPerFrame_, error)) {
    out_.discard();  // a stream is closed; what it took stays taken
    return false;
  }
  frames_ += frames;
  return true;
}

bool WavWriter::write(const float* interleaved, std::size_t frames, std::string* error) {
  if (bytesPerFrame_ != 0) return writeStream(interleaved, frames, error);
  if (file_ == nullptr) return failed(error);
  const auto n = static_cast<sf_count_t>(frames);
  if (sf_writef_float(file_, interleaved, n) != n) return failed(error);
  frames_ += frames;
  return true;
}

bool WavWriter::write(const std::int16_t* interleaved, std::size_t frames, std::string* error) {
  if (bytesPerFrame_ != 0) return writeStream(interleaved, frames, error);
  if (file_ == nullptr) return failed(error);
  const auto n = static_cast<sf_count_t>(frames);
  if (sf_writef_short(file_, interleaved, n) != n) return failed(error);
  frames_ += frames;
  return true;
}

bool WavWriter::close(std::string* error) {
  if (bytesPerFrame_ != 0) {
    if (out_.isOpen() && !header_.empty() && !writeStream(nullptr, 0, error)) return false;
    bytesPerFrame_ = 0;
    if (out_.isOpen()) return out_.commit(error);
    *error = out_.target() + ": write failed (not open)";
    return false;
  }
  if (file_ == nullptr) return failed(error);
  // The header's sizes are written now; a failure here is as much a failed file as any.
  sf_write_sync(file_);
  const int bad = sf_error(file_);
  const std::string why = sf_strerror(file_);
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (bad != SF_ERR_NO_ERROR || closed != 0) {
    *error = out_.target() + ": write failed (" + (bad ? why : sf_error_number(closed)) + ")";
    out_.discard();
    return false;
  }
  return out_.commit(error);
}

void WavWriter::discard() {
  bytesPerFrame_ = 0;
  header_.clear();
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  out_.discard();
}

bool writeWavFile(const std::string& path, const float* interleaved, std::size_t frames,
                  int sampleRate, std::string* error) {
  WavWriter w;
  return w.open(path, sampleRate, frames, error) && w.write(interleaved, frames, error) &&
         w.close(error);
}

bool writeWavFile(const std::string& path, const std::int16_t* interleaved, std::size_t frames,
                  int sampleRate, std::string* error) {
  WavWriter w;
  return w.open(path, sampleRate, frames, error, WavSamples::Pcm16) &&
         w.write(interleaved, frames, error) && w.close(error);
}

}  // namespace orv::audio
