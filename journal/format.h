// The session journal's file format (docs/journal.md): an 8-byte magic and a version, then
// records, each its length, type, payload and a CRC-32 over type and payload, so a file cut
// anywhere reads up to its last whole record. The first record is the header; each later one
// is a chunk of what happened since the one before (the audio batches with their frames, the
// app state that changed, the frame reached); a clean end adds an end record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/commands.h"
#include "platform/session.h"

namespace orv::journal {

inline constexpr char kMagic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '\n'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kPreamble = 12;  // magic and version
// A record longer than this is no record of ours (a chunk holds at most a second).
inline constexpr std::uint32_t kMaxRecord = 16u << 20;

enum class RecordType : std::uint8_t { kHeader = 1, kChunk = 2, kEnd = 3 };
// What a chunk holds, entry by entry.
// A chunk's payload is the frame reached (a zigzag varint), then its entries.
enum class EntryTag : std::uint8_t {
  kBatch = 1,
  kChannel = 2,
  kMixSize = 3,
  kKeys = 4,       // the whole key recording
  kKeysAdded = 5,  // keys added at its end
  kPack = 6,       // the pack the next swap brings in (its folder)
  kPackName = 7,   // the name of the pack playing, as the app's state
};

struct Header {
  std::int64_t startUnixMs = 0;
  std::string packDir;
  std::uint64_t packFingerprint = 0;
  std::vector<std::string> sounds;  // the bank's names in id order
  std::string runner;               // "window" or "headless"
};

// ISO 8601 in UTC, to the second: 2027-01-03T10:35:12Z.
std::string isoTime(std::int64_t unixMs);

// Writing.
class Writer {
 public:
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void varint(std::uint64_t v);
  void svarint(std::int64_t v) {
    varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
  }
  void f32(float v);
  void f64(double v);
  void str(const std::string& s);
  void clear() { bytes_.clear(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The file's first bytes.
std::vector<std::uint8_t> preamble();
// A whole record around `payload`.
void frameRecord(RecordType type, const std::vector<std::uint8_t>& payload,
                 std::vector<std::uint8_t>* out);
std::vector<std::uint8_t> encodeHeader(const Header& h);
// One batch entry of a chunk: its frame as a step from `lastFrame` (updated), its sound
// commands (the mix recording's are left out: they change nothing heard).
void encodeBatch(Writer& w, std::int64_t frame, std::int64_t* lastFrame,
                 const audio::Command* commands, std::size_t count);

// Reading.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  bool done() const { return p_ >= end_; }
  std::uint8_t u8();
  std::uint64_t varint();
  std::int64_t svarint() {
    const std::uint64_t v = varint();
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }
  float f32();
  double f64();
  std::string str();

 private:
  bool need(std::size_t n);
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool ok_ = true;
};

// A journal file read into memory, cut to its last whole record.
struct Session {
  std::string id;  // the file's name without ".orvj"
  std::string path;
  Header header;
  std::int64_t frames = 0;  // the last frame it reached
  bool ended = false;       // closed cleanly
  bool torn = false;        // ended in a part record (a crash, a full disk)
  std::vector<std::uint8_t> bytes;
  // Offsets of the chunk payloads in `bytes`, with their sizes.
  std::vector<std::pair<std::size_t, std::size_t>> chunks;

  double seconds() const { return static_cast<double>(frames) / 48000.0; }
};

// Reads the journal at `path`. False with "PATH: what is wrong" for a file that is not one of
// ours, of another version, or whose header is damaged; a damaged or cut record after the
// header ends the reading there (torn), keeping what came before.
bool readSession(const std::string& path, Session* out, std::string* error);
// Only what --sessions shows: like readSession, but keeps no bytes.
bool readSessionSummary(const std::string& path, Session* out, std::string* error);

// Walks a session's chunks in order.
class SessionVisitor {
 public:
  virtual ~SessionVisitor() = default;
  // A batch (header first, count commands after it).
  virtual void batch(std::int64_t frame, const audio::Command* commands, std::size_t count) {
    (void)frame, (void)commands, (void)count;
  }
  virtual void state(const SessionState& s) { (void)s; }
  // The pack a kSwapBank command in the next batch brings in.
  virtual void pack(const std::string& folder) { (void)folder; }
};
// Every batch in order, and the state after each chunk that changed it. False with an error
// for a chunk that does not decode (a fault of the writer, or a file damaged under a good CRC).
bool visit(const Session& s, SessionVisitor& v, std::string* error);
// The session's last state (what a restore brings back).
bool lastState(const Session& s, SessionState* out, std::string* error);

}  // namespace orv::journal
