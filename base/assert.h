// ORV_ASSERT(condition): a precondition whose breach is a programmer's error (a channel
// number outside 1..30, a command for a slot the engine does not have, a sample index past a
// sound's end), never a fault of the user's input, which is reported, not asserted. Checked in
// every build with ORV_ASSERTS on: the default, so in the tests and the sanitizer builds;
// -DORV_ASSERTS=OFF compiles the checks out. A failed check names the condition, file and
// line on stderr and aborts; it allocates nothing, so it may sit on the audio thread's path.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace orv {

[[noreturn]] inline void assertFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "orvane: %s:%d: ORV_ASSERT(%s) failed\n", file, line, condition);
  std::abort();
}

}  // namespace orv

#if ORV_ASSERTS
#define ORV_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::orv::assertFailed(#condition, __FILE__, __LINE__))
#else
#define ORV_ASSERT(condition) static_cast<void>(0)
#endif
