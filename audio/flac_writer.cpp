/*
 * Converts float frames to 24-bit integers a block at a time and feeds them to libFLAC, whose
 * callbacks pass the encoded bytes on to the OutputFile. A non-null `encoder_` marks a stream that
 * takes frames: open() makes it, and complete(), abandon() and discard() end it. The stream has to
 * be finished before the file is put in place, since finishing writes the last buffered frames and
 * goes back to fill in STREAMINFO.
 */
#include "audio/flac_writer.h"

#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/constants.h"

namespace orv::audio {

namespace {

constexpr float kFullScale = 8388608.0f;  // 2^23
// Frames converted per call, which sizes `pcm`; libFLAC gathers its own blocks, so the two sizes
// need not agree.
constexpr std::size_t kBlock = 4096;

}  // namespace

// The encoder and where it writes: every byte goes through the OutputFile, whose first
// failure is kept, the encoder saying only that it failed.
struct FlacFileWriter::Encoder {
  FLAC__StreamEncoder* flac = nullptr;
  // Not owned: it points at the writer's `file_`, so the encoder has to go before that file does.
  OutputFile* file = nullptr;
  std::string writeError;
  FLAC__int32 pcm[2 * kBlock];
  ~Encoder() {
    if (flac != nullptr) FLAC__stream_encoder_delete(flac);
  }

  static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                              size_t bytes, uint32_t, uint32_t, void* data) {
    auto* e = static_cast<Encoder*>(data);
    std::string error;
    if (e->file->write(buffer, bytes, &error)) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    // The first error is the cause; a later one must not replace it, as failure() reports this
    // text.
    if (e->writeError.empty()) e->writeError = error;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  // Moves the descriptor's real position, which tell() reads back. libFLAC needs both to return to
  // STREAMINFO when it finishes; a stream it cannot seek keeps unknown totals.
  static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                            void* data) {
    const int fd = static_cast<Encoder*>(data)->file->fd();
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0
               ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
               : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                            void* data) {
    const off_t at = ::lseek(static_cast<Encoder*>(data)->file->fd(), 0, SEEK_CUR);
    if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }
};

FlacFileWriter::FlacFileWriter() = default;
// `encoder_` is declared before `file_`, so the members' own destruction would take the file
// first; discard() drops the encoder ahead of it.
FlacFileWriter::~FlacFileWriter() {
  discard();
}

bool FlacFileWriter::open(const std::string& path, std::string* error,
                          OutputFile::Existing existing) {
  discard();
  if (!file_.open(path, error, existing)) return false;
  encoder_ = std::make_unique<Encoder>();
  encoder_->file = &file_;
  encoder_->flac = FLAC__stream_encoder_new();
  FLAC__StreamEncoder* e = encoder_->flac;
  // Each step runs only if those before it succeeded, so a null encoder reaches no setter. The
  // settings have to precede the init call, after which libFLAC refuses them.
  bool ok = e != nullptr;
  ok = ok && FLAC__stream_encoder_set_channels(e, 2);
  ok = ok && FLAC__stream_encoder_set_bits_per_sample(e, 24);
  ok = ok && FLAC__stream_encoder_set_sample_rate(e, kSampleRate);
  ok = ok && FLAC__stream_encoder_set_compression_level(e, 5);
  ok = ok &&
       FLAC__stream_encoder_init_stream(e, Encoder::write, Encoder::seek, Encoder::tell, nullptr,
                                        encoder_.get()) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (!ok) {
    discard();
    *error = path + ": cannot start the FLAC encoder";
    return false;
  }
  // Reset only here, so the totals of the last file can still be read after it is committed or
  // discarded.
  frames_ = 0;
  peak_ = 0.0f;
  return true;
}

// Needs a live `encoder_`, which holds the text, so it has to be called before the encoder is
// reset.
std::string FlacFileWriter::failure() const {
  return encoder_->writeError.empty() ? file_.target() + ": the FLAC encoder failed"
                                      : encoder_->writeError;
}

bool FlacFileWriter::write(const float* interleaved, std::size_t frames, std::string* error) {
  if (!encoder_) return false;
  while (frames > 0) {
    const std::size_t n = std::min(frames, kBlock);
    // Silence counts towards the frames but leaves `peak_` alone, and the null pointer is not
    // advanced.
    if (interleaved == nullptr) {
      std::fill_n(encoder_->pcm, 2 * n, 0);
    } else {
      for (std::size_t i = 0; i < 2 * n; ++i) {
        const float x = interleaved[i];
        // Taken before clamping, so a sample of 1.2 gives a peak of 1.2 although it is stored at
        // full scale.
        peak_ = std::max(peak_, std::fabs(x));
        // The float clamp keeps large samples within the range of lrint(). The integer clamp is
        // for the top end: 1.0 gives 8388608, one more than 24 bits hold, and becomes 8388607,
        // while -1.0 gives -8388608, which fits.
        const long v = std::lrint(std::clamp(x, -1.0f, 1.0f) * kFullScale);
        encoder_->pcm[i] = static_cast<FLAC__int32>(std::clamp<long>(v, -8388608L, 8388607L));
      }
      interleaved += 2 * n;
    }
    if (!FLAC__stream_encoder_process_interleaved(encoder_->flac, encoder_->pcm,
                                                  static_cast<uint32_t>(n))) {
      *error = failure();
      return false;
    }
    frames -= n;
    // Only blocks the encoder accepted are counted; those before a failed one stay in the total.
    frames_ += n;
  }
  return true;
}

bool FlacFileWriter::complete(std::string* error) {
  if (!encoder_) return false;
  const bool finished = FLAC__stream_encoder_finish(encoder_->flac) != 0;
  if (!finished) *error = failure();
  // Dropped whether or not finishing succeeded, so later calls to write(), complete() or commit()
  // return false.
  encoder_.reset();
  return finished;
}

void FlacFileWriter::abandon() {
  encoder_.reset();
}

bool FlacFileWriter::commit(std::string* error) {
  if (!encoder_) return false;
  if (!complete(error)) {
    discard();
    return false;
  }
  return file_.commit(error);
}

void FlacFileWriter::discard() {
  encoder_.reset();
  file_.discard();
}

}  // namespace orv::audio
