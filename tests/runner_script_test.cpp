// The headless runner's pure pieces: the script reader (every malformed line refused with its
// line and reason), the command line, and the JSON writer's escaping and numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "app/cli/json.h"
#include "app/cli/options.h"
#include "app/cli/script.h"

namespace orv::cli {
namespace {

TEST(RunnerScript, ReadsEveryVerbWithItsArguments) {
  const Script s = parseScript(
      "# warm-up\n"
      "\n"
      "0 touch happer1   # first pad\n"
      "10.5 click showmenu\n"
      "10.5 press volume_mc3\n"
      "11 move 100.25 -3\n"
      "12 release\n"
      "13 over volume_mc\n"
      "14 out volume_mc\n"
      "15 key 65 97\n"
      "16 keydown 32\n"
      "17 keyup 32 32\n"
      "18 type hello  world \n"
      "19 select num5\n"
      "20 deactivate\n"
      "21 ad ready\n"
      "21 ad dismiss\n"
      "21 ad fail\n"
      "22 dump out/state.json\r\n");
  ASSERT_TRUE(s.ok()) << formatErrors(s, "s");
  ASSERT_EQ(s.events.size(), 17u);
  const auto& e = s.events;
  EXPECT_EQ(e[0].verb, Verb::Touch);
  EXPECT_EQ(e[0].name, "happer1");
  EXPECT_EQ(e[0].line, 3);
  EXPECT_EQ(e[1].timeMs, 10.5);
  EXPECT_EQ(e[1].verb, Verb::Click);
  EXPECT_EQ(e[2].verb, Verb::Press);
  EXPECT_EQ(e[3].verb, Verb::Move);
  EXPECT_EQ(e[3].x, 100.25);
  EXPECT_EQ(e[3].y, -3);
  EXPECT_EQ(e[4].verb, Verb::Release);
  EXPECT_EQ(e[5].verb, Verb::Over);
  EXPECT_EQ(e[6].verb, Verb::Out);
  EXPECT_EQ(e[7].verb, Verb::Key);
  EXPECT_EQ(e[7].keyCode, 65);
  EXPECT_EQ(e[7].charCode, 97);
  EXPECT_EQ(e[8].verb, Verb::KeyDown);
  EXPECT_EQ(e[8].keyCode, 32);
  EXPECT_EQ(e[9].verb, Verb::KeyUp);
  EXPECT_EQ(e[9].charCode, 32);
  EXPECT_EQ(e[10].verb, Verb::Type);
  EXPECT_EQ(e[10].text, "hello  world");  // inner spaces kept, the ends trimmed
  EXPECT_EQ(e[11].verb, Verb::Select);
  EXPECT_EQ(e[12].verb, Verb::Deactivate);
  EXPECT_EQ(e[13].ad, AdAction::Ready);
  EXPECT_EQ(e[14].ad, AdAction::Dismiss);
  EXPECT_EQ(e[15].ad, AdAction::Fail);
  EXPECT_EQ(e[16].verb, Verb::Dump);
  EXPECT_EQ(e[16].name, "out/state.json");
  EXPECT_EQ(e[16].line, 19);

  // The device's menu key, beyond the range of the other key codes.
  const Script menu = parseScript("5 keyup 16777234 0\n");
  ASSERT_TRUE(menu.ok()) << formatErrors(menu, "s");
  EXPECT_EQ(menu.events[0].keyCode, 16777234);
}

TEST(RunnerScript, EmptyAndCommentOnlyScriptsHaveNoEvents) {
  for (const char* text : {"", "\n\n", "# nothing\n   # still nothing", "  \t \r\n"}) {
    const Script s = parseScript(text);
    EXPECT_TRUE(s.ok()) << text;
    EXPECT_TRUE(s.events.empty()) << text;
  }
}

struct BadLine {
  const char* script;
  int line;
  const char* reason;
};

TEST(RunnerScript, MalformedLinesAreRefusedWithLineAndReason) {
  const BadLine cases[] = {
      {"touch happer1", 1, "bad time \"touch\": expected milliseconds"},
      {"1o touch happer1", 1, "bad time \"1o\": expected milliseconds"},
      {"nan touch happer1", 1, "bad time \"nan\": expected milliseconds"},
      {"inf touch happer1", 1, "bad time \"inf\": expected milliseconds"},
      {"-5 touch happer1", 1, "time \"-5\" is negative"},
      {"5", 1, "missing verb after the time"},
      {"5 # comment after the time", 1, "missing verb after the time"},
      {"5 tuch happer1", 1, "unknown verb \"tuch\""},
      {"5 Touch happer1", 1, "unknown verb \"Touch\""},
      {"\n\n5 touch", 3, "missing argument; usage: touch NAME"},
      {"5 touch a b", 1, "extra argument \"b\"; usage: touch NAME"},
      {"5 release now", 1, "extra argument \"now\"; usage: release"},
      {"5 deactivate 1", 1, "extra argument \"1\"; usage: deactivate"},
      {"5 move 1", 1, "missing argument; usage: move X Y"},
      {"5 move 1 2 3", 1, "extra argument \"3\"; usage: move X Y"},
      {"5 move x 2", 1, "bad x coordinate \"x\""},
      {"5 move 1 2px", 1, "bad y coordinate \"2px\""},
      {"5 key 65", 1, "missing argument; usage: key KEYCODE CHARCODE"},
      {"5 key A 97", 1, "bad key code \"A\": expected 0 to 65535 or 16777234 (the menu key)"},
      {"5 key 65 a", 1, "bad character code \"a\": expected 0 to 1114111"},
      {"5 key 65536 0", 1,
       "bad key code \"65536\": expected 0 to 65535 or 16777234 (the menu key)"},
      {"5 key -1 0", 1, "bad key code \"-1\": expected 0 to 65535 or 16777234 (the menu key)"},
      {"5 key 65.5 0", 1, "bad key code \"65.5\": expected 0 to 65535 or 16777234 (the menu key)"},
      {"5 keydown", 1, "missing argument; usage: keydown KEYCODE"},
      {"5 keydown 32 32", 1, "extra argument \"32\"; usage: keydown KEYCODE"},
      {"5 keyup 32", 1, "missing argument; usage: keyup KEYCODE CHARCODE"},
      {"5 keyup 32 1114112", 1, "bad character code \"1114112\": expected 0 to 1114111"},
      {"5 type", 1, "missing text; usage: type TEXT"},
      {"5 type    # only a comment", 1, "missing text; usage: type TEXT"},
      {"5 ad", 1, "missing argument; usage: ad ready|dismiss|fail"},
      {"5 ad show", 1, "unknown ad action \"show\"; usage: ad ready|dismiss|fail"},
      {"5 ad ready now", 1, "extra argument \"now\"; usage: ad ready|dismiss|fail"},
      {"5 dump", 1, "missing argument; usage: dump FILE"},
      {"5 select", 1, "missing argument; usage: select NAME"},
      {"5 tap", 1, "missing argument; usage: tap NAME"},
      {"5 fingerdown 1 2", 1, "missing argument; usage: fingerdown FINGER X Y"},
      {"5 fingerdown 0 2 3", 1, "bad finger \"0\": expected 1 to 10"},
      {"5 fingermove 11 2 3", 1, "bad finger \"11\": expected 1 to 10"},
      {"5 fingermove 2 x 3", 1, "bad x coordinate \"x\""},
      {"5 fingerup", 1, "missing argument; usage: fingerup FINGER"},
      {"5 fingerup 1 2", 1, "extra argument \"2\"; usage: fingerup FINGER"},
      {"10 touch a\n5 touch b", 2, "time 5 ms is before the previous event's 10 ms (line 1)"},
      {"10 touch a\n# gap\n9.5 release", 3,
       "time 9.5 ms is before the previous event's 10 ms (line 1)"},
  };
  for (const BadLine& c : cases) {
    const Script s = parseScript(c.script);
    ASSERT_EQ(s.errors.size(), 1u) << c.script;
    EXPECT_EQ(s.errors[0].line, c.line) << c.script;
    EXPECT_EQ(s.errors[0].reason, c.reason) << c.script;
    EXPECT_EQ(formatErrors(s, "my.txt"),
              "my.txt:" + std::to_string(c.line) + ": " + c.reason + "\n");
  }
}

TEST(RunnerScript, EveryBadLineIsReportedAndGoodLinesStillRead) {
  const Script s = parseScript("0 touch a\nx touch b\n5 bogus\n7 touch c\n6 touch d\n8 release\n");
  EXPECT_EQ(formatErrors(s, "f"),
            "f:2: bad time \"x\": expected milliseconds\n"
            "f:3: unknown verb \"bogus\"\n"
            "f:5: time 6 ms is before the previous event's 7 ms (line 4)\n");
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[2].line, 6);
}

TEST(RunnerScript, NamesAndTimesAreCheckedAgainstTheLayoutAndTheRun) {
  Script s = parseScript(
      "0 touch happer1\n1 click nosuch\n2 type nosuch\n3 select num9\n4 dump nosuch\n"
      "5000 release\n5000.5 release\n");
  checkControlNames(s, [](const std::string& n) { return n == "happer1"; });
  checkEndTime(s, 5000);
  EXPECT_EQ(formatErrors(s, "f"),
            "f:2: the layout has no control named \"nosuch\"\n"
            "f:4: the layout has no control named \"num9\"\n"
            "f:7: time 5000.5 ms is after the end of the run (5000 ms)\n");
}

// Whatever bytes a script holds, its messages print as plain text, and a file of nothing but
// errors gives a bounded report that counts what it leaves out.
TEST(RunnerScript, HostileTextIsEscapedAndTheReportIsCapped) {
  const Script escapes = parseScript(
      "5 \x1B[2J\x1B]0;owned\x07 a\n"
      "5 t\xC3\xA9st\\x\n"
      "5 \xFF\xFE\x7F\xC2\x9B x\n"
      "5 touch " +
      std::string(200, 'w') + " extra\n");
  EXPECT_EQ(formatErrors(escapes, "dir/\x1B[1mf\n.txt"),
            "dir/\\x1B[1mf\\n.txt:1: unknown verb \"\\x1B[2J\\x1B]0;owned\\x07\"\n"
            "dir/\\x1B[1mf\\n.txt:2: unknown verb \"t\xC3\xA9st\\\\x\"\n"
            "dir/\\x1B[1mf\\n.txt:3: unknown verb \"\\xFF\\xFE\\x7F\\xC2\\x9B\"\n"
            "dir/\\x1B[1mf\\n.txt:4: extra argument \"extra\"; usage: touch NAME\n");
  EXPECT_EQ(printable(std::string(100, 'a'), 10), std::string(10, 'a') + "...");

  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage += "x\n";
  const Script bad = parseScript(garbage);
  EXPECT_EQ(bad.errorCount, 100000);
  EXPECT_EQ(bad.errors.size(), kKeptScriptErrors);
  const std::string report = formatErrors(bad, "g");
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'),
            static_cast<long>(kShownScriptErrors) + 1);
  EXPECT_NE(report.find("g:20: bad time \"x\""), std::string::npos) << report;
  EXPECT_NE(report.find("g: 99980 more errors not shown\n"), std::string::npos) << report;
}

