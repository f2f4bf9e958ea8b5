#include "app/cli/script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/utf8.h"
#include "platform/screen.h"

namespace orv::cli {

namespace {

struct VerbSpec {
  const char* word;
  Verb verb;
};

constexpr VerbSpec kVerbs[] = {
    {"touch", Verb::Touch},
    {"click", Verb::Click},
    {"press", Verb::Press},
    {"move", Verb::Move},
    {"release", Verb::Release},
    {"over", Verb::Over},
    {"out", Verb::Out},
    {"key", Verb::Key},
    {"keydown", Verb::KeyDown},
    {"keyup", Verb::KeyUp},
    {"type", Verb::Type},
    {"select", Verb::Select},
    {"tap", Verb::Tap},
    {"fingerdown", Verb::FingerDown},
    {"fingermove", Verb::FingerMove},
    {"fingerup", Verb::FingerUp},
    {"deactivate", Verb::Deactivate},
    {"ad", Verb::Ad},
    {"dump", Verb::Dump},
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first whitespace-separated word; `rest` keeps what follows it, trimmed.
std::string_view nextWord(std::string_view& rest) {
  rest = trim(rest);
  std::size_t i = 0;
  while (i < rest.size() && !isSpace(rest[i])) ++i;
  std::string_view word = rest.substr(0, i);
  rest = trim(rest.substr(i));
  return word;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  while (!(s = trim(s)).empty()) out.push_back(nextWord(s));
  return out;
}

std::optional<double> toDouble(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> toInt(std::string_view s, int lo, int hi) {
  if (s.empty()) return std::nullopt;
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

std::string quoted(std::string_view s) {
  return "\"" + printable(s, 40) + "\"";
}

std::string formatMs(double ms) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Number of arguments a verb takes; -1 for type (the rest of the line).
int arity(Verb v) {
  switch (v) {
    case Verb::Release:
    case Verb::Deactivate:
      return 0;
    case Verb::Move:
    case Verb::Key:
    case Verb::KeyUp:
      return 2;
    case Verb::FingerDown:
    case Verb::FingerMove:
      return 3;
    case Verb::Type:
      return -1;
    default:
      return 1;
  }
}

const char* argumentsText(Verb v) {
  switch (v) {
    case Verb::Move:
      return "X Y";
    case Verb::FingerDown:
    case Verb::FingerMove:
      return "FINGER X Y";
    case Verb::FingerUp:
      return "FINGER";
    case Verb::Key:
    case Verb::KeyUp:
      return "KEYCODE CHARCODE";
    case Verb::KeyDown:
      return "KEYCODE";
    case Verb::Type:
      return "TEXT";
    case Verb::Ad:
      return "ready|dismiss|fail";
    case Verb::Dump:
      return "FILE";
    case Verb::Release:
    case Verb::Deactivate:
      return "";
    default:
      return "NAME";
  }
}

constexpr int kMaxKeyCode = 65535;
// Fingers a script may hold down at once (numbered 1 to this).
constexpr int kMaxFingers = 10;
constexpr int kMaxCharCode = 0x10FFFF;

// Reads one non-blank, comment-free line into `ev`; returns the reason when malformed.
std::optional<std::string> parseLine(std::string_view line, ScriptEvent& ev) {
  std::string_view rest = line;
  const std::string_view timeWord = nextWord(rest);
  const auto t = toDouble(timeWord);
  if (!t) return "bad time " + quoted(timeWord) + ": expected milliseconds";
  if (*t < 0) return "time " + quoted(timeWord) + " is negative";
  ev.timeMs = *t;

  const std::string_view verbWord = nextWord(rest);
  if (verbWord.empty()) return std::string("missing verb after the time");
  const VerbSpec* spec = nullptr;
  for (const VerbSpec& v : kVerbs)
    if (verbWord == v.word) spec = &v;
  if (!spec) return "unknown verb " + quoted(verbWord);
  ev.verb = spec->verb;
  const std::string usage =
      std::string(spec->word) +
      (*argumentsText(ev.verb) ? std::string(" ") + argumentsText(ev.verb) : std::string());

  if (ev.verb == Verb::Type) {
    if (rest.empty()) return "missing text; usage: " + usage;
    ev.text = std::string(rest);
    return std::nullopt;
  }
  const std::vector<std::string_view> args = words(rest);
  const int want = arity(ev.verb);
  if (static_cast<int>(args.size()) < want) return std::string("missing argument; usage: ") + usage;
  if (static_cast<int>(args.size()) > want)
    return "extra argument " + quoted(args[static_cast<std::size_t>(want)]) + "; usage: " + usage;

  switch (ev.verb) {
    case Verb::Move: {
      const auto x = toDouble(args[0]), y = toDouble(args[1]);
      if (!x) return "bad x coordinate " + quoted(args[0]);
      if (!y) return "bad y coordinate " + quoted(args[1]);
      ev.x = *x;
      ev.y = *y;
      break;
    }
    case Verb::FingerDown:
    case Verb::FingerMove:
    case Verb::FingerUp: {
      const auto f = toInt(args[0], 1, kMaxFingers);
      if (!f) return "bad finger " + quoted(args[0]) + ": expected 1 to 10";
      ev.finger = *f;
      if (ev.verb == Verb::FingerUp) break;
      const auto x = toDouble(args[1]), y = toDouble(args[2]);
      if (!x) return "bad x coordinate " + quoted(args[1]);
      if (!y) return "bad y coordinate " + quoted(args[2]);
      ev.x = *x;
      ev.y = *y;
      break;
    }
    case Verb::Key:
    case Verb::KeyUp:
    case Verb::KeyDown: {
      auto k = toInt(args[0], 0, kMaxKeyCode);
      if (!k) k = toInt(args[0], kMenuKeyCode, kMenuKeyCode);  // the device's menu key
      if (!k)
        return "bad key code " + quoted(args[0]) + ": expected 0 to 65535 or " +
               std::to_string(kMenuKeyCode) + " (the menu key)";
      ev.keyCode = *k;
      if (ev.verb != Verb::KeyDown) {
        const auto c = toInt(args[1], 0, kMaxCharCode);
        if (!c) return "bad character code " + quoted(args[1]) + ": expected 0 to 1114111";
        ev.charCode = *c;
      }
      break;
    }
    case Verb::Ad:
      if (args[0] == "ready")
        ev.ad = AdAction::Ready;
      else if (args[0] == "dismiss")
        ev.ad = AdAction::Dismiss;
      else if (args[0] == "fail")
        ev.ad = AdAction::Fail;
      else
        return "unknown ad action " + quoted(args[0]) + "; usage: " + usage;
      break;
    case Verb::Release:
    case Verb::Deactivate:
      break;
    default:  // a control name or the dump file
      ev.name = std::string(args[0]);
      break;
  }
  return std::nullopt;
}

bool usesControlName(Verb v) {
  return v == Verb::Touch || v == Verb::Click || v == Verb::Press || v == Verb::Over ||
         v == Verb::Out || v == Verb::Select || v == Verb::Tap;
}

}  // namespace

const char* verbName(Verb verb) {
  for (const VerbSpec& v : kVerbs)
    if (v.verb == verb) return v.word;
  return "?";
}

Script parseScript(std::string_view text) {
  Script script;
  std::int64_t lineNo = 0;
  double lastTime = 0.0;
  std::int64_t lastLine = 0;
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    ScriptEvent ev;
    ev.line = lineNo;
    if (auto reason = parseLine(line, ev)) {
      script.addError(lineNo, std::move(*reason));
      continue;
    }
    if (lastLine > 0 && ev.timeMs < lastTime) {
      script.addError(lineNo, "time " + formatMs(ev.timeMs) +
                                  " ms is before the previous event's " + formatMs(lastTime) +
                                  " ms (line " + std::to_string(lastLine) + ")");
      continue;
    }
    lastTime = ev.timeMs;
    lastLine = lineNo;
    script.events.push_back(std::move(ev));
  }
  return script;
}

void checkControlNames(Script& script, const std::function<bool(const std::string&)>& known) {
  for (const ScriptEvent& ev : script.events)
    if (usesControlName(ev.verb) && !known(ev.name))
      script.addError(ev.line, "the layout has no control named " + quoted(ev.name));
}

void checkEndTime(Script& script, double endMs) {
  for (const ScriptEvent& ev : script.events)
    if (ev.timeMs > endMs)
      script.addError(ev.line, "time " + formatMs(ev.timeMs) + " ms is after the end of the run (" +
                                   formatMs(endMs) + " ms)");
}

std::string formatErrors(const Script& script, std::string_view fileName) {
  std::vector<ScriptError> sorted = script.errors;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ScriptError& a, const ScriptError& b) { return a.line < b.line; });
  const std::string file = printable(fileName, 4096);
  std::string out;
  for (std::size_t i = 0; i < sorted.size() && i < kShownScriptErrors; ++i)
    out += file + ":" + std::to_string(sorted[i].line) + ": " + sorted[i].reason + "\n";
  const auto shown = static_cast<std::int64_t>(std::min(sorted.size(), kShownScriptErrors));
  if (script.errorCount > shown)
    out += file + ": " + std::to_string(script.errorCount - shown) + " more error" +
           (script.errorCount - shown == 1 ? "" : "s") + " not shown\n";
  return out;
}

void Script::addError(std::int64_t line, std::string reason) {
  ++errorCount;
  if (errors.size() < kKeptScriptErrors) errors.push_back({line, std::move(reason)});
}

}  // namespace orv::cli
