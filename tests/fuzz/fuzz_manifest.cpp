// Fuzz target: the pack manifest's reader on any file. It must refuse what it cannot take
// with a message naming the file, leave the manifest it was given untouched then, and what
// it accepts has all thirty loops, each with a name of 1 to kMaxLoopNameChars characters of
// well-formed UTF-8 without control characters, and a known family.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/layout.h"
#include "base/utf8.h"
#include "scratch_file.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "fuzz_manifest: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = orv::fuzz::writeScratch("manifest", ".tsv", data, size);
  orv::LoopManifest m;
  m.loops[0].name = "untouched";
  std::string error;
  if (!orv::loadManifest(path, m, &error)) {
    if (error.rfind(path, 0) != 0 || error.size() <= path.size() + 2)
      fail("refusal without the file's name and a reason", error);
    if (m.loops[0].name != "untouched") fail("a refused manifest changed the names");
    return 0;
  }
  for (const auto& loop : m.loops) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < loop.name.size(); ++chars) {
      const std::size_t start = i;
      if (orv::nextCodePoint(loop.name, i) == orv::kReplacementChar &&
          loop.name.compare(start, i - start, "\xEF\xBF\xBD") != 0)
        fail("accepted a name that is not UTF-8", loop.name);
    }
    if (chars == 0 || chars > orv::kMaxLoopNameChars)
      fail("accepted a name of that length", loop.name);
    for (const char c : loop.name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) fail("accepted a control character");
    bool known = false;
    for (const char* fam : orv::kLoopFamilies) known = known || loop.family == fam;
    if (!known) fail("accepted an unknown family", loop.family);
  }
  return 0;
}
