// The page's decoder of its Ogg Opus sounds, a standalone WebAssembly module (web/opus.js
// runs it in workers): opusfile over libopus, so the stream's pre-skip is dropped and its
// last page trimmed to the final granule position, and what comes out is every frame the
// encoder was given, at 48 kHz, as interleaved stereo float (a mono stream on both sides).
//
// One stream at a time: the caller copies the encoded bytes into orv_op_input(bytes), calls
// orv_op_decode(bytes), and reads the frames it returns from orv_op_output(). Both buffers
// stay valid until the next call.
#include <emscripten/emscripten.h>
#include <opusfile.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<unsigned char> input;
std::vector<float> output;

// Errors of orv_op_decode beyond opusfile's own (which are negative and above -200).
constexpr int kNotStereo = -200;  // more than two channels: not one of our sounds
constexpr int kTooLong = -201;    // longer than a sound of the pack can be
constexpr int kShort = -202;      // fewer frames than the stream's header promised
constexpr std::int64_t kMaxFrames = 48000 * 120;

struct Stream {
  OggOpusFile* file = nullptr;
  ~Stream() {
    if (file != nullptr) op_free(file);
  }
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE unsigned char* orv_op_input(int bytes) {
  input.assign(static_cast<std::size_t>(bytes > 0 ? bytes : 0), 0);
  return input.data();
}

// Decodes the first `bytes` bytes of the input; returns the number of stereo frames in
// orv_op_output(), or a negative error (opusfile's OP_E* codes, or the ones above).
EMSCRIPTEN_KEEPALIVE int orv_op_decode(int bytes) {
  if (bytes <= 0) return OP_ENOTFORMAT;
  if (static_cast<std::size_t>(bytes) > input.size()) return OP_EFAULT;
  int error = 0;
  Stream s;
  s.file = op_open_memory(input.data(), static_cast<std::size_t>(bytes), &error);
  if (s.file == nullptr) return error != 0 ? error : OP_EFAULT;
  if (op_channel_count(s.file, -1) > 2) return kNotStereo;
  const ogg_int64_t total = op_pcm_total(s.file, -1);
  if (total < 0) return static_cast<int>(total);
  if (total > kMaxFrames) return kTooLong;
  output.assign(static_cast<std::size_t>(total) * 2, 0.0f);
  std::int64_t done = 0;
  while (done < total) {
    const int n = op_read_float_stereo(s.file, output.data() + done * 2,
                                       static_cast<int>((total - done) * 2));
    if (n < 0) return n;
    if (n == 0) break;
    done += n;
  }
  if (done != total) return kShort;
  return static_cast<int>(total);
}

EMSCRIPTEN_KEEPALIVE float* orv_op_output() {
  return output.data();
}

}  // extern "C"