Options parseOk(std::vector<std::string> args) {
  const ParsedOptions p = parseOptions(args);
  EXPECT_TRUE(p.ok()) << p.error;
  return p.options;
}

TEST(RunnerOptions, ReadsBothModes) {
  Options h = parseOk({"--headless", "--script", "s.txt", "--render=o.wav", "--seconds", "2.5",
                       "--seed", "42", "--dump", "d.json", "--assets", "/p", "--ads", "sim"});
  EXPECT_TRUE(h.headless);
  EXPECT_EQ(h.script, "s.txt");
  EXPECT_EQ(h.render, "o.wav");
  EXPECT_EQ(h.seconds, 2.5);
  EXPECT_EQ(h.seed, 42u);
  EXPECT_EQ(h.dump, "d.json");
  EXPECT_EQ(h.assets, "/p");
  EXPECT_EQ(h.ads, AdsMode::Sim);
  EXPECT_EQ(parseOk({"--headless", "--seconds", "1", "--stage-width", "1731"}).stageWidth, 1731);

  Options w = parseOk({"--ads", "demo", "--verbose", "--screenshot", "s.png", "--after-ms", "900",
                       "--renderer", "software", "--size=960x600", "--fullscreen", "--vsync"});
  EXPECT_FALSE(w.headless);
  EXPECT_EQ(w.window.renderer, "software");
  EXPECT_EQ(w.ads, AdsMode::Demo);
  EXPECT_TRUE(w.verbose);
  EXPECT_EQ(w.window.screenshot, "s.png");
  EXPECT_EQ(w.window.afterMs, 900);
  EXPECT_EQ(w.window.width, 960);
  EXPECT_EQ(w.window.height, 600);
  EXPECT_TRUE(w.window.fullscreen);
  EXPECT_EQ(w.window.vsync, 1);
  EXPECT_EQ(parseOk({"--no-vsync"}).window.vsync, 0);
  const Options l = parseOk({"--link", "--output-latency=23.5", "--timing-log", "t.tsv"});
  EXPECT_TRUE(l.link);
  EXPECT_EQ(l.outputLatencyMs, 23.5);
  EXPECT_EQ(l.timingLog, "t.tsv");

  Options d = parseOk({});
  EXPECT_EQ(d.seed, 1u);
  EXPECT_EQ(d.ads, AdsMode::Default);
  EXPECT_EQ(d.window.renderer, "auto");
  EXPECT_EQ(d.window.vsync, -1);
  EXPECT_EQ(d.stageWidth, 1280);
  EXPECT_EQ(parseOk({"--stage-width=1866.5"}).stageWidth, 1866.5);
  EXPECT_EQ(d.stageHeight, 800);
  EXPECT_EQ(parseOk({"--stage-height", "960"}).stageHeight, 960);
  EXPECT_EQ(parseOk({"--headless", "--seconds", "1", "--stage-height=889"}).stageHeight, 889);
  EXPECT_TRUE(parseOk({"--help"}).help);
}

