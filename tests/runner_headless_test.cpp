// The orvane executable run headless end to end: a script of touches rendered to WAV and
// checked sample by sample against the sum of the loops, the JSON state dumps, the exit
// through the app's own exit button, reproducible seeds, and the refusals (exit code 2 with
// the reason) that stop a run before it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outbound/build_settings.h"
#include "outbound/menu.h"
#include "testing/synthetic_pack.h"

namespace orv {
namespace {

using namespace orv::testing;

namespace fs = std::filesystem;

const std::string kOrvane = ORV_BINARY_DIR "/orvane";

// ---- A small strict JSON reader, enough to check the dumps' syntax and values. ----

struct Json {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json& operator[](const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return v;
    throw std::out_of_range("no member " + key);
  }
  const Json& operator[](std::size_t i) const { return items.at(i); }
  bool has(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return true;
    return false;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string text) : s_(std::move(text)) {}
  Json parse() {
    Json v = value();
    ws();
    if (i_ != s_.size()) fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("JSON: " + why + " at offset " + std::to_string(i_));
  }
  void ws() {
    while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
  }
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail(std::string("expected '") + c + "'");
  }
  bool word(const char* w) {
    const std::size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  std::string string() {
    expect('"');
    std::string out;
    while (true) {
      if (i_ >= s_.size()) fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("raw control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = s_.at(i_++);
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const unsigned long cp = std::stoul(s_.substr(i_, 4), nullptr, 16);
          i_ += 4;
          if (cp >= 0x80) fail("non-ASCII \\u escape (not produced by the dump)");
          out += static_cast<char>(cp);
          break;
        }
        default:
          fail("bad escape");
      }
    }
  }
  Json value() {
    ws();
    Json v;
    if (i_ >= s_.size()) fail("unexpected end");
    const char c = s_[i_];
    if (c == '{') {
      v.type = Json::Object;
      ++i_;
      if (eat('}')) return v;
      do {
        ws();
        std::string k = string();
        expect(':');
        v.members.emplace_back(std::move(k), value());
      } while (eat(','));
      expect('}');
    } else if (c == '[') {
      v.type = Json::Array;
      ++i_;
      if (eat(']')) return v;
      do v.items.push_back(value());
      while (eat(','));
      expect(']');
    } else if (c == '"') {
      v.type = Json::String;
      v.str = string();
    } else if (word("true")) {
      v.type = Json::Bool;
      v.b = true;
    } else if (word("false")) {
      v.type = Json::Bool;
    } else if (word("null")) {
      v.type = Json::Null;
    } else {
      std::size_t used = 0;
      const std::string rest = s_.substr(i_, 40);
      if (!(c == '-' || (c >= '0' && c <= '9'))) fail("unexpected character");
      v.type = Json::Number;
      v.num = std::stod(rest, &used);
      i_ += used;
    }
    return v;
  }
  std::string s_;
  std::size_t i_ = 0;
};

Json readJson(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return JsonReader(s.str()).parse();
}

// ---- WAV output ----

struct Wav {
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<float> samples;
  std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
};

std::uint32_t le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Wav readWav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  Wav w;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
    throw std::runtime_error(path.string() + ": not a WAV file");
  if (le32(b.data() + 4) != b.size() - 8) throw std::runtime_error("RIFF size is wrong");
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = le32(b.data() + at + 4);
    const unsigned char* body = b.data() + at + 8;
    if (!std::memcmp(b.data() + at, "fmt ", 4)) {
      w.format = body[0] | body[1] << 8;
      w.channels = body[2] | body[3] << 8;
      w.rate = static_cast<int>(le32(body + 4));
      w.bits = body[14] | body[15] << 8;
    } else if (!std::memcmp(b.data() + at, "data", 4)) {
      if (at + 8 + size != b.size()) throw std::runtime_error("data size is wrong");
      w.samples.resize(size / 4);
      std::memcpy(w.samples.data(), body, size);
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

// ---- Running the binary ----

struct Result {
  int code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Headless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ =
        new fs::path(fs::temp_directory_path() / ("orv_headless_" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    fs::create_directories(pack());
    std::string error;
    ASSERT_TRUE(writeSyntheticPack(pack().string(), &error)) << error;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static fs::path pack() { return *root_ / "pack"; }
  static fs::path file(const std::string& name) { return *root_ / name; }

  static fs::path script(const std::string& name, const std::string& text) {
    const fs::path p = file(name);
    std::ofstream(p) << text;
    return p;
  }

  // Runs orvane with these arguments (each shell-quoted). `prefix` runs first in the same
  // shell (a limit on the size of the files it may write, say). Its sessions go to a state
  // folder of this process's own: in the build's shared one, a journal another test is
  // starting at that moment would be named on this run's stderr.
  static Result run(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string cmd = "XDG_STATE_HOME='" + file("state").string() + "'; export XDG_STATE_HOME; " +
                      prefix + "exec '" + kOrvane + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    const fs::path out = file("stdout.txt"), err = file("stderr.txt");
    cmd += " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  static std::vector<std::string> headless(const fs::path& scriptFile, double seconds,
                                           std::vector<std::string> more = {}) {
    std::vector<std::string> a = {
        "--headless", "--script",     scriptFile.string(), "--seconds", std::to_string(seconds),
        "--assets",   pack().string()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  static fs::path* root_;
};

fs::path* Headless::root_ = nullptr;

float at(const std::vector<float>& v, std::int64_t frame, int side) {
  return v[static_cast<std::size_t>(2 * frame + side)];
}

// Two pads a second apart: silence until the first touch, then the first loop from its start
// on the touch's own frame, then the exact sum of both loops at their common phase once the
// second has faded in. The dumps, mid-run and final, hold the state that produced it.
TEST_F(Headless, TwoPadsRenderSampleExactAndTheDumpsHoldTheState) {
  const fs::path s = script("pads.txt",
                            "# open the mixer, then two pads\n"
                            "4600 touch vcontrol\n"
                            "\n"
                            "5000 touch happer1   # restarts every loop, then switches 1 on\n"
                            "6000 touch happer2\n"
                            "6500 dump " +
                                file("mid.json").string() + "\n");
  const Result r = run(headless(
      s, 7.5, {"--render", file("pads.wav").string(), "--dump", file("final.json").string()}));
  ASSERT_EQ(r.code, 0) << r.err;

  const Wav w = readWav(file("pads.wav"));
  EXPECT_EQ(w.format, 3);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 48000);
  EXPECT_EQ(w.bits, 32);
  ASSERT_EQ(w.frames(), 7500 * 48);

  const std::vector<float> a = syntheticSound("b1");
  const std::vector<float> b = syntheticSound("b2");
  const std::int64_t f1 = 5000 * 48, f2 = 6000 * 48, ramp = 3 * 48;
  for (std::int64_t f = 0; f < f1; ++f)
    ASSERT_TRUE(at(w.samples, f, 0) == 0 && at(w.samples, f, 1) == 0) << "frame " << f;
  for (std::int64_t f = f1; f < f2; ++f)
    for (int c = 0; c < 2; ++c)
      ASSERT_EQ(at(w.samples, f, c), at(a, f - f1, c)) << "frame " << f << " side " << c;
  EXPECT_NE(at(w.samples, f2, 0), at(a, f2 - f1, 0)) << "the second pad is late";
  for (std::int64_t f = f2 + ramp; f < w.frames(); ++f)
    for (int c = 0; c < 2; ++c)
      ASSERT_EQ(at(w.samples, f, c), at(a, f - f1, c) + at(b, f - f1, c))
          << "frame " << f << " side " << c;

  const Json fin = readJson(file("final.json"));
  EXPECT_EQ(fin["time_ms"].num, 7500);
  EXPECT_EQ(fin["exit_code"].type, Json::Null);
  EXPECT_FALSE(fin["flags"]["restarter"].b);
  EXPECT_EQ(fin["flags"]["mixnum"].num, 4);
  EXPECT_TRUE(fin["flags"]["adis3"].b);
  for (const char* f : {"adis", "adis2"}) EXPECT_EQ(fin["flags"][f].type, Json::Bool) << f;
  const Json& ch = fin["channels"];
  ASSERT_EQ(ch.items.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) {
    const bool on = i < 2;
    EXPECT_EQ(ch[i]["n"].num, static_cast<double>(i + 1));
    EXPECT_EQ(ch[i]["hup"].b, !on) << i + 1;
    EXPECT_EQ(ch[i]["starter"].b, on) << i + 1;
    EXPECT_EQ(ch[i]["volume"].num, on ? 1.0 : 0.0) << i + 1;
    EXPECT_EQ(ch[i]["pan"].num, 0.0) << i + 1;
  }
  const Json& controls = fin["controls"];
  EXPECT_FALSE(controls["intro"]["visible"].b);
  EXPECT_FALSE(controls["covers"]["visible"].b);
  EXPECT_TRUE(controls["happer1"]["visible"].b);
  EXPECT_EQ(controls["rec"]["alpha"].num, 0);
  for (const char* k : {"visible", "alpha", "x", "y"})
    EXPECT_TRUE(controls["volume_mc17"].has(k)) << k;
  const Json& timers = fin["timers"];
  EXPECT_TRUE(timers["fl_TimerInstanceintro3"]["running"].b);
  EXPECT_EQ(timers["fl_TimerInstanceintro3"]["count"].num, 0);
  EXPECT_FALSE(timers["fl_CountDownTimerInstance"]["running"].b);
  EXPECT_FALSE(timers["blinktime30"]["running"].b);
  EXPECT_EQ(fin["recording"].type, Json::Array);
  EXPECT_EQ(fin["links"].type, Json::Array);

  const Json mid = readJson(file("mid.json"));
  EXPECT_EQ(mid["time_ms"].num, 6500);
  EXPECT_FALSE(mid["channels"][1]["hup"].b);
}

// The app's exit button ends the run where it is pressed: the WAV holds what was rendered up
// to then, the dump says how it ended, and orvane exits with the app's code.
TEST_F(Headless, TheExitButtonEndsTheRunThere) {
  const fs::path s =
      script("exit.txt", "4600 touch vcontrol\n5000 click exiter\n9000 touch happer1\n");
  const Result r = run(headless(
      s, 10, {"--render", file("exit.wav").string(), "--dump", file("exit.json").string()}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readWav(file("exit.wav")).frames(), 5000 * 48);
  const Json j = readJson(file("exit.json"));
  EXPECT_EQ(j["time_ms"].num, 5000);
  EXPECT_EQ(j["exit_code"].num, 0);
  EXPECT_TRUE(j["channels"][0]["hup"].b);  // the touch after the exit never ran
}

// Each kind of scripted input reaches the app: the scripted ad service, keys, the mix-size
// buttons, typing into the hidden field, a knob drag, and a deactivation after the twelve
// seconds, which ends the app.
TEST_F(Headless, ScriptedInputReachesTheApp) {
  // Where the third volume knob sits, from a dump of the state at start-up.
  Result r = run({"--headless", "--seconds", "0.1", "--assets", pack().string(), "--dump",
                  file("layout.json").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json layout = readJson(file("layout.json"));
  const Json& knob = layout["controls"]["volume_mc3"];
  const double x = knob["x"].num + knob["width"].num / 2;
  const double y = knob["y"].num + knob["height"].num / 2;

  const fs::path s = script("verbs.txt",
                            "3000 ad ready\n"
                            "4600 touch vcontrol\n"
                            "5000 key 65 97        # A: channel 1 on from the key map\n"
                            "5100 select num6\n"
                            "5200 type hello\n"
                            "5300 press volume_mc3\n"
                            "5310 move " +
                                std::to_string(x) + " " + std::to_string(y + 20) +
                                "\n"
                                "5320 release\n"
                                "5330 move 0 0\n"
                                "5400 click siblingapp\n"
                                "13000 deactivate\n");
  r = run(headless(s, 14, {"--ads", "sim", "--dump", file("verbs.json").string()}));
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = readJson(file("verbs.json"));
  EXPECT_EQ(j["time_ms"].num, 13000);  // the deactivation ended the run
  EXPECT_EQ(j["exit_code"].num, 0);
  EXPECT_EQ(j["ads"]["interstitialShows"].num, 1);
  EXPECT_FALSE(j["channels"][0]["hup"].b);
  EXPECT_FALSE(j["channels"][0]["starter"].b);
  EXPECT_EQ(j["channels"][0]["volume"].num, 1);
  EXPECT_EQ(j["flags"]["mixnum"].num, 6);
  EXPECT_TRUE(j["controls"]["num6"]["selected"].b);
  EXPECT_EQ(j["controls"]["tf"]["text"].str, "");
  EXPECT_NEAR(j["controls"]["volume_mc3"]["y"].num, knob["y"].num + 20, 1e-9);
  EXPECT_EQ(j["controls"]["volume_mc3"]["x"].num, knob["x"].num);
  ASSERT_EQ(j["links"].items.size(), 1u);
  EXPECT_EQ(j["links"][0]["uri"].str,
            "market://details?id=" + percentEncode(buildSettings().siblingAppId));
  EXPECT_EQ(j["links"][0]["target"].str, "_blank");
}

// Fingers as the glass reports them: two hold two faders and drag them at once, a third taps a
// mix size; the dump holds both faders where their fingers left them and the size tapped.
TEST_F(Headless, FingersDragTwoFadersAtOnceAndTapAMixSize) {
  Result r = run({"--headless", "--seconds", "0.1", "--assets", pack().string(), "--dump",
                  file("layout2.json").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json layout = readJson(file("layout2.json"));
  const auto centre = [&](const char* name) {
    const Json& c = layout["controls"][name];
    return std::make_pair(c["x"].num + c["width"].num / 2, c["y"].num + c["height"].num / 2);
  };
  const auto [ax, ay] = centre("volume_mc3");
  const auto [bx, by] = centre("volume_mc20");
  std::string s = "4600 touch vcontrol\n";
  const auto at = [](double x, double y) { return std::to_string(x) + " " + std::to_string(y); };
  s += "5000 fingerdown 1 " + at(ax, ay) + "\n";
  s += "5000 fingerdown 2 " + at(bx, by) + "\n";
  for (int step = 1; step <= 5; ++step) {
    const std::string t = std::to_string(5000 + 10 * step);
    s += t + " fingermove 1 " + at(ax, ay + 3 * step) + "\n";
    s += t + " fingermove 2 " + at(bx, by + 5 * step) + "\n";
  }
  s += "5100 fingerup 2\n5100 fingerup 1\n5200 tap num7\n";
  r = run(headless(script("fingers.txt", s), 5.5, {"--dump", file("fingers.json").string()}));
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = readJson(file("fingers.json"));
  EXPECT_NEAR(j["controls"]["volume_mc3"]["y"].num, layout["controls"]["volume_mc3"]["y"].num + 15,
              1e-9);
  EXPECT_NEAR(j["controls"]["volume_mc20"]["y"].num,
              layout["controls"]["volume_mc20"]["y"].num + 25, 1e-9);
  EXPECT_TRUE(j["controls"]["num7"]["selected"].b);
  EXPECT_FALSE(j["controls"]["num4"]["selected"].b);
  EXPECT_EQ(j["flags"]["mixnum"].num, 7);
}

// The same script and seed give the same output; the song generator draws from the seed.
TEST_F(Headless, TheSeedMakesRunsReproducible) {
  const fs::path s = script("song.txt", "4600 touch vcontrol\n5000 touch songgen\n");
  auto render = [&](const std::string& seed, const std::string& name) {
    const Result r = run(headless(s, 16, {"--seed", seed, "--render", file(name).string()}));
    EXPECT_EQ(r.code, 0) << r.err;
    return readWav(file(name)).samples;
  };
  const std::vector<float> one = render("7", "s7a.wav");
  EXPECT_TRUE(one == render("7", "s7b.wav")) << "same seed, different output";
  EXPECT_TRUE(slurp(file("s7a.wav")) == slurp(file("s7b.wav"))) << "same samples, other bytes";
  EXPECT_TRUE(one != render("8", "s8.wav")) << "the seed does not reach the song generator";
}

struct Refusal {
  std::vector<std::string> args;  // after the common headless ones; "SCRIPT" for a script
  const char* script;             // text of the script, or null for none
  const char* message;            // expected on stderr; "SCRIPT" stands for its path
};

// Every bad input stops the run before it starts: exit code 2, the reason on stderr, and no
// output file.
TEST_F(Headless, BadInputStopsTheRunBeforeItStarts) {
  const Refusal cases[] = {
      {{}, "4600 touch vcontrol\n\n5000 tuch happer1\n", "SCRIPT:3: unknown verb \"tuch\"\n"},
      {{}, "5000 touch happer31\n", "SCRIPT:1: the layout has no control named \"happer31\"\n"},
      {{},
       "5000 touch happer1\n4000 release\n",
       "SCRIPT:2: time 4000 ms is before the previous event's 5000 ms (line 1)\n"},
      {{}, "5000 key 65\n", "SCRIPT:1: missing argument; usage: key KEYCODE CHARCODE\n"},
      {{}, "9000.5 release\n", "SCRIPT:1: time 9000.5 ms is after the end of the run (9000 ms)\n"},
  };
  for (const Refusal& c : cases) {
    const fs::path s = script("bad.txt", c.script);
    fs::remove(file("bad.wav"));
    const Result r = run(headless(s, 9, {"--render", file("bad.wav").string()}));
    std::string want = c.message;
    want.replace(want.find("SCRIPT"), 6, s.string());
    EXPECT_EQ(r.code, 2) << c.script;
    EXPECT_EQ(r.err, want) << c.script;
    EXPECT_FALSE(fs::exists(file("bad.wav"))) << c.script;
  }
}

// Script files that are no regular file of a sane size are refused at once, named, and never
// read: a FIFO would wait forever, /dev/zero grows without end, a directory reads as nothing.
TEST_F(Headless, ScriptsThatAreNoRegularFileOrTooLargeAreRefusedAtOnce) {
  const fs::path dir = file("bad_scripts");
  fs::remove_all(dir);
  fs::create_directories(dir / "a_directory.txt");
  ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.txt");
  fs::create_symlink(dir / "nowhere", dir / "dangling.txt");
  std::ofstream(dir / "big.txt") << "0 touch happer1\n";
  fs::resize_file(dir / "big.txt", 5 << 20);
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "\x1B[31m\n";
  std::ofstream(dir / "many.txt", std::ios::binary) << many;
  const std::pair<const char*, const char*> cases[] = {
      {"a_directory.txt", "is a directory (the script)"},
      {"fifo.txt", "is a FIFO (named pipe) (the script)"},
      {"zero.txt", "is a character device (the script)"},
      {"dangling.txt", "a link to a file that does not exist (the script)"},
      {"big.txt", "is 5.0 MiB; at most 4.0 MiB is read (the script)"},
      {"many.txt", "many.txt: 49980 more errors not shown"},
  };
  for (const auto& [name, said] : cases) {
    SCOPED_TRACE(name);
    fs::remove(file("bad.wav"));
    const auto start = std::chrono::steady_clock::now();
    const Result r = run(headless(dir / name, 9, {"--render", file("bad.wav").string()}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find((dir / name).string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 21) << r.err;
    EXPECT_FALSE(fs::exists(file("bad.wav")));
  }
}

// The files in `dir` other than `keep`: what a run left behind.
std::vector<std::string> leftovers(const fs::path& dir, const std::set<std::string>& keep) {
  std::vector<std::string> extra;
  for (const auto& e : fs::directory_iterator(dir))
    if (keep.count(e.path().filename().string()) == 0) extra.push_back(e.path().filename());
  return extra;
}

// Outputs appear whole or not at all: a run that fails part way (a file size limit standing
// in for a full disk, a stop signal, a script dump that cannot be written) leaves the earlier
// render and dump exactly as they were and no temporary file behind, and says why.
TEST_F(Headless, AFailedOrStoppedRunLeavesTheEarlierOutputsUntouched) {
  const fs::path dir = file("outputs");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path wav = dir / "take.wav", json = dir / "take.json";
  std::ofstream(wav) << "the previous render";
  std::ofstream(json) << "the previous dump";
  const std::set<std::string> keep = {"take.wav", "take.json"};
  auto untouched = [&] {
    EXPECT_EQ(slurp(wav), "the previous render");
    EXPECT_EQ(slurp(json), "the previous dump");
    EXPECT_EQ(leftovers(dir, keep), std::vector<std::string>{});
  };
  const fs::path s = script("outputs.txt", "4600 touch vcontrol\n5000 touch happer1\n");
  const std::vector<std::string> outputs = {"--render", wav.string(), "--dump", json.string()};

  // 10 s of float stereo is 3.7 MB; 1 MB may be written (ulimit counts 512-byte blocks). The
  // size limit's signal is ignored, as a full disk sends none.
  Result r = run(headless(s, 10, outputs), "trap '' XFSZ; ulimit -f 2048; ");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(wav.string() + ": write failed (System error : File too large"),
            std::string::npos)
      << r.err;
  untouched();

  // A dump into a folder that is not there is refused before the run.
  const fs::path bad = script("bad_dump.txt", "5000 touch happer1\n6000 dump " +
                                                  (dir / "nowhere" / "mid.json").string() + "\n");
  r = run(headless(bad, 7, outputs));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("bad_dump.txt:2: dump: " + (dir / "nowhere" / "mid.json").string() +
                       ": cannot create (No such file or directory)"),
            std::string::npos)
      << r.err;
  untouched();

  // SIGTERM part way through a long run: the handler only notes it; the run gives up its
  // outputs and says so.
  const fs::path err = file("stderr_term.txt");
  const std::string cmd = "'" + kOrvane + "' --headless --seconds 86400 --assets '" +
                          pack().string() + "' --render '" + wav.string() + "' --dump '" +
                          json.string() + "' 2>'" + err.string() + "'";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Once the render is under way: its temporary file is there and has sound in it. (The
  // checks before the run open and remove empty probes of their own, so an empty file alone
  // says nothing.)
  auto rendering = [&] {
    std::error_code ec;
    for (const auto& name : leftovers(dir, keep))
      if (name.rfind(".take.wav.", 0) == 0 && fs::file_size(dir / name, ec) > 0 && !ec) return true;
    return false;
  };
  for (int i = 0; i < 1000 && !rendering(); ++i) usleep(10000);
  EXPECT_TRUE(rendering()) << "the render never started";
  usleep(200000);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping";
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_NE(slurp(err).find("stopped by signal 15"), std::string::npos) << slurp(err);
  untouched();

  // And a good run replaces both.
  r = run(headless(s, 6, outputs));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readWav(wav).frames(), 6000 * 48);
  EXPECT_EQ(readJson(json)["time_ms"].num, 6000);
  EXPECT_EQ(leftovers(dir, keep), std::vector<std::string>{});
}

// Two outputs in one file, or an output over the script, would destroy one with the other:
// refused before the run, however the paths are spelled or linked.
TEST_F(Headless, OutputsThatAreTheSameFileAreRefused) {
  const fs::path dir = file("same");
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "out") << "kept";
  fs::create_hard_link(dir / "out", dir / "hard");
  fs::create_symlink(dir / "out", dir / "soft");
  const fs::path s = script("same.txt", "5000 touch happer1\n");
  const fs::path dumping = script("same_dump.txt", "5000 dump " + (dir / "out").string() + "\n");
  const std::string out = (dir / "out").string();
  struct Case {
    std::vector<std::string> args;
    const fs::path* scriptFile;
    std::string said;
  };
  const Case cases[] = {
      {{"--render", out, "--dump", out}, &s, "--render and --dump name the same file"},
      {{"--render", out, "--dump", (dir / "sub" / ".." / "out").string()}, &s, "the same file"},
      {{"--render", out, "--dump", (dir / "hard").string()}, &s, "the same file"},
      {{"--render", (dir / "soft").string(), "--dump", out}, &s, "the same file"},
      {{"--render", s.string()}, &s, "--script and --render name the same file"},
      {{"--render", out}, &dumping, "--render and " + dumping.string() + ":1: dump name the same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const Result r = run(headless(*c.scriptFile, 6, c.args));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "out"), "kept");
  }
  // State dumps, of the script and at the end, may share a file: the last one stays.
  const Result r = run(headless(dumping, 6, {"--dump", out}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readJson(dir / "out")["time_ms"].num, 6000);
  EXPECT_EQ(slurp(s), "5000 touch happer1\n");
}

// Outputs by kind. A device, a FIFO or a pipe is written through in place (a render as a WAV
// stream: sizes "unknown", the samples of a render to a file) and stays what it was; its
// write errors are said with the reason. A link is followed once: the file it points to is
// written, even where it points to nothing yet, and the link stays a link.
TEST_F(Headless, OutputsThatAreNoRegularFileAreWrittenInPlaceAndNeverReplaced) {
  const fs::path dir = file("kinds");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path s = script("kinds.txt", "4600 touch vcontrol\n5000 touch happer1\n");
  Result r = run(headless(s, 6, {"--render", (dir / "ref.wav").string()}));
  ASSERT_EQ(r.code, 0) << r.err;
  const Wav ref = readWav(dir / "ref.wav");
  ASSERT_EQ(ref.frames(), 6000 * 48);

  struct Case {
    std::string option, device;
    int code;
    std::string said;
  };
  const Case devices[] = {
      {"--render", "/dev/null", 0, ""},
      {"--dump", "/dev/null", 0, ""},
      {"--render", "/dev/full", 1, "orvane: /dev/full: write failed (No space left on device)\n"},
      {"--dump", "/dev/full", 1, "orvane: /dev/full: write failed (No space left on device)\n"},
  };
  for (const Case& c : devices) {
    SCOPED_TRACE(c.option + " " + c.device);
    r = run(headless(s, 6, {c.option, c.device}));
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, c.said);
    struct stat st {};
    ASSERT_EQ(::stat(c.device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.device << " was replaced";
  }

  // A FIFO, read as the run writes it.
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string streamed;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    streamed.assign(std::istreambuf_iterator<char>(in), {});
  });
  r = run(headless(s, 6, {"--render", fifo.string()}));
  ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // frees the reader if nothing came
  reader.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  const auto* b = reinterpret_cast<const unsigned char*>(streamed.data());
  ASSERT_GT(streamed.size(), 58u);
  EXPECT_EQ(streamed.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(b + 4), 0xFFFFFFFFu);
  const std::size_t data = streamed.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(le32(b + data + 4), 0xFFFFFFFFu);
  EXPECT_EQ(b[20] | b[21] << 8, 3);  // float samples
  ASSERT_EQ(streamed.size() - data - 8, ref.samples.size() * 4);
  EXPECT_EQ(std::memcmp(b + data + 8, ref.samples.data(), ref.samples.size() * 4), 0);

  // A pipe: the dump read through /dev/stdout.
  const std::string cmd = "'" + kOrvane + "' --headless --seconds 6 --assets '" + pack().string() +
                          "' --script '" + s.string() + "' --dump /dev/stdout 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string json;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) json.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(JsonReader(json).parse()["time_ms"].num, 6000);

  // Links, relative and pointing nowhere yet: the files they name are written.
  fs::create_symlink("target.wav", dir / "link.wav");
  fs::create_symlink("made.wav", dir / "dangling.wav");
  std::ofstream(dir / "target.wav") << "old";
  for (const char* link : {"link.wav", "dangling.wav"}) {
    SCOPED_TRACE(link);
    r = run(headless(s, 6, {"--render", (dir / link).string()}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(readWav(dir / link).samples, ref.samples);
  }
  EXPECT_EQ(readWav(dir / "made.wav").frames(), 6000 * 48);
  EXPECT_EQ(
      leftovers(dir, {"ref.wav", "pipe", "link.wav", "dangling.wav", "target.wav", "made.wav"}),
      std::vector<std::string>{});
}

// A run killed by SIGKILL leaves its temporary file behind: the next run that writes into
// that folder removes ours (our prefix, nobody writing it for a minute, its writer's lock
// gone) and says so, and leaves alone the fresh, the held and the foreign.
TEST_F(Headless, TemporariesAKilledRunLeftAreRemovedOnceTheirWriterIsGone) {
  const fs::path dir = file("stale");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto plant = [&](const std::string& name, int ageSeconds) {
    std::ofstream(dir / name) << "half a render";
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
    fs::last_write_time(dir / name, when);
    return dir / name;
  };
  const fs::path stale = plant(".out.wav.orvane-AbC123.part", 120);
  const fs::path staleDump = plant(".state.json.orvane-xYz789.part", 3600);
  plant(".out.wav.orvane-Fresh1.part", 10);
  const fs::path held = plant(".out.wav.orvane-Held42.part", 120);
  plant(".out.wav.tmp-AbC123", 120);
  plant("notes.part", 120);
  plant(".other.orvane-AbC12.part", 120);  // not six characters: not ours
  const int lock = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // a writer still at it, whatever the time says
  const fs::path s = script("stale.txt", "5000 touch happer1\n");
  const Result r = run(headless(
      s, 6, {"--render", (dir / "out.wav").string(), "--dump", (dir / "state.json").string()}));
  ::close(lock);
  EXPECT_EQ(r.code, 0) << r.err;
  for (const fs::path& gone : {stale, staleDump}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_NE(r.err.find("orvane: removed " + gone.string() +
                         ", an unfinished file of a run that was stopped\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(leftovers(dir, {"out.wav", "state.json"}).size(), 5u);
}

TEST_F(Headless, BadPacksAndCommandLinesAreRefusedWithExitCode2) {
  const fs::path broken = file("broken");
  fs::create_directories(broken);
  for (const auto& e : fs::directory_iterator(pack()))
    fs::copy(e.path(), broken / e.path().filename());
  fs::remove(broken / "b5.wav");
  const fs::path s = script("ok.txt", "5000 touch happer1\n");

  Result r =
      run({"--headless", "--seconds", "6", "--script", s.string(), "--assets", broken.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("b5.wav"), std::string::npos) << r.err;

  r = run({"--headless", "--seconds", "1", "--script", file("no-such-script.txt").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no-such-script.txt"), std::string::npos) << r.err;

  r = run({"--headless", "--seconds", "1", "--frobnicate"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("unknown option --frobnicate"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usage: orvane"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());

  r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("usage: orvane"), std::string::npos);
  EXPECT_NE(r.out.find("--headless"), std::string::npos);
  EXPECT_TRUE(r.err.empty());
}

}  // namespace
}  // namespace orv
