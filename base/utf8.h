// UTF-8 decoding, for text that comes from outside: typed text, pad names, labels to draw.
// Strict as RFC 3629 has it: overlong forms, surrogates, code points past U+10FFFF and stray
// bytes are malformed. A malformed sequence becomes one U+FFFD for its longest valid start
// (at least one byte), so decoding always moves on and never reads past the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr unsigned kReplacementChar = 0xFFFD;

// Decodes the code point starting at s[i] and moves `i` past it; U+FFFD for a malformed one.
// `i` must be below s.size().
inline unsigned nextCodePoint(std::string_view s, std::size_t& i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = at(i++);
  if (c < 0x80) return c;
  int extra = 0;
  unsigned cp = 0;
  // The range of the second byte: narrower after the leads where it tells an overlong form,
  // a surrogate or a code point past U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return kReplacementChar;  // a continuation byte, C0, C1 or F5..FF
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return kReplacementChar;
    const unsigned b = at(i);
    if (b < lo || b > hi) return kReplacementChar;  // not consumed: it may start the next
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

// Every code point of `s`.
inline std::vector<unsigned> decodeUtf8(std::string_view s) {
  std::vector<unsigned> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(nextCodePoint(s, i));
  return out;
}

// Whether `s` is well-formed UTF-8 (a U+FFFD written as such counts as well-formed).
inline bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (nextCodePoint(s, i) == kReplacementChar && s.substr(start, i - start) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

}  // namespace orv
