#include "audio/flac_writer.h"

#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orv::audio {

namespace {

constexpr float kFullScale = 8388608.0f;  // 2^23
constexpr std::size_t kBlock = 4096;

FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          size_t bytes, uint32_t, uint32_t, void* data) {
  const int fd = *static_cast<int*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, buffer, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    buffer += n;
    bytes -= static_cast<size_t>(n);
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  const int fd = *static_cast<int*>(data);
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0
             ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
             : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tellAt(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  const int fd = *static_cast<int*>(data);
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

}  // namespace

struct FlacFileWriter::Encoder {
  FLAC__StreamEncoder* flac = nullptr;
  int fd = -1;
  FLAC__int32 pcm[2 * kBlock];
  ~Encoder() {
    if (flac != nullptr) FLAC__stream_encoder_delete(flac);
  }
};

FlacFileWriter::FlacFileWriter() = default;
FlacFileWriter::~FlacFileWriter() {
  discard();
}

bool FlacFileWriter::open(const std::string& path, std::string* error) {
  discard();
  if (!file_.open(path, error)) return false;
  encoder_ = std::make_unique<Encoder>();
  encoder_->fd = file_.fd();
  encoder_->flac = FLAC__stream_encoder_new();
  FLAC__StreamEncoder* e = encoder_->flac;
  bool ok = e != nullptr;
  ok = ok && FLAC__stream_encoder_set_channels(e, 2);
  ok = ok && FLAC__stream_encoder_set_bits_per_sample(e, 24);
  ok = ok && FLAC__stream_encoder_set_sample_rate(e, 48000);
  ok = ok && FLAC__stream_encoder_set_compression_level(e, 5);
  ok = ok && FLAC__stream_encoder_init_stream(e, writeBytes, seekTo, tellAt, nullptr,
                                              &encoder_->fd) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (!ok) {
    discard();
    *error = path + ": cannot start the FLAC encoder";
    return false;
  }
  frames_ = 0;
  peak_ = 0.0f;
  return true;
}

bool FlacFileWriter::write(const float* interleaved, std::size_t frames, std::string* error) {
  if (!encoder_) return false;
  while (frames > 0) {
    const std::size_t n = std::min(frames, kBlock);
    for (std::size_t i = 0; i < 2 * n; ++i) {
      const float x = interleaved[i];
      peak_ = std::max(peak_, std::fabs(x));
      const long v = std::lrint(std::clamp(x, -1.0f, 1.0f) * kFullScale);
      encoder_->pcm[i] = static_cast<FLAC__int32>(std::clamp<long>(v, -8388608L, 8388607L));
    }
    errno = 0;
    if (!FLAC__stream_encoder_process_interleaved(encoder_->flac, encoder_->pcm,
                                                  static_cast<uint32_t>(n))) {
      *error = file_.target() + ": write failed (" +
               (errno != 0 ? std::strerror(errno) : "the FLAC encoder failed") + ")";
      return false;
    }
    interleaved += 2 * n;
    frames -= n;
    frames_ += n;
  }
  return true;
}

bool FlacFileWriter::commit(std::string* error) {
  if (!encoder_) return false;
  errno = 0;
  const bool finished = FLAC__stream_encoder_finish(encoder_->flac) != 0;
  if (!finished) {
    *error = file_.target() + ": write failed (" +
             (errno != 0 ? std::strerror(errno) : "the FLAC encoder failed") + ")";
    discard();
    return false;
  }
  encoder_.reset();
  return file_.commit(error);
}

void FlacFileWriter::discard() {
  encoder_.reset();
  file_.discard();
}

}  // namespace orv::audio
