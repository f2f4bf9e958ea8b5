// The session journal on a page: the app's file system is memory, gone with the instance, so
// every run of bytes the journal writes there is handed to the page as well, which appends it
// to the session's record in the origin's storage (IndexedDB, web/loader.js). Before the next
// start the page writes the newest sessions back into the state folder, where the app reads
// them as on the desktop (restore), and prunes the rest to the same bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::web {

// Where the page puts the kept sessions before main() and the app journals this one.
inline constexpr const char* kStateDir = "/state";

// Hands `size` bytes the journal appended to the session file `path` to the page's storage.
void keepJournalBytes(const std::string& path, const std::uint8_t* bytes, std::size_t size);

// Calls `fn(arg)` every `ms` milliseconds of the page's clock, frames or none (a hidden page
// has none), until stopKeeping().
void startKeeping(double ms, void (*fn)(void*), void* arg);
void stopKeeping();

}  // namespace orv::web
