#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

struct Case {
  const char* what;
  std::string text;
  std::vector<unsigned> cps;
  bool valid;
};

TEST(Utf8, DecodesAndValidates) {
  const unsigned R = kReplacementChar;
  const Case cases[] = {
      {"empty", "", {}, true},
      {"one to four bytes",
       "A\xC3\x97\xE2\x86\xBB\xF0\x9F\x8E\xB5",
       {'A', 0xD7, 0x21BB, 0x1F3B5},
       true},
      {"edges of the ranges",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10FFFF},
       true},
      {"U+FFFD itself", "\xEF\xBF\xBD", {R}, true},
      {"stray lead byte", "\xFFx", {R, 'x'}, false},
      {"lone continuation", "\x80x", {R, 'x'}, false},
      {"cut short at the end", "\xE2\x86", {R}, false},
      {"cut short before ASCII", "\xC3(x", {R, '(', 'x'}, false},
      {"overlong two bytes", "\xC0\xAF", {R, R}, false},
      {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}, false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", {R, R, R, R}, false},
      {"surrogate", "\xED\xA0\x80", {R, R, R}, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}, false},
      {"lead F5", "\xF5\x80", {R, R}, false},
      {"NUL inside", std::string("a\0b", 3), {'a', 0, 'b'}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeUtf8(c.text), c.cps) << c.what;
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.what;
  }
}

TEST(Utf8, NextCodePointStopsAtTheTextsEnd) {
  const std::string s = "\xF0\x9F\x8E";  // three of four bytes
  std::size_t i = 0;
  EXPECT_EQ(nextCodePoint(s, i), kReplacementChar);
  EXPECT_EQ(i, s.size());
}

}  // namespace
}  // namespace orv
