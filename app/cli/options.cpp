#include "app/cli/options.h"

#include <charconv>
#include <cmath>

namespace orv::cli {

namespace {

bool toDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(*out);
}

bool toU64(const std::string& s, std::uint64_t* out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// A window's side in points. Its pixels, four bytes each, are held several times over (the
// window, the renderer's target, a screenshot), so 8192 on a side (256 MiB of pixels) is the
// most a window may ask for.
constexpr int kMinWindowSide = 64;
constexpr int kMaxWindowSide = 8192;

// A virtual run of more than a day is surely a typo.
constexpr double kMaxSeconds = 86400;

bool toInt(const std::string& s, int* out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

int parseWindowOption(const std::vector<std::string>& args, std::size_t i, WindowOptions& o,
                      std::string* error) {
  std::string name = args[i], value;
  bool hasValue = false;
  if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  const bool takesValue =
      name == "--renderer" || name == "--screenshot" || name == "--after-ms" || name == "--size";
  const bool flag = name == "--fullscreen" || name == "--vsync" || name == "--no-vsync";
  if (!takesValue && !flag) return 0;
  o.given.push_back(name);
  if (flag) {
    if (hasValue) {
      *error = name + " takes no value";
      return -1;
    }
    if (name == "--fullscreen") o.fullscreen = true;
    if (name == "--vsync") o.vsync = 1;
    if (name == "--no-vsync") o.vsync = 0;
    return 1;
  }
  int used = 1;
  if (!hasValue) {
    if (i + 1 >= args.size()) {
      *error = name + " needs a value";
      return -1;
    }
    value = args[i + 1];
    used = 2;
  }
  if (name == "--renderer") {
    if (value != "auto" && value != "gpu" && value != "software") {
      *error = "--renderer takes auto, gpu or software, not \"" + value + "\"";
      return -1;
    }
    o.renderer = value;
  } else if (name == "--screenshot") {
    if (value.empty()) {
      *error = "--screenshot needs a file name";
      return -1;
    }
    o.screenshot = value;
  } else if (name == "--after-ms") {
    if (!toDouble(value, &o.afterMs) || o.afterMs < 0) {
      *error = "--after-ms takes a number of milliseconds, 0 or more, not \"" + value + "\"";
      return -1;
    }
  } else {  // --size
    const auto x = value.find('x');
    int w = 0, h = 0;
    if (x == std::string::npos || !toInt(value.substr(0, x), &w) ||
        !toInt(value.substr(x + 1), &h) || w < kMinWindowSide || h < kMinWindowSide ||
        w > kMaxWindowSide || h > kMaxWindowSide) {
      *error =
          "--size takes a window size like 1280x800 (64 to 8192 each way), not \"" + value + "\"";
      return -1;
    }
    o.width = w;
    o.height = h;
  }
  return used;
}

std::string usageText() {
  return "usage: orvane [--assets DIR] [--pack NAME] [--recordings DIR] [--seed N]\n"
         "              [--ads none|demo|sim] [--verbose] [--renderer auto|gpu|software]\n"
         "              [--size WxH] [--fullscreen] [--vsync|--no-vsync]\n"
         "              [--stage-width UNITS | --stage-height UNITS]\n"
         "              [--screenshot FILE [--after-ms N]]\n"
         "              [--link] [--output-latency MS] [--timing-log FILE]\n"
         "       orvane --list-packs [--assets DIR]\n"
         "       orvane --headless --seconds S [--script FILE] [--render OUT.wav]\n"
         "              [--dump FILE] [--seed N] [--assets DIR] [--pack NAME]\n"
         "              [--recordings DIR] [--ads none|sim] [--stage-width UNITS]\n"
         "              [--stage-height UNITS]\n"
         "       orvane --sessions [--state-dir DIR]\n"
         "       orvane --export ID|latest (--out FILE.flac | --stems DIR) [--from S]\n"
         "              [--to S] [--state-dir DIR] [--assets DIR]\n"
         "\n"
         "Without --headless, opens the mixer in a window.\n"
         "\n"
         "  --assets DIR       loop pack to use (b1.wav..b30.wav, bd.wav, stomp.wav,\n"
         "                     voicetag.wav); default: the pack next to the program\n"
         "  --pack NAME        play the pack NAME of the assets folder's packs.tsv\n"
         "                     (default: its first); the pack control switches packs\n"
         "  --list-packs       print the packs, one NAME<TAB>FOLDER a line, the default\n"
         "                     first, and quit\n"
         "  --recordings DIR   where REC MIX saves what you play (FLAC); default: the\n"
         "                     Orvane folder in your music folder\n"
         "  --seed N           seed of the random source (default 1)\n"
         "  --ads MODE         advertising: none, demo (window only) or sim (scripted)\n"
         "  --verbose          say what is happening on stderr\n"
         "  --stage-width U    lay the screen out U units wide, 800 tall: 1280 (16:10, the\n"
         "                     default) to 1867 (21:9) spreads the controls over a wider\n"
         "                     screen\n"
         "  --stage-height U   lay the screen out 1280 units wide, U tall: 800 (16:10, the\n"
         "                     default) to 960 (4:3) grows the pads and the middle band\n"
         "                     for a tablet's taller screen\n"
         "  --renderer R       draw the window through the GPU (gpu), on the CPU with SDL's\n"
         "                     software renderer (software), or the software one when no\n"
         "                     GPU is found (auto, the default)\n"
         "  --size WxH         window size in points, 64 to 8192 each way (default: the\n"
         "                     largest 16:10 size the screen holds)\n"
         "  --fullscreen       fill the screen (F11 switches it on and off)\n"
         "  --vsync            wait for the display on every frame (--no-vsync, the\n"
         "                     default, lets the loop pace frames itself)\n"
         "  --screenshot FILE  save the window as a picture, then quit (at most 256 MiB of\n"
         "                     pixels)\n"
         "  --after-ms N       when to take the screenshot, in ms (default 1000)\n"
         "  --link             join an Ableton Link session: play on its beat and tempo\n"
         "                     with the other apps on the network (the LINK button\n"
         "                     switches it on and off)\n"
         "  --output-latency MS  output latency the app cannot know (a Bluetooth speaker,\n"
         "                     a USB interface), added to what it assumes\n"
         "  --timing-log FILE  write each audio block's first output frame and the Link\n"
         "                     host time in microseconds it is due at the output, a tab\n"
         "                     between them\n"
         "  --headless         run on the simulated platform in virtual time, no window\n"
         "  --seconds S        length of a headless run in virtual seconds\n"
         "  --script FILE      timed input events, one per line: <ms> <verb> [arguments]\n"
         "                     verbs: touch, click, press NAME; move X Y; release;\n"
         "                     over, out NAME; key KEYCODE CHARCODE; keydown KEYCODE;\n"
         "                     keyup KEYCODE CHARCODE; type TEXT; select NAME;\n"
         "                     tap NAME; fingerdown, fingermove FINGER X Y;\n"
         "                     fingerup FINGER; deactivate; ad ready|dismiss|fail;\n"
         "                     dump FILE\n"
         "  --render OUT.wav   write the master output (48 kHz stereo 32-bit float)\n"
         "  --dump FILE        write the final state as JSON\n"
         "  --state-dir DIR    where the sessions are kept (default: $XDG_STATE_HOME/orvane,\n"
         "                     else ~/.local/state/orvane)\n"
         "  --sessions         list the kept sessions, newest first: ID, start, seconds\n"
         "  --export ID        render kept session ID (or latest) again as it was heard\n"
         "  --out FILE.flac    ... as one FLAC file (48 kHz 24-bit stereo)\n"
         "  --stems DIR        ... as one FLAC per loop and one-shot that sounded\n"
         "  --from S, --to S   ... only from S to T seconds into the session\n"
         "  --help             show this text\n";
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions r;
  Options& o = r.options;
  bool seenSeconds = false;
  std::vector<std::string> headlessOnly;
  std::vector<std::string> exportOnly;  // --export and what goes with it

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto flag = [&] {
      if (hasValue) r.error = name + " takes no value";
    };
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        r.error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };

    if (name == "--help" || name == "-h") {
      flag();
      o.help = true;
    } else if (name == "--headless") {
      flag();
      o.headless = true;
    } else if (name == "--verbose") {
      flag();
      o.verbose = true;
    } else if (name == "--assets") {
      if (take()) o.assets = value;
      if (r.ok() && value.empty()) r.error = "--assets needs a directory";
    } else if (name == "--pack") {
      if (take()) o.pack = value;
      if (r.ok() && value.empty()) r.error = "--pack needs a pack's name (see --list-packs)";
    } else if (name == "--list-packs") {
      flag();
      o.listPacks = true;
    } else if (name == "--recordings") {
      if (take()) o.recordings = value;
      if (r.ok() && value.empty()) r.error = "--recordings needs a directory";
    } else if (name == "--seed") {
      o.seedGiven = true;
      if (take() && !toU64(value, &o.seed))
        r.error =
            "--seed takes a whole number from 0 to 18446744073709551615, not \"" + value + "\"";
    } else if (name == "--ads") {
      if (take()) {
        if (value == "none")
          o.ads = AdsMode::None;
        else if (value == "demo")
          o.ads = AdsMode::Demo;
        else if (value == "sim")
          o.ads = AdsMode::Sim;
        else
          r.error = "--ads takes none, demo or sim, not \"" + value + "\"";
      }
    } else if (name == "--script" || name == "--render" || name == "--dump") {
      if (take()) {
        if (value.empty()) r.error = name + " needs a file name";
        (name == "--script" ? o.script : name == "--render" ? o.render : o.dump) = value;
        headlessOnly.push_back(name);
      }
    } else if (name == "--seconds") {
      if (take()) {
        if (!toDouble(value, &o.seconds) || o.seconds <= 0 || o.seconds > kMaxSeconds)
          r.error = "--seconds takes a number of seconds above 0 and at most 86400, not \"" +
                    value + "\"";
        seenSeconds = true;
        headlessOnly.push_back(name);
      }
    } else if (name == "--state-dir") {
      if (take()) o.stateDir = value;
      if (r.ok() && value.empty()) r.error = "--state-dir needs a directory";
    } else if (name == "--sessions") {
      flag();
      o.sessions = true;
    } else if (name == "--export" || name == "--out" || name == "--stems") {
      if (take()) {
        if (value.empty()) r.error = name + " needs a value";
        (name == "--export" ? o.exportId : name == "--out" ? o.out : o.stems) = value;
        exportOnly.push_back(name);
      }
    } else if (name == "--from" || name == "--to") {
      double v = 0;
      if (take() && (!toDouble(value, &v) || v < 0))
        r.error = name + " takes a number of seconds, 0 or more, not \"" + value + "\"";
      (name == "--from" ? o.from : o.to) = v;
      exportOnly.push_back(name);
    } else if (name == "--link") {
      flag();
      o.link = true;
      o.windowOnly.push_back(name);
    } else if (name == "--output-latency") {
      if (take() && (!toDouble(value, &o.outputLatencyMs) || o.outputLatencyMs < 0 ||
                     o.outputLatencyMs > 1000))
        r.error =
            "--output-latency takes a number of milliseconds from 0 to 1000, not \"" + value + "\"";
      o.windowOnly.push_back(name);
    } else if (name == "--timing-log") {
      if (take() && value.empty()) r.error = "--timing-log needs a file name";
      o.timingLog = value;
      o.windowOnly.push_back(name);
    } else if (name == "--stage-width") {
      if (take()) {
        if (!toDouble(value, &o.stageWidth) || o.stageWidth < 1280 || o.stageWidth > 1867)
          r.error =
              "--stage-width takes a width in layout units from 1280 (16:10) to 1867 "
              "(21:9), not \"" +
              value + "\"";
      }
    } else if (name == "--stage-height") {
      if (take()) {
        if (!toDouble(value, &o.stageHeight) || o.stageHeight < 800 || o.stageHeight > 960)
          r.error =
              "--stage-height takes a height in layout units from 800 (16:10) to 960 (4:3), "
              "not \"" +
              value + "\"";
      }
    } else if (const int used = parseWindowOption(args, i, o.window, &r.error); used != 0) {
      if (used > 0) i += static_cast<std::size_t>(used) - 1;
    } else if (name.rfind("-", 0) == 0) {
      r.error = "unknown option " + name;
    } else {
      r.error = "unexpected argument \"" + name + "\"";
    }
    if (!r.ok()) return r;
  }
  if (o.help || o.listPacks) return r;
  if (o.stageWidth > 1280 && o.stageHeight > 800) {
    r.error = "--stage-width and --stage-height go one at a time: a stage is wider or taller";
    return r;
  }

  const bool exporting = !o.exportId.empty();
  if (o.sessions || exporting) {
    const std::string mode = o.sessions ? "--sessions" : "--export";
    if (o.sessions && exporting)
      r.error = "--sessions and --export go alone, one at a time";
    else if (o.headless || !headlessOnly.empty())
      r.error = (o.headless ? std::string("--headless") : headlessOnly.front()) +
                " does not go with " + mode;
    else if (!o.window.given.empty())
      r.error = o.window.given.front() + " does not go with " + mode;
    else if (o.sessions && !exportOnly.empty())
      r.error = exportOnly.front() + " needs --export";
    else if (exporting && o.out.empty() == o.stems.empty())
      r.error = "--export needs --out FILE.flac or --stems DIR (one of them)";
    else if (o.to >= 0 && o.to <= o.from)
      r.error = "--to must come after --from";
    return r;
  }
  if (!exportOnly.empty()) {
    r.error = exportOnly.front() + " needs --export";
    return r;
  }

  if (o.headless) {
    if (!o.window.given.empty())
      r.error = o.window.given.front() + " needs the window; drop --headless";
    else if (!o.windowOnly.empty())
      r.error = o.windowOnly.front() + " needs the window; drop --headless";
    else if (!seenSeconds)
      r.error = "--headless needs --seconds S";
    else if (o.ads == AdsMode::Demo)
      r.error = "--ads demo needs the window; a headless run takes none or sim";
  } else {
    if (!headlessOnly.empty())
      r.error = headlessOnly.front() + " needs --headless";
    else if (o.window.afterMs >= 0 && o.window.screenshot.empty())
      r.error = "--after-ms needs --screenshot";
  }
  return r;
}

}  // namespace orv::cli
