#include "journal/format.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "audio/audio_engine.h"
#include "base/regular_file.h"

namespace orv::journal {

namespace {

void putU32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t getU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t crc(const std::uint8_t* data, std::size_t size) {
  uLong c = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    c = crc32(c, data, n);
    data += n;
    size -= n;
  }
  return static_cast<std::uint32_t>(c);
}

bool decodeHeader(const std::uint8_t* p, std::size_t n, Header* h) {
  Reader r(p, n);
  h->startUnixMs = r.svarint();
  h->packDir = r.str();
  h->packFingerprint = r.varint();
  const std::uint64_t count = r.varint();
  if (!r.ok() || count > 1024) return false;
  h->sounds.clear();
  for (std::uint64_t i = 0; i < count && r.ok(); ++i) h->sounds.push_back(r.str());
  h->runner = r.str();
  return r.ok() && r.done();
}

// Reads the records of `bytes`, noting where the chunks are.
bool scan(const std::string& path, const std::vector<std::uint8_t>& bytes, Session* s,
          std::string* error) {
  if (bytes.size() < kPreamble || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    *error = path + ": not an Orvane session journal";
    return false;
  }
  const std::uint32_t version = getU32(bytes.data() + 8);
  if (version != kVersion) {
    *error = path + ": a session journal of version " + std::to_string(version) +
             ", this orvane reads version " + std::to_string(kVersion);
    return false;
  }
  std::size_t at = kPreamble;
  bool first = true;
  while (at < bytes.size()) {
    // length, type, payload, crc
    const std::uint32_t len = bytes.size() - at >= 4 ? getU32(bytes.data() + at) : 0;
    if (bytes.size() - at < 9 || (len <= kMaxRecord && bytes.size() - at - 9 < len)) {
      if (first) {
        *error = path + ": damaged session journal (cut short before its header ends)";
        return false;
      }
      break;
    }
    const std::uint8_t* typeAndPayload = bytes.data() + at + 4;
    if (len > kMaxRecord || crc(typeAndPayload, len + 1) != getU32(typeAndPayload + 1 + len)) {
      if (first) {
        *error = path + ": damaged session journal (its header does not read)";
        return false;
      }
      break;
    }
    const auto type = static_cast<RecordType>(typeAndPayload[0]);
    const std::uint8_t* payload = typeAndPayload + 1;
    if (first) {
      if (type != RecordType::kHeader || !decodeHeader(payload, len, &s->header)) {
        *error = path + ": damaged session journal (its header does not read)";
        return false;
      }
      first = false;
    } else if (type == RecordType::kChunk) {
      s->chunks.emplace_back(static_cast<std::size_t>(payload - bytes.data()), len);
      // A chunk starts with the frame the session had reached when it was written.
      Reader r(payload, len);
      const std::int64_t frame = r.svarint();
      if (r.ok() && frame > s->frames) s->frames = frame;
    } else if (type == RecordType::kEnd) {
      s->ended = true;
    }
    at += 9 + len;
  }
  if (first) {
    *error = path + ": damaged session journal (no header)";
    return false;
  }
  s->torn = at < bytes.size();
  return true;
}

std::string idOf(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".orvj") == 0)
    name.resize(name.size() - 5);
  return name;
}

// Journals are at most this big (the writer stops a session there).
constexpr std::uint64_t kMaxFile = 256ull << 20;

bool readBytes(const std::string& path, std::vector<std::uint8_t>* out, std::string* error) {
  std::string text;
  if (!readRegularFile(path, kMaxFile, &text, error)) return false;
  out->assign(text.begin(), text.end());
  return true;
}

}  // namespace

