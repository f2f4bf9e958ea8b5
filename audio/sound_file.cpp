#include "audio/sound_file.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "base/regular_file.h"

namespace orv::audio {

namespace {

// Rates outside these are no real recording, only a header meant to make the converter's
// output (and its memory) enormous or to make nonsense of the length.
constexpr int kMinRate = 4000;
constexpr int kMaxRate = 768000;

// libsndfile's handle, closed (with the descriptor it was given) when it goes.
struct SndFile {
  SNDFILE* f = nullptr;
  SF_INFO info{};
  ~SndFile() {
    if (f) sf_close(f);
  }
};

// Opens an already checked regular file with libsndfile, which takes over the descriptor.
bool openSnd(RegularFile& file, SndFile* snd, std::string* why) {
  snd->f = sf_open_fd(file.fd(), SFM_READ, &snd->info, SF_TRUE);
  if (snd->f == nullptr) {
    *why = std::string(
               "not a sound file in a format this app reads (WAV, AIFF, FLAC, Ogg "
               "Vorbis or Opus, MP3): ") +
           sf_strerror(nullptr);
    return false;
  }
  file.release();
  return true;
}

// Whether libsndfile found the header declaring more audio than the file holds (it then
// reads what there is, quietly). Its header log marks such a size "(should be N)".
bool cutShort(SNDFILE* f, std::string* detail) {
  char log[8192] = {};
  sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
    if ((text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0) &&
        text.find("(should be") != std::string::npos) {
      *detail = text;
      return true;
    }
    if (!end) break;
    line = end + 1;
  }
  return false;
}

// "180000", "180001.5": a frame count at the engine's rate, as exact as three decimals give.
std::string framesText(double frames) {
  char buf[64];
  if (frames == std::floor(frames) && frames < 1e18)
    std::snprintf(buf, sizeof buf, "%.0f", frames);
  else
    std::snprintf(buf, sizeof buf, "%.3f", frames);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string secondsText(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  return buf;
}

// The most a sample may reach, in full scales. A mix of thirty loops and their gains stays far
// from float's range at that; a file whose samples reach 1e38 would make the bus infinite.
constexpr float kMaxSampleMagnitude = 16;

// What is wrong with the samples' values, or empty: NaN or infinity, or a magnitude past
// kMaxSampleMagnitude, either of which would poison the whole mix and its limiter.
std::string sampleFault(const float* v, std::size_t n) {
  float peak = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return "holds samples that are not numbers (NaN or infinity)";
    peak = std::max(peak, std::fabs(v[i]));
  }
  if (peak <= kMaxSampleMagnitude) return {};
  char buf[96];
  std::snprintf(buf, sizeof buf, "samples reach %.3g (at most %g times full scale)",
                static_cast<double>(peak), static_cast<double>(kMaxSampleMagnitude));
  return buf;
}
std::string sampleFault(const std::vector<float>& v) {
  return sampleFault(v.data(), v.size());
}

// Whether an Ogg stream ends as its encoder finished it: its last page ends at the file's end
// and carries the end-of-stream flag. A file cut short ends inside a page or after one that
// is not the last. `fd` is read with pread, so whoever reads it sequentially is not moved.
bool oggEndsWhole(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 27) return false;
  // A page is at most 27 + 255 + 255 * 255 bytes.
  constexpr std::int64_t kMaxPage = 27 + 255 + 255 * 255;
  const std::int64_t size = st.st_size;
  const std::int64_t from = std::max<std::int64_t>(0, size - kMaxPage);
  std::vector<unsigned char> tail(static_cast<std::size_t>(size - from));
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = pread(fd, tail.data() + got, tail.size() - got,
                            static_cast<off_t>(from + static_cast<std::int64_t>(got)));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  for (std::size_t at = tail.size() - 27 + 1; at-- > 0;) {
    if (std::memcmp(tail.data() + at, "OggS", 4) != 0) continue;
    const std::size_t segments = tail[at + 26];
    if (at + 27 + segments > tail.size()) continue;
    std::size_t body = 0;
    for (std::size_t k = 0; k < segments; ++k) body += tail[at + 27 + k];
    if (at + 27 + segments + body != tail.size()) continue;
    return (tail[at + 5] & 0x04) != 0;
  }
  return false;
}

