#include "tools/loopgen/speech.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tools/loopgen/dsp.h"

extern char** environ;

namespace orv::loopgen {
namespace {

std::atomic<bool> gSpeech{true};

// Runs a program with a fixed argument list, its standard output read into memory.
bool runToMemory(std::vector<std::string> args, std::vector<uint8_t>& out) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  uint8_t buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
unsigned le16(const uint8_t* p) {
  return static_cast<unsigned>(p[0] | (p[1] << 8));
}

// Mono samples of a 16-bit PCM WAV in memory; espeak-ng streams it, so the chunk lengths may
// be placeholders: whatever follows the data header is taken.
bool decodeWav(const std::vector<uint8_t>& b, std::vector<double>& x, int& rate) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
    return false;
  unsigned channels = 0;
  for (std::size_t pos = 12; pos + 8 <= b.size();) {
    const std::size_t len = std::min<std::size_t>(le32(&b[pos + 4]), b.size() - pos - 8);
    if (!std::memcmp(&b[pos], "fmt ", 4) && len >= 16) {
      if (le16(&b[pos + 8]) != 1 || le16(&b[pos + 22]) != 16) return false;
      channels = le16(&b[pos + 10]);
      rate = static_cast<int>(le32(&b[pos + 12]));
    } else if (!std::memcmp(&b[pos], "data", 4)) {
      if (!channels || rate <= 0) return false;
      const std::size_t frames = len / (2 * channels);
      x.assign(frames, 0.0);
      for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
          x[i] += static_cast<int16_t>(le16(&b[pos + 8 + 2 * (i * channels + c)])) /
                  (32768.0 * channels);
      return true;
    }
    pos += 8 + len + (len & 1);
  }
  return false;
}

}  // namespace

void setSpeechEnabled(bool enabled) {
  gSpeech = enabled;
}
bool speechEnabled() {
  return gSpeech;
}

std::vector<double> resampleToPack(const std::vector<double>& x, int rate) {
  if (rate == kRate) return x;
  const double ratio = static_cast<double>(rate) / kRate;  // input samples per output sample
  const double cutoff = std::min(1.0, 1.0 / ratio);
  const int taps = 24;
  const std::size_t n = static_cast<std::size_t>(std::floor(static_cast<double>(x.size()) / ratio));
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) * ratio;
    int64_t c = static_cast<int64_t>(std::floor(t));
    double acc = 0.0;
    for (int64_t k = c - taps + 1; k <= c + taps; ++k) {
      if (k < 0 || k >= static_cast<int64_t>(x.size())) continue;
      double d = t - static_cast<double>(k);
      double arg = kPi * d * cutoff;
      double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
      double w = 0.42 + 0.5 * std::cos(kPi * d / taps) + 0.08 * std::cos(2.0 * kPi * d / taps);
      acc += x[static_cast<std::size_t>(k)] * sinc * cutoff * w;
    }
    y[i] = acc;
  }
  return y;
}

std::vector<double> speak(const Utterance& u) {
  if (!speechEnabled()) return {};
  std::vector<uint8_t> wav;
  if (!runToMemory({"espeak-ng", "--stdout", "-v", u.voice, "-s", std::to_string(u.speed), "-p",
                    std::to_string(u.pitch), "-a", std::to_string(u.amplitude), u.text},
                   wav))
    return {};
  std::vector<double> x;
  int rate = 0;
  if (!decodeWav(wav, x, rate) || x.empty()) return {};
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  if (peak <= 0) return {};
  std::size_t first = 0, last = x.size();
  while (first < last && std::fabs(x[first]) < 0.01 * peak) ++first;
  while (last > first && std::fabs(x[last - 1]) < 0.01 * peak) --last;
  const std::size_t margin = static_cast<std::size_t>(0.005 * rate);
  first = first > margin ? first - margin : 0;
  last = std::min(x.size(), last + margin);
  std::vector<double> cut(x.begin() + static_cast<std::ptrdiff_t>(first),
                          x.begin() + static_cast<std::ptrdiff_t>(last));
  std::vector<double> y = resampleToPack(cut, rate);
  peak = 0;
  for (double v : y) peak = std::max(peak, std::fabs(v));
  if (peak > 0)
    for (double& v : y) v /= peak;
  return y;
}

