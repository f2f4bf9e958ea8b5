// std::from_chars and std::to_chars for double, which the libc++ of emscripten 3.1.6 declares
// but does not provide. The browser build includes this ahead of every C++ file (web/
// CMakeLists.txt), so code written against the standard compiles there unchanged. Only the
// runner's command line, scripts and state dump use them; a page never runs those.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__EMSCRIPTEN__) && defined(_LIBCPP_VERSION)

namespace std {

// Parses a decimal floating-point number at [first, last) as strtod does, without a sign
// of '+', leading spaces, hex or the C locale's quirks standing in the way of the result.
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
  if (first == last || *first == '+' || *first == ' ' || *first == '\t')
    return {first, errc::invalid_argument};
  const std::string text(first, last);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  const std::size_t used = static_cast<std::size_t>(end - text.c_str());
  if (used == 0) return {first, errc::invalid_argument};
  if (errno == ERANGE) return {first + used, errc::result_out_of_range};
  value = v;
  return {first + used, errc{}};
}

// The shortest text that reads back as exactly `value`.
inline to_chars_result to_chars(char* first, char* last, double value) {
  char buf[32];
  int n = 0;
  for (int precision = 1; precision <= 17; ++precision) {
    n = std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (!std::isfinite(value) || std::strtod(buf, nullptr) == value) break;
  }
  if (n < 0 || n > last - first) return {last, errc::value_too_large};
  std::memcpy(first, buf, static_cast<std::size_t>(n));
  return {first + n, errc{}};
}

}  // namespace std

#endif