TEST(RunnerOptions, BadCommandLinesSayWhy) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--seed"}, "--seed needs a value"},
      {{"--seed", "-1"}, "--seed takes a whole number from 0 to 18446744073709551615, not \"-1\""},
      {{"--seed", "1x"}, "--seed takes a whole number from 0 to 18446744073709551615, not \"1x\""},
      {{"--ads", "always"}, "--ads takes none, demo or sim, not \"always\""},
      {{"--verbose=yes"}, "--verbose takes no value"},
      {{"--headless"}, "--headless needs --seconds S"},
      {{"--headless", "--seconds", "0"},
       "--seconds takes a number of seconds above 0 and at most 86400, not \"0\""},
      {{"--headless", "--seconds", "ten"},
       "--seconds takes a number of seconds above 0 and at most 86400, not \"ten\""},
      {{"--headless", "--seconds", "1", "--ads", "demo"},
       "--ads demo needs the window; a headless run takes none or sim"},
      {{"--headless", "--seconds", "1", "--screenshot", "x.png"},
       "--screenshot needs the window; drop --headless"},
      {{"--render", "o.wav"}, "--render needs --headless"},
      {{"--seconds", "3"}, "--seconds needs --headless"},
      {{"--after-ms", "100"}, "--after-ms needs --screenshot"},
      {{"--after-ms", "-4", "--screenshot", "a.png"},
       "--after-ms takes a number of milliseconds, 0 or more, not \"-4\""},
      {{"--assets="}, "--assets needs a directory"},
      {{"--renderer", "vulkan"}, "--renderer takes auto, gpu or software, not \"vulkan\""},
      {{"--stage-width", "1000"},
       "--stage-width takes a width in layout units from 1280 (16:10) to 1867 (21:9), not "
       "\"1000\""},
      {{"--stage-width=wide"},
       "--stage-width takes a width in layout units from 1280 (16:10) to 1867 (21:9), not "
       "\"wide\""},
      {{"--stage-height", "1024"},
       "--stage-height takes a height in layout units from 800 (16:10) to 960 (4:3), not "
       "\"1024\""},
      {{"--stage-width", "1400", "--stage-height", "900"},
       "--stage-width and --stage-height go one at a time: a stage is wider or taller"},
      {{"--headless", "--seconds", "1", "--renderer", "gpu"},
       "--renderer needs the window; drop --headless"},
      {{"--size", "800"},
       "--size takes a window size like 1280x800 (64 to 8192 each way), not \"800\""},
      {{"--size", "10x10"},
       "--size takes a window size like 1280x800 (64 to 8192 each way), not \"10x10\""},
      // The size of the 7 GB run: refused before a window is made.
      {{"--size", "16384x16384"},
       "--size takes a window size like 1280x800 (64 to 8192 each way), not \"16384x16384\""},
      {{"--fullscreen=no"}, "--fullscreen takes no value"},
      {{"--screenshot"}, "--screenshot needs a value"},
      {{"--headless", "--seconds", "1", "--no-vsync"},
       "--no-vsync needs the window; drop --headless"},
      {{"--state-dir="}, "--state-dir needs a directory"},
      {{"--sessions", "--export", "latest", "--out", "a.flac"},
       "--sessions and --export go alone, one at a time"},
      {{"--export", "latest"}, "--export needs --out FILE.flac or --stems DIR (one of them)"},
      {{"--export", "latest", "--out", "a.flac", "--stems", "d"},
       "--export needs --out FILE.flac or --stems DIR (one of them)"},
      {{"--export", "latest", "--out", "a.flac", "--from", "-1"},
       "--from takes a number of seconds, 0 or more, not \"-1\""},
      {{"--export", "latest", "--out", "a.flac", "--from", "5", "--to", "5"},
       "--to must come after --from"},
      {{"--export", "latest", "--out", "a.flac", "--headless"},
       "--headless does not go with --export"},
      {{"--sessions", "--from", "3"}, "--from needs --export"},
      {{"--out", "a.flac"}, "--out needs --export"},
      {{"--sessions", "--fullscreen"}, "--fullscreen does not go with --sessions"},
      {{"--headless", "--seconds", "1", "--link"}, "--link needs the window; drop --headless"},
      {{"--headless", "--seconds", "1", "--timing-log", "t.tsv"},
       "--timing-log needs the window; drop --headless"},
      {{"--link=yes"}, "--link takes no value"},
      {{"--output-latency", "-3"},
       "--output-latency takes a number of milliseconds from 0 to 1000, not \"-3\""},
      {{"--output-latency", "ms"},
       "--output-latency takes a number of milliseconds from 0 to 1000, not \"ms\""},
      {{"--timing-log="}, "--timing-log needs a file name"},
  };
  for (const auto& [args, why] : cases) {
    const ParsedOptions p = parseOptions(args);
    EXPECT_EQ(p.error, why) << args.front();
  }
}