std::vector<double> pitchTrack(const std::vector<double>& x) {
  // YIN on the signal decimated four times (12 kHz is plenty for a voice's fundamental).
  constexpr int kDown = 4, kRateDown = kRate / kDown;
  constexpr int kWin = kRateDown / 25;  // 40 ms
  constexpr int kMinLag = kRateDown / 600, kMaxLag = kRateDown / 60;
  std::vector<double> s(x.size() / kDown + kWin + kMaxLag + 2, 0.0);
  for (std::size_t i = 0; i + kDown <= x.size(); i += kDown)
    s[i / kDown] = 0.25 * (x[i] + x[i + 1] + x[i + 2] + x[i + 3]);
  double peak = 0;
  for (double v : s) peak = std::max(peak, std::fabs(v));
  std::vector<double> f0;
  std::vector<double> d(kMaxLag + 2);
  for (std::size_t start = 0; start * kDown < x.size(); start += kPitchHop / kDown) {
    double rms = 0;
    for (int i = 0; i < kWin; ++i)
      rms += s[start + static_cast<std::size_t>(i)] * s[start + static_cast<std::size_t>(i)];
    rms = std::sqrt(rms / kWin);
    if (rms < 0.03 * peak) {
      f0.push_back(0.0);
      continue;
    }
    double running = 0;
    d[0] = 1.0;
    for (int lag = 1; lag <= kMaxLag + 1; ++lag) {
      double sum = 0;
      for (int i = 0; i < kWin; ++i) {
        const double e =
            s[start + static_cast<std::size_t>(i)] - s[start + static_cast<std::size_t>(i + lag)];
        sum += e * e;
      }
      running += sum;
      d[static_cast<std::size_t>(lag)] = running > 0 ? sum * lag / running : 1.0;
    }
    int best = -1;
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
      if (d[static_cast<std::size_t>(lag)] < 0.2 &&
          d[static_cast<std::size_t>(lag)] <= d[static_cast<std::size_t>(lag + 1)]) {
        best = lag;
        break;
      }
    }
    if (best < 0) {
      f0.push_back(0.0);
      continue;
    }
    const double a = d[static_cast<std::size_t>(best - 1)], b = d[static_cast<std::size_t>(best)],
                 c = d[static_cast<std::size_t>(best + 1)];
    const double den = a - 2 * b + c;
    const double lag = best + (den > 0 ? 0.5 * (a - c) / den : 0.0);
    f0.push_back(kRateDown / lag);
  }
  return f0;
}

namespace {

// The pitch track with the tracker's odd octave slips taken out (a median over five hops) and
// every unvoiced hop marked 0.
std::vector<double> smoothPitch(const std::vector<double>& x) {
  std::vector<double> f0 = pitchTrack(x);
  std::vector<double> smooth(f0.size(), 0.0);
  for (std::size_t i = 0; i < f0.size(); ++i) {
    if (f0[i] <= 0) continue;
    std::vector<double> w;
    for (std::size_t j = i >= 2 ? i - 2 : 0; j < std::min(f0.size(), i + 3); ++j)
      if (f0[j] > 0) w.push_back(f0[j]);
    std::nth_element(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(w.size() / 2), w.end());
    smooth[i] = w[w.size() / 2];
  }
  return smooth;
}

}  // namespace

std::vector<double> retune(const std::vector<double>& x, double targetHz, const Vibrato& vibrato) {
  if (x.size() < 4) return x;
  const std::vector<double> f0 = smoothPitch(x);
  // The pitch at a position: the hop whose 40 ms window is centred nearest; 0 where unvoiced.
  auto pitchAt = [&](double pos) {
    const double u = std::max(0.0, (pos - 960.0) / kPitchHop);
    const std::size_t h = std::min(f0.size() - 1, static_cast<std::size_t>(std::lround(u)));
    return f0.empty() ? 0.0 : f0[h];
  };
  const double n = static_cast<double>(x.size());
  constexpr double kUnvoicedStep = 240.0;  // 5 ms between the marks of unvoiced sound
  // Analysis marks: one per period of the voice where it is voiced, every 5 ms elsewhere.
  struct Mark {
    double at, period;
    bool voiced;
  };
  std::vector<Mark> marks;
  for (double pos = 0; pos < n;) {
    const double f = pitchAt(pos);
    const double period = f > 0 ? kFs / f : kUnvoicedStep;
    marks.push_back({pos, period, f > 0});
    pos += period;
  }
  // Synthesis: grains of two periods, Hann-windowed round the analysis mark nearest in time,
  // laid one target period apart where the voice is voiced (so the pitch is the note's and
  // the spectral envelope, the formants, the voice's own) and where they were elsewhere.
  std::vector<double> y(x.size(), 0.0), wsum(x.size(), 0.0);
  std::size_t k = 0;
  for (double out = 0; out < n;) {
    while (k + 1 < marks.size() && std::fabs(marks[k + 1].at - out) <= std::fabs(marks[k].at - out))
      ++k;
    const Mark& m = marks[k];
    const double half = m.period;
    const int64_t lo = static_cast<int64_t>(std::ceil(-half)), hi = static_cast<int64_t>(half);
    const int64_t centreOut = std::llround(out), centreIn = std::llround(m.at);
    for (int64_t j = lo; j <= hi; ++j) {
      const int64_t src = centreIn + j, dst = centreOut + j;
      if (src < 0 || dst < 0 || src >= static_cast<int64_t>(x.size()) ||
          dst >= static_cast<int64_t>(y.size()))
        continue;
      const double w = 0.5 + 0.5 * std::cos(kPi * static_cast<double>(j) / half);
      y[static_cast<std::size_t>(dst)] += w * x[static_cast<std::size_t>(src)];
      wsum[static_cast<std::size_t>(dst)] += w;
    }
    if (m.voiced) {
      const double t = out / kFs;
      double cents = 0;
      if (vibrato.cents > 0 && t > vibrato.delay)
        cents = vibrato.cents * std::min(1.0, (t - vibrato.delay) / 0.15) *
                std::sin(kTwoPi * vibrato.hz * (t - vibrato.delay));
      out += kFs / (targetHz * std::exp2(cents / 1200.0));
    } else {
      out += m.period;
    }
  }
  // Where the grains overlap more or less than a Hann pair, even the level out again.
  for (std::size_t i = 0; i < y.size(); ++i)
    if (wsum[i] > 1e-3) y[i] /= std::max(wsum[i], 0.5);
  return y;
}

}  // namespace orv::loopgen