std::string isoTime(std::int64_t unixMs) {
  const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void Writer::varint(std::uint64_t v) {
  while (v >= 0x80) {
    bytes_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  bytes_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::f32(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  putU32(&bytes_, u);
}

void Writer::f64(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  putU32(&bytes_, static_cast<std::uint32_t>(u));
  putU32(&bytes_, static_cast<std::uint32_t>(u >> 32));
}

void Writer::str(const std::string& s) {
  varint(s.size());
  bytes_.insert(bytes_.end(), s.begin(), s.end());
}

bool Reader::need(std::size_t n) {
  if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) ok_ = false;
  return ok_;
}

std::uint8_t Reader::u8() {
  if (!need(1)) return 0;
  return *p_++;
}

std::uint64_t Reader::varint() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (!need(1)) return 0;
    const std::uint8_t b = *p_++;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
  ok_ = false;
  return 0;
}

float Reader::f32() {
  if (!need(4)) return 0;
  const std::uint32_t u = getU32(p_);
  p_ += 4;
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

double Reader::f64() {
  if (!need(8)) return 0;
  const std::uint64_t u = getU32(p_) | static_cast<std::uint64_t>(getU32(p_ + 4)) << 32;
  p_ += 8;
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

std::string Reader::str() {
  const std::uint64_t length = varint();
  // Checked at its full width: a 32-bit size_t must not wrap a huge length into a small one.
  if (!ok_ || length > static_cast<std::uint64_t>(end_ - p_)) {
    ok_ = false;
    return {};
  }
  const auto n = static_cast<std::size_t>(length);
  std::string s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  return s;
}

std::vector<std::uint8_t> preamble() {
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
  putU32(&out, kVersion);
  return out;
}

void frameRecord(RecordType type, const std::vector<std::uint8_t>& payload,
                 std::vector<std::uint8_t>* out) {
  putU32(out, static_cast<std::uint32_t>(payload.size()));
  const std::size_t from = out->size();
  out->push_back(static_cast<std::uint8_t>(type));
  out->insert(out->end(), payload.begin(), payload.end());
  putU32(out, crc(out->data() + from, payload.size() + 1));
}

std::vector<std::uint8_t> encodeHeader(const Header& h) {
  Writer w;
  w.svarint(h.startUnixMs);
  w.str(h.packDir);
  w.varint(h.packFingerprint);
  w.varint(h.sounds.size());
  for (const std::string& s : h.sounds) w.str(s);
  w.str(h.runner);
  return std::move(w.bytes());
}

void encodeBatch(Writer& w, std::int64_t frame, std::int64_t* lastFrame,
                 const audio::Command* commands, std::size_t count) {
  const auto heard = [](audio::CommandKind k) {
    return k == audio::CommandKind::kStart || k == audio::CommandKind::kSet ||
           k == audio::CommandKind::kStop || k == audio::CommandKind::kSwapBank;
  };
  std::size_t sound = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (heard(commands[i].kind)) ++sound;
  if (sound == 0) return;
  w.u8(static_cast<std::uint8_t>(EntryTag::kBatch));
  w.svarint(frame - *lastFrame);
  *lastFrame = frame;
  w.varint(sound);
  for (std::size_t i = 0; i < count; ++i) {
    const audio::Command& c = commands[i];
    if (!heard(c.kind)) continue;
    w.u8(static_cast<std::uint8_t>(c.kind));
    if (c.kind == audio::CommandKind::kSwapBank) {
      w.svarint(c.sound);  // the engine's index for the bank
      continue;
    }
    w.varint(c.slot);
    w.varint(c.voice);
    if (c.kind == audio::CommandKind::kStart) {
      w.svarint(c.sound);
      w.svarint(c.repeats);
      w.svarint(c.frame);
    }
    if (c.kind != audio::CommandKind::kStop) {
      w.f32(c.left);
      w.f32(c.right);
    }
  }
}

bool readSession(const std::string& path, Session* out, std::string* error) {
  *out = Session{};
  out->path = path;
  out->id = idOf(path);
  if (!readBytes(path, &out->bytes, error)) return false;
  return scan(path, out->bytes, out, error);
}

bool readSessionSummary(const std::string& path, Session* out, std::string* error) {
  if (!readSession(path, out, error)) return false;
  out->bytes.clear();
  out->bytes.shrink_to_fit();
  out->chunks.clear();
  return true;
}

bool visit(const Session& s, SessionVisitor& v, std::string* error) {
  std::vector<audio::Command> batch;
  batch.reserve(audio::AudioEngine::kMaxBatch);
  SessionState state;
  std::int64_t lastFrame = 0;
  const auto sounds = static_cast<std::int64_t>(s.header.sounds.size());
  for (const auto& [offset, size] : s.chunks) {
    Reader r(s.bytes.data() + offset, size);
    r.svarint();  // the frame reached
    bool changed = false;
    bool bad = false;
    while (r.ok() && !r.done()) {
      const auto tag = static_cast<EntryTag>(r.u8());
      if (tag == EntryTag::kBatch) {
        lastFrame += r.svarint();
        const std::uint64_t count = r.varint();
        if (!r.ok() || count == 0 ||
            count >= static_cast<std::uint64_t>(audio::AudioEngine::kMaxBatch))
          break;
        batch.assign(1, audio::Command{});
        batch[0].kind = audio::CommandKind::kBatch;
        batch[0].repeats = static_cast<std::int32_t>(count);
        batch[0].frame = lastFrame;
        for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
          audio::Command c{};
          c.kind = static_cast<audio::CommandKind>(r.u8());
          if (c.kind == audio::CommandKind::kSwapBank) {
            c.sound = static_cast<std::int32_t>(r.svarint());
            if (c.sound < 0 || c.sound >= audio::AudioEngine::kBankSlots) {
              *error = s.path + ": damaged session journal (a swap to bank " +
                       std::to_string(c.sound) + ")";
              return false;
            }
            batch.push_back(c);
            continue;
          }
          const std::uint64_t slot = r.varint();
          c.voice = static_cast<std::uint32_t>(r.varint());
          if (slot >= static_cast<std::uint64_t>(audio::AudioEngine::kSlots)) {
            *error = s.path + ": damaged session journal (a command for slot " +
                     std::to_string(slot) + ")";
            return false;
          }
          c.slot = static_cast<std::uint16_t>(slot);
          if (c.kind == audio::CommandKind::kStart) {
            const std::int64_t sound = r.svarint();
            if (sound < 0 || sound >= sounds) {
              *error = s.path + ": damaged session journal (sound " + std::to_string(sound) +
                       " of " + std::to_string(sounds) + ")";
              return false;
            }
            c.sound = static_cast<std::int32_t>(sound);
            c.repeats = static_cast<std::int32_t>(r.svarint());
            c.frame = r.svarint();
          } else if (c.kind != audio::CommandKind::kSet && c.kind != audio::CommandKind::kStop) {
            *error = s.path + ": damaged session journal (an unknown command)";
            return false;
          }
          if (c.kind != audio::CommandKind::kStop) {
            c.left = r.f32();
            c.right = r.f32();
          }
          batch.push_back(c);
        }
        if (!r.ok()) break;
        v.batch(lastFrame, batch.data(), batch.size());
      } else if (tag == EntryTag::kChannel) {
        const std::uint8_t n = r.u8();
        const std::uint8_t flags = r.u8();
        SessionChannel c;
        c.on = (flags & 1) != 0;
        c.knobs = (flags & 2) != 0;
        c.volumeY = r.f64();
        c.balanceX = r.f64();
        if (!r.ok() || n < 1 || n > kSessionChannels) break;
        state.channels[n - 1u] = c;
        changed = true;
      } else if (tag == EntryTag::kMixSize) {
        state.mixSize = r.u8();
        changed = true;
      } else if (tag == EntryTag::kKeys || tag == EntryTag::kKeysAdded) {
        const std::uint64_t count = r.varint();
        if (!r.ok() || count > size) break;
        if (tag == EntryTag::kKeys) state.keys.clear();
        for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
          SessionKey k;
          k.code = static_cast<int>(r.svarint());
          k.delay = r.f64();
          state.keys.push_back(k);
        }
        changed = true;
      } else if (tag == EntryTag::kPackName) {
        state.pack = r.str();
        changed = true;
      } else if (tag == EntryTag::kPack) {
        const std::string folder = r.str();
        if (!r.ok()) break;
        v.pack(folder);
      } else {
        bad = true;
        break;
      }
    }
    if (bad || !r.ok() || !r.done()) {
      *error = s.path + ": damaged session journal (a chunk does not decode)";
      return false;
    }
    if (changed) v.state(state);
  }
  return true;
}

bool lastState(const Session& s, SessionState* out, std::string* error) {
  struct Last final : SessionVisitor {
    SessionState* out;
    void state(const SessionState& st) override { *out = st; }
  } last;
  last.out = out;
  *out = SessionState{};
  return visit(s, last, error);
}

}  // namespace orv::journal