// Mono to stereo in place: each value becomes both sides.
template <typename T>
void monoToStereo(std::vector<T>& v, std::size_t frames) {
  v.resize(frames * 2);
  for (std::size_t i = frames; i-- > 0;) v[2 * i] = v[2 * i + 1] = v[i];
}

bool isPcm16(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8;
}

// libsoxr at its very high quality, fed in pieces; its output, after the first `skip`
// frames, fills a buffer of a fixed length and the rest is dropped.
class RateConverter {
 public:
  RateConverter(int from, int to, unsigned channels) : channels_(channels) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_ = soxr_create(from, to, channels, &error_, &io, &quality, nullptr);
    scratch_.resize(kScratch * channels);
  }
  ~RateConverter() {
    if (soxr_) soxr_delete(soxr_);
  }
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  bool ok(std::string* why) const {
    if (error_ == nullptr) return true;
    *why = std::string("rate conversion failed (") + error_ + ")";
    return false;
  }
  void skip(std::size_t frames) { skip_ = frames; }
  void into(float* out, std::size_t frames) {
    out_ = out;
    outFrames_ = frames;
  }
  std::size_t made() const { return made_; }

  // Converts `frames` frames of `in`; `in` null flushes what the filter still holds.
  bool feed(const float* in, std::size_t frames, std::string* why) {
    std::size_t offset = 0;
    while (true) {
      std::size_t used = 0, done = 0;
      error_ = soxr_process(soxr_, in ? in + offset * channels_ : nullptr, frames - offset, &used,
                            scratch_.data(), kScratch, &done);
      if (!ok(why)) return false;
      offset += used;
      keep(done);
      if (in ? offset == frames : done == 0) return true;
    }
  }

 private:
  static constexpr std::size_t kScratch = 8192;

  void keep(std::size_t done) {
    std::size_t from = 0;
    if (skip_ > 0) {
      from = std::min(skip_, done);
      skip_ -= from;
    }
    const std::size_t n = std::min(done - from, outFrames_ - made_);
    std::copy_n(scratch_.data() + from * channels_, n * channels_, out_ + made_ * channels_);
    made_ += n;
  }

  soxr_t soxr_ = nullptr;
  soxr_error_t error_ = nullptr;
  unsigned channels_;
  std::vector<float> scratch_;
  std::size_t skip_ = 0;
  float* out_ = nullptr;
  std::size_t outFrames_ = 0, made_ = 0;
};

}  // namespace

