// The command line of the orvane executable, for both the window and the headless runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::cli {

enum class AdsMode { Default, None, Demo, Sim };

// The window's own options, read by one parser for every program that opens the window
// (orvane, the layout preview).
struct WindowOptions {
  std::string renderer = "auto";  // auto, gpu or software
  std::string screenshot;         // save the window as PNG, then quit
  double afterMs = -1;            // when to take the screenshot; -1: not given
  int width = 0, height = 0;      // window size in points; 0: the default
  bool fullscreen = false;
  int vsync = -1;                  // presents wait for the display: 1 yes, 0 no, -1 the default
  std::vector<std::string> given;  // the window options on the command line, in order
};

// Reads the window option at args[i]: --renderer auto|gpu|software, --screenshot FILE,
// --after-ms N, --size WxH, --fullscreen, --vsync, --no-vsync; a value follows as the next
// argument or after '='. Returns how many arguments it took (1 or 2), 0 when args[i] is no
// window option, -1 with `error` set when its value is missing or wrong.
int parseWindowOption(const std::vector<std::string>& args, std::size_t i, WindowOptions& o,
                      std::string* error);

struct Options {
  bool help = false;
  bool headless = false;
  bool verbose = false;
  std::string assets;      // empty: the pack next to the binary
  std::string pack;        // --pack NAME: a pack of the assets folder's list; empty: the default
  bool listPacks = false;  // --list-packs: print the packs, one "NAME<TAB>FOLDER" a line
  std::uint64_t seed = 1;  // the random source's seed; runs are reproducible by default
  bool seedGiven = false;  // the window seeds from the clock unless --seed was given
  AdsMode ads = AdsMode::Default;
  std::string recordings;  // where REC MIX puts its files; empty: the user's music folder
  // Width of the stage in layout units, 1280 (16:10) to 1867 (21:9): a wider stage spreads the
  // controls across a wider screen.
  double stageWidth = 1280;
  // Height of the stage, 800 (16:10) to 960 (4:3), for a tablet: a taller stage grows the pads
  // and the band between them, 1280 wide.
  double stageHeight = 800;
  // Headless only.
  std::string script;  // empty: no scripted events
  std::string render;  // output WAV; empty: none
  std::string dump;    // final state as JSON; empty: none
  double seconds = 0;  // virtual length of the run
  // Window only.
  WindowOptions window;
  // The session journal's folder; empty: $XDG_STATE_HOME/orvane, else ~/.local/state/orvane.
  std::string stateDir;
  // --sessions: list the kept sessions. --export ID|latest: render one again, to --out FILE
  // (the mix) or --stems DIR (one file per sound), from --from to --to seconds.
  bool sessions = false;
  std::string exportId;
  std::string out;
  std::string stems;
  double from = 0;
  double to = -1;  // below 0: the session's end
  // Joins an Ableton Link session at start (where the build has Link).
  bool link = false;
  // Output latency the audio cannot know (a Bluetooth speaker, a USB interface), added to
  // what it assumes when it maps its frames to a Link session's time.
  double outputLatencyMs = 0;
  std::string timingLog;  // each audio block's first frame and its host time; empty: none
  std::vector<std::string> windowOnly;  // the window-only options above as given, in order
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is good
  bool ok() const { return error.empty(); }
};

// Reads the arguments after the program name. Options take their value as the next argument
// or after '=' (`--seed 3`, `--seed=3`).
ParsedOptions parseOptions(const std::vector<std::string>& args);

// The usage text printed by --help and after a bad command line.
std::string usageText();

}  // namespace orv::cli