TEST(RunnerJson, EscapesStringsAndWritesNonFiniteNumbersAsNull) {
  EXPECT_EQ(jsonString("a\"b\\c/d"), "\"a\\\"b\\\\c/d\"");
  EXPECT_EQ(jsonString("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
  EXPECT_EQ(jsonString(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\\u007f\"");
  EXPECT_EQ(jsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");  // UTF-8 passes through
  EXPECT_EQ(jsonString(std::string("a\0b", 3)), "\"a\\u0000b\"");

  JsonWriter j;
  j.beginObject()
      .key("nan")
      .value(std::numeric_limits<double>::quiet_NaN())
      .key("inf")
      .value(-std::numeric_limits<double>::infinity())
      .key("x")
      .value(0.1)
      .key("big")
      .value(1e300)
      .key("n")
      .value(-3)
      .key("list")
      .beginArray()
      .value(true)
      .null()
      .beginObject()
      .key("k\"")
      .value("v")
      .endObject()
      .endArray()
      .key("empty")
      .beginArray()
      .endArray()
      .endObject();
  std::string compact;
  for (char c : j.str())
    if (c != '\n' && c != ' ') compact += c;
  EXPECT_EQ(compact,
            "{\"nan\":null,\"inf\":null,\"x\":0.1,\"big\":1e+300,\"n\":-3,"
            "\"list\":[true,null,{\"k\\\"\":\"v\"}],\"empty\":[]}");
}

}  // namespace
}  // namespace orv::cli
