/*
 * Copies journal bytes out of the module's memory to the page, under the file's bare name, and
 * keeps one repeating browser timer.
 */
#include "platform/web/web_session.h"

#include <emscripten.h>
#include <emscripten/eventloop.h>

// clang-format off
EM_JS(void, orv_page_journal, (const char* path, const std::uint8_t* bytes, double size), {
  if (!Module['orvJournal']) return;
  var p = UTF8ToString(path);
  Module['orvJournal'](p.substring(p.lastIndexOf('/') + 1), HEAPU8.slice(bytes, bytes + size));
});
// clang-format on

namespace orv::web {

namespace {
long gInterval = 0;
}

void keepJournalBytes(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  orv_page_journal(path.c_str(), bytes, static_cast<double>(size));
}

void startKeeping(double ms, void (*fn)(void*), void* arg) {
  // Only one handle is kept, so a running interval is cleared before its handle is overwritten.
  stopKeeping();
  gInterval = emscripten_set_interval(fn, ms, arg);
}

void stopKeeping() {
  if (gInterval != 0) emscripten_clear_interval(gInterval);
  // Zero means no interval, so stopping twice is harmless.
  gInterval = 0;
}

}  // namespace orv::web
