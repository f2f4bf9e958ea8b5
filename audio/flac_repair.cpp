/*
 * Decodes the stream once from the start through libFLAC callbacks, which share one Scan as their
 * client data and ignore the samples themselves. Each accepted frame moves the tally of frames and
 * the end position on, and the first damaged or misplaced one stops it. repairFlac() then patches
 * the 42 bytes it read from the start and cuts the file at the tallied end. The checks on the
 * header and the scan come before the first write, so a file refused by them is unchanged.
 */
#include "audio/flac_repair.h"

#include <FLAC/stream_decoder.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace orv::audio {

namespace {

// The decoder reads the file through its descriptor; the tally stops at the first damage.
struct Scan {
  int fd = -1;
  // `at` is the next byte to read, kept here because pread() leaves the descriptor's own position
  // alone; `size` is the length found before the scan.
  std::uint64_t at = 0, size = 0;
  std::uint64_t frames = 0, end = 0;  // whole frames up to byte `end`
  bool sawInfo = false, damaged = false;
};

FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* data) {
  auto* s = static_cast<Scan*>(data);
  if (s->at >= s->size || *bytes == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  const ssize_t n = ::pread(s->fd, buffer, *bytes, static_cast<off_t>(s->at));
  if (n <= 0) {
    *bytes = 0;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  s->at += static_cast<std::uint64_t>(n);
  *bytes = static_cast<size_t>(n);
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Without this callback FLAC__stream_decoder_get_decode_position() fails, and no frame would be
// accepted. The offset given is that of the bytes read so far; libFLAC subtracts what it has
// buffered but not decoded.
FLAC__StreamDecoderTellStatus tellAt(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<Scan*>(data)->at;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus frameDone(const FLAC__StreamDecoder* dec, const FLAC__Frame* frame,
                                         const FLAC__int32* const[], void* data) {
  auto* s = static_cast<Scan*>(data);
  FLAC__uint64 end = 0;
  // A frame must start where the tally stands: after two frames of 4096 samples, the next one has
  // to carry sample number 8192.
  const bool inOrder = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                           ? frame->header.number.sample_number == s->frames
                           : true;
  // damage() returns nothing and cannot stop the decoder itself; the flag it leaves makes the next
  // frame abort here, before it is counted.
  if (s->damaged || !inOrder || !FLAC__stream_decoder_get_decode_position(dec, &end)) {
    s->damaged = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  s->frames += frame->header.blocksize;
  s->end = end;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Gives `end` a value before the first frame, so a stream cut within that frame still gets past
// the `end == 0` test, with 0 frames.
void metadata(const FLAC__StreamDecoder* dec, const FLAC__StreamMetadata* m, void* data) {
  auto* s = static_cast<Scan*>(data);
  if (m->type == FLAC__METADATA_TYPE_STREAMINFO) s->sawInfo = true;
  FLAC__uint64 end = 0;
  if (FLAC__stream_decoder_get_decode_position(dec, &end)) s->end = end;
}

void damage(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  static_cast<Scan*>(data)->damaged = true;
}

bool writeAll(int fd, const unsigned char* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t k = ::pwrite(fd, p, n, at);
    // An interrupted call is retried and a short write goes on from where it stopped; a result of
    // 0 counts as failure, or the loop might never end.
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
    at += k;
  }
  return true;
}

}  // namespace

FlacRepair repairFlac(int fd) {
  FlacRepair r;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  Scan s;
  s.fd = fd;
  s.size = static_cast<std::uint64_t>(st.st_size);
  // STREAMINFO comes first: "fLaC", a block header of type 0 and 34 bytes.
  std::array<unsigned char, 42> head{};
  if (s.size < head.size() || ::pread(fd, head.data(), head.size(), 0) != 42 ||
      std::memcmp(head.data(), "fLaC", 4) != 0 || (head[4] & 0x7F) != 0 || head[7] != 34) {
    r.error = "not a FLAC file";
    return r;
  }
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  if (dec == nullptr) {
    r.error = "out of memory";
    return r;
  }
  FLAC__stream_decoder_set_md5_checking(dec, false);
  // The result of decoding is not looked at: an abort is the expected outcome for a cut file, and
  // the Scan holds what came before it. If the decoder cannot start, `sawInfo` stays false and the
  // test below reports it.
  if (FLAC__stream_decoder_init_stream(dec, readBytes, nullptr, tellAt, nullptr, nullptr, frameDone,
                                       metadata, damage, &s) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    FLAC__stream_decoder_process_until_end_of_stream(dec);
  FLAC__stream_decoder_delete(dec);
  if (!s.sawInfo || s.end == 0) {
    r.error = "no stream information";
    return r;
  }
  // The totals: 36 bits of frames after the rate, channels and sample size; the MD5 sum,
  // which the encoder writes only at its end, zero (unknown).
  head[8 + 13] = static_cast<unsigned char>((head[8 + 13] & 0xF0) | ((s.frames >> 32) & 0x0F));
  // Big-endian, highest byte first: 2880000 frames (a minute at 48 kHz) are 0x002BF200, stored as
  // 00 2B F2 00, with 0 in the four bits above.
  for (int i = 0; i < 4; ++i)
    head[static_cast<std::size_t>(8 + 14 + i)] =
        static_cast<unsigned char>((s.frames >> (8 * (3 - i))) & 0xFF);
  std::memset(head.data() + 8 + 18, 0, 16);
  // Success is reported only once both changes are synced; a failure after the truncation leaves
  // the file already cut.
  if (::ftruncate(fd, static_cast<off_t>(s.end)) != 0 || !writeAll(fd, head.data(), 42, 0) ||
      ::fsync(fd) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  r.ok = true;
  r.frames = s.frames;
  r.bytes = s.end;
  return r;
}

}  // namespace orv::audio
