// Text from outside (paths, names, a manifest's fields, a script's words) made safe to print on
// a terminal: every message the app prints passes what it quotes through here.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace orv {

// `text` safe to print on a terminal: control characters (C0, DEL and C1), backslashes and
// bytes that are not UTF-8 become escapes (\n, \x1B, \\), and past `maxBytes` it is cut with
// "...".
inline std::string printable(std::string_view text, std::size_t maxBytes = 80) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (out.size() >= maxBytes) {
      out += "...";
      break;
    }
    const std::size_t start = i;
    const unsigned cp = nextCodePoint(text, i);
    const bool malformed =
        cp == kReplacementChar && text.substr(start, i - start) != "\xEF\xBF\xBD";
    if (malformed || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      const char* named = cp == '\n' ? "\\n" : cp == '\t' ? "\\t" : cp == '\r' ? "\\r" : nullptr;
      if (named != nullptr) {
        out += named;
        continue;
      }
      for (std::size_t k = start; k < i; ++k) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[k]));
        out += hex;
      }
    } else if (cp == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// A whole message, one line or several: as `printable`, but its own line breaks stay line
// breaks. What a message quotes never holds one unescaped: names and fields are one line.
inline std::string printableMessage(std::string_view text, std::size_t maxBytes = 16384) {
  std::string out;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t nl = std::min(text.find('\n', from), text.size());
    out += printable(text.substr(from, nl - from), maxBytes);
    if (nl == text.size()) break;
    out += '\n';
    from = nl + 1;
  }
  return out;
}

}  // namespace orv
