// The headless runner's input script: one timed event per line. Reading it is a pure function
// from text to events or a list of errors, so that malformed scripts are refused before
// anything runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/printable.h"

namespace orv::cli {

enum class Verb {
  Touch,
  Click,
  Press,
  Move,
  Release,
  Over,
  Out,
  Key,
  KeyDown,
  KeyUp,
  Type,
  Select,
  Tap,
  FingerDown,
  FingerMove,
  FingerUp,
  Deactivate,
  Ad,
  Dump,
};

enum class AdAction { Ready, Dismiss, Fail };

// One scripted event. Only the fields its verb uses are set.
struct ScriptEvent {
  double timeMs = 0.0;
  std::int64_t line = 0;  // 1-based line of the script
  Verb verb = Verb::Touch;
  std::string name;  // control name (touch, click, press, over, out, select, tap) or dump file
  std::string text;  // type
  double x = 0.0, y = 0.0;  // move, fingerdown, fingermove
  int finger = 0;           // fingerdown, fingermove, fingerup: which finger, 1 to 10
  int keyCode = 0, charCode = 0;
  AdAction ad = AdAction::Ready;
};

struct ScriptError {
  std::int64_t line = 0;
  std::string reason;
};

// The largest script read, and how many of its errors are kept and shown: a file of garbage
// costs a bounded amount of memory and a screenful of messages.
inline constexpr std::uint64_t kMaxScriptBytes = 4 << 20;
inline constexpr std::size_t kKeptScriptErrors = 100;
inline constexpr std::size_t kShownScriptErrors = 20;

struct Script {
  std::vector<ScriptEvent> events;
  std::vector<ScriptError> errors;  // the first kKeptScriptErrors found
  std::int64_t errorCount = 0;      // all of them
  bool ok() const { return errorCount == 0; }
  void addError(std::int64_t line, std::string reason);
};

// Reads a script: `<time in ms> <verb> [arguments]` per line, `#` to the end of a line is a
// comment, blank lines are skipped. Times must not decrease. Every malformed line gives one
// error; the events are those of the well-formed lines.
Script parseScript(std::string_view text);

// Checks the control names the events use; `known` says whether the layout has a name. Adds
// one error per unknown name.
void checkControlNames(Script& script, const std::function<bool(const std::string&)>& known);

// Adds an error for every event later than `endMs`: such an event would never run.
void checkEndTime(Script& script, double endMs);

// "FILE:LINE: reason", one per line in line order, at most kShownScriptErrors of them and then
// a line saying how many more there are.
std::string formatErrors(const Script& script, std::string_view fileName);

// The verb's script word, for messages.
const char* verbName(Verb verb);

}  // namespace orv::cli