bool readSoundFile(const std::string& path, int rate, const SoundLimits& limits, DecodedSound* out,
                   std::string* error) {
  out->pcm16.clear();
  out->floats.clear();
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  RegularFile file;
  if (!file.open(path, limits.maxFileBytes, error)) return false;
  const int fd = file.fd();
  SndFile snd;
  std::string why;
  if (!openSnd(file, &snd, &why)) return fail(why);
  SF_INFO& info = snd.info;

  if (info.channels != 1 && info.channels != 2)
    return fail("has " + std::to_string(info.channels) +
                " channels; a sound must be mono or stereo");
  if (info.samplerate < kMinRate || info.samplerate > kMaxRate)
    return fail("sample rate " + std::to_string(info.samplerate) + " Hz is outside " +
                std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) + " Hz");
  if (info.frames == SF_COUNT_MAX) {
    // No length in the header (a FLAC written to a pipe, an Ogg stream whose last page is
    // missing): the stream is decoded to its end, no further than the longest sound allowed,
    // and judged by what it holds.
    const double perFrame = static_cast<double>(info.samplerate) / rate;
    const double allowed = limits.exactFrames > 0
                               ? static_cast<double>(limits.exactFrames) * perFrame + 1
                               : static_cast<double>(limits.maxFrames) * perFrame + 1;
    const auto most = static_cast<sf_count_t>(allowed);
    std::vector<float> scratch(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t counted = 0;
    for (sf_count_t n = 0;
         counted <= most && (n = sf_readf_float(snd.f, scratch.data(), 4096)) > 0;)
      counted += n;
    if (counted > most)
      return fail(
          limits.exactFrames > 0
              ? "loop comes to more than " + framesText(allowed / perFrame) + " frames at " +
                    std::to_string(rate / 1000) + " kHz; every loop must be exactly " +
                    std::to_string(limits.exactFrames) + " frames (" +
                    secondsText(static_cast<double>(limits.exactFrames) / rate) + ")"
              : "lasts more than " + secondsText(static_cast<double>(limits.maxFrames) / rate) +
                    "; a sound may last at most " +
                    secondsText(static_cast<double>(limits.maxFrames) / rate));
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && !oggEndsWhole(fd))
      return fail("truncated after " + std::to_string(counted) +
                  " frames: the stream ends without its last page");
    if (sf_error(snd.f) != SF_ERR_NO_ERROR)
      return fail("damaged after " + std::to_string(counted) + " frames (" + sf_strerror(snd.f) +
                  ")");
    if (sf_seek(snd.f, 0, SEEK_SET) != 0)
      return fail("has no length in its header and cannot be read again from its start");
    info.frames = counted;
  }
  if (info.frames <= 0) return fail("holds no audio");
  if (std::string detail; cutShort(snd.f, &detail))
    return fail("truncated: the header declares more audio than the file holds (" + detail + ")");

  // The length at the engine's rate, from the header alone, before anything is allocated.
  const double exact =
      static_cast<double>(info.frames) * rate / static_cast<double>(info.samplerate);
  const double at = static_cast<double>(info.samplerate) / 1000;
  const std::string asRead = std::to_string(info.frames) + " frames at " + framesText(at) + " kHz";
  if (limits.exactFrames > 0) {
    // Within range, the integer sum is exact: frames * rate stays far below 2^63.
    const bool near = std::fabs(exact - static_cast<double>(limits.exactFrames)) < 1.0;
    const std::int64_t converted =
        near ? (info.frames * rate + info.samplerate / 2) / info.samplerate : -1;
    if (converted != limits.exactFrames)
      return fail("loop comes to " + framesText(exact) + " frames at " +
                  std::to_string(rate / 1000) + " kHz (" + asRead + "); every loop must be " +
                  "exactly " + std::to_string(limits.exactFrames) + " frames (" +
                  secondsText(static_cast<double>(limits.exactFrames) / rate) + ")");
  } else if (exact > static_cast<double>(limits.maxFrames)) {
    return fail("is " + secondsText(static_cast<double>(info.frames) / info.samplerate) +
                " long; a sound may last at most " +
                secondsText(static_cast<double>(limits.maxFrames) / rate));
  }
  const auto inFrames = static_cast<std::size_t>(info.frames);
  const auto channels = static_cast<std::size_t>(info.channels);
  const auto outFrames = static_cast<std::size_t>(std::llround(exact));
  if (outFrames == 0) return fail("holds no audio (less than one frame at the engine's rate)");

  auto shortRead = [&](sf_count_t got) {
    return fail("truncated: the header declares " + std::to_string(info.frames) + " frames, only " +
                std::to_string(got) + " could be read" +
                (sf_error(snd.f) != SF_ERR_NO_ERROR ? std::string(" (") + sf_strerror(snd.f) + ")"
                                                    : std::string()));
  };

  if (info.samplerate == rate && isPcm16(info.format)) {
    // Stored as 16-bit already: read as it is, no float in between.
    std::vector<std::int16_t>& pcm = out->pcm16;
    pcm.resize(inFrames * channels);
    const sf_count_t got = sf_readf_short(snd.f, pcm.data(), info.frames);
    if (got != info.frames) {
      pcm.clear();
      return shortRead(got);
    }
    if (channels == 1) monoToStereo(pcm, inFrames);
    return true;
  }

  if (info.samplerate == rate) {
    std::vector<float>& pcm = out->floats;
    pcm.resize(inFrames * channels);
    const sf_count_t got = sf_readf_float(snd.f, pcm.data(), info.frames);
    if (got != info.frames) {
      pcm.clear();
      return shortRead(got);
    }
    // A float file can hold NaN, infinity or values near float's range, any of which would
    // poison the whole mix and its limiter.
    if (const std::string bad = sampleFault(pcm); !bad.empty()) {
      pcm.clear();
      return fail(bad);
    }
    if (channels == 1) monoToStereo(pcm, inFrames);
    return true;
  }
  std::vector<float> converted(outFrames * channels);
  RateConverter convert(info.samplerate, rate, static_cast<unsigned>(channels));
  if (!convert.ok(&why)) return fail(why);
  if (limits.exactFrames > 0) {
    // A loop is converted as the circle it plays: its end runs into its start, so that the
    // converter's filter sees what comes before the first frame and after the last, and the
    // seam stays as seamless as the file's. The loop is small (a few seconds), read whole.
    std::vector<float> in(inFrames * channels);
    const sf_count_t got = sf_readf_float(snd.f, in.data(), info.frames);
    if (got != info.frames) return shortRead(got);
    if (const std::string bad = sampleFault(in); !bad.empty()) return fail(bad);
    const std::size_t unit =
        static_cast<std::size_t>(info.samplerate / std::gcd(info.samplerate, rate));
    const std::size_t wrap =
        std::min(inFrames, (static_cast<std::size_t>(info.samplerate) / 10 / unit + 1) * unit);
    convert.skip(wrap * static_cast<std::size_t>(rate) / static_cast<std::size_t>(info.samplerate));
    convert.into(converted.data(), outFrames);
    if (!convert.feed(in.data() + (inFrames - wrap) * channels, wrap, &why) ||
        !convert.feed(in.data(), inFrames, &why) || !convert.feed(in.data(), wrap, &why) ||
        !convert.feed(nullptr, 0, &why))
      return fail(why);
  } else {
    // A one-shot starts from silence and ends in it: converted as it is decoded, a block at a
    // time, so that only the result is held whole.
    convert.into(converted.data(), outFrames);
    constexpr sf_count_t kBlock = 16384;
    std::vector<float> block(static_cast<std::size_t>(kBlock) * channels);
    for (sf_count_t read = 0; read < info.frames;) {
      const sf_count_t want = std::min(kBlock, info.frames - read);
      const sf_count_t got = sf_readf_float(snd.f, block.data(), want);
      if (got != want) return shortRead(read + got);
      read += got;
      block.resize(static_cast<std::size_t>(got) * channels);
      if (const std::string bad = sampleFault(block); !bad.empty()) return fail(bad);
      if (!convert.feed(block.data(), static_cast<std::size_t>(got), &why)) return fail(why);
    }
    if (!convert.feed(nullptr, 0, &why)) return fail(why);
  }
  // The converter's own length is the input's at the new rate, rounded; a frame short at the
  // very end (rounding the other way) stays silent.
  if (convert.made() + 1 < outFrames)
    return fail("rate conversion gave " + std::to_string(convert.made()) + " frames instead of " +
                std::to_string(outFrames));
  // The converter's filter rings: samples near the limit can come out past it.
  if (const std::string bad = sampleFault(converted); !bad.empty())
    return fail(bad + ", converted");
  if (channels == 1) monoToStereo(converted, outFrames);
  out->floats = std::move(converted);
  return true;
}

}  // namespace orv::audio
