#include "journal/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace orv::journal {

namespace {

namespace fs = std::filesystem;

constexpr const char* kExtension = ".orvj";

// The journals of `dir`, newest first by name (names are start times, then a count).
struct Entry {
  std::string path, id;
  std::uint64_t bytes = 0;
};

bool sortKey(const std::string& id, std::string* base, long* n) {
  const auto dash = id.find('-', 9);
  *base = id.substr(0, dash);
  *n = 1;
  if (dash != std::string::npos) *n = std::strtol(id.c_str() + dash + 1, nullptr, 10);
  return true;
}

bool newerFirst(const Entry& a, const Entry& b) {
  std::string ba, bb;
  long na = 0, nb = 0;
  sortKey(a.id, &ba, &na);
  sortKey(b.id, &bb, &nb);
  if (ba != bb) return ba > bb;
  return na > nb;
}

std::vector<Entry> journals(const std::string& dir, std::error_code& ec) {
  std::vector<Entry> out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (name.size() <= 5 || name[0] == '.' || p.extension() != kExtension) continue;
    std::error_code sizeError;
    if (!it->is_regular_file(sizeError)) continue;
    Entry e;
    e.path = p.string();
    e.id = name.substr(0, name.size() - 5);
    e.bytes = it->file_size(sizeError);
    out.push_back(e);
  }
  std::sort(out.begin(), out.end(), newerFirst);
  return out;
}

}  // namespace

bool beingWritten(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::string stateDir(const std::string& given) {
  if (!given.empty()) return given;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return (fs::path(xdg) / "orvane").string();
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return (fs::path(home) / ".local" / "state" / "orvane").string();
  return {};
}

bool listSessions(const std::string& dir, Listing* out, std::string* error) {
  *out = Listing{};
  std::error_code ec;
  if (!fs::exists(dir, ec)) return true;
  const std::vector<Entry> entries = journals(dir, ec);
  if (ec) {
    *error = dir + ": cannot read the state folder (" + ec.message() + ")";
    return false;
  }
  for (const Entry& e : entries) {
    Session s;
    std::string why;
    if (readSessionSummary(e.path, &s, &why))
      out->sessions.push_back(std::move(s));
    else if (!beingWritten(e.path))  // another orvane's, not yet readable: not damaged
      out->problems.push_back(why);
  }
  return true;
}

std::string newSessionPath(const std::string& dir, std::int64_t unixMs) {
  const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char base[32];
  std::strftime(base, sizeof base, "%Y%m%d-%H%M%S", &utc);
  for (int k = 1;; ++k) {
    const std::string id = k == 1 ? std::string(base) : std::string(base) + "-" + std::to_string(k);
    const fs::path p = fs::path(dir) / (id + kExtension);
    std::error_code ec;
    if (!fs::exists(p, ec)) return p.string();
  }
}

void prune(const std::string& dir, const std::string& keep, std::vector<std::string>* removed) {
  std::error_code ec;
  const std::vector<Entry> entries = journals(dir, ec);
  if (ec) return;
  // The running session counts, and is never removed.
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  for (const Entry& e : entries)
    if (e.path == keep) {
      ++count;
      bytes += e.bytes;
    }
  for (const Entry& e : entries) {
    if (e.path == keep) continue;
    ++count;
    bytes += e.bytes;
    if (count <= kKeptSessions && bytes <= kKeptBytes) continue;
    std::error_code rm;
    if (fs::remove(e.path, rm)) removed->push_back(e.path);
  }
}

std::vector<std::string> sessionPaths(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> out;
  for (const Entry& e : journals(dir, ec)) out.push_back(e.path);
  return out;
}

bool findSession(const std::string& dir, const std::string& id, Session* out,
                 std::vector<std::string>* problems, std::string* error) {
  std::error_code ec;
  const std::vector<Entry> entries = fs::exists(dir, ec) ? journals(dir, ec) : std::vector<Entry>{};
  if (ec) {
    *error = dir + ": cannot read the state folder (" + ec.message() + ")";
    return false;
  }
  for (const Entry& e : entries) {
    if (id != "latest" && e.id != id) continue;
    std::string why;
    if (readSession(e.path, out, &why)) return true;
    if (id != "latest") {
      *error = why;
      return false;
    }
    // A damaged newest one, or one another orvane is still starting to write: the next is
    // the latest good one.
    if (!beingWritten(e.path)) problems->push_back(why);
  }
  *error = id == "latest" ? "no session kept in " + dir
                          : "no session " + id + " in " + dir + " (orvane --sessions lists them)";
  return false;
}

}  // namespace orv::journal
