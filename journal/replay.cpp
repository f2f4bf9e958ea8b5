/*
 * Renders a journaled session offline by feeding its command batches to fresh engines, and writes
 * FLAC files from the result. Both exports first check the bank against the session's fingerprint
 * and turn the stretch into frames. They then run from frame 0 even for a late stretch, because
 * what sounds there depends on the commands before it; only the writing is cut to the stretch. The
 * mix goes through begin(), step() until done(), then finish(), while the stems split each batch
 * among one engine per sound. Pack swaps need a fixed order: next() for the folder, swap() for an
 * engine taking it, then swapped().
 */
#include "journal/replay.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "audio/audio_engine.h"
#include "audio/flac_writer.h"

namespace orv::journal {

namespace {

namespace fs = std::filesystem;
using audio::AudioEngine;
using audio::Command;
using audio::CommandKind;

// The most frames rendered in one call. Buffers hold twice as many floats, since frames are
// interleaved stereo.
constexpr int kBlock = 4096;
constexpr std::int64_t kDelay = AudioEngine::kOutputDelay;

// Continues the checksum `c` over more bytes, so several calls chain into one value. zlib takes
// the length as a uInt, so longer data goes in pieces of at most 1 GiB; the result is the same as
// in one go, and zero bytes leave `c` unchanged.
std::uint32_t crcOf(std::uint32_t c, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const Bytef*>(data);
  while (bytes > 0) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes, 1u << 30));
    c = static_cast<std::uint32_t>(crc32(c, p, n));
    p += n;
    bytes -= n;
  }
  return c;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The packs a session played: the first given, the ones it swapped to read from their folders
// as the journal names them, each checked to name its sounds as the first does (the commands
// name sounds by id), and kept until the render ends (an engine may read one until then).
class Packs {
 public:
  // Keeps references to the session and the first bank, so both must outlive this object.
  Packs(const Session& s, const audio::SoundBank& first) : session_(s), current_(&first) {}
  const audio::SoundBank& current() const { return *current_; }
  // The pack the next swap brings in.
  bool next(const std::string& folder, std::string* error) {
    // A folder is read once per export. A session that swaps back and forth reuses the bank
    // already in memory.
    for (const auto& [f, bank] : read_)
      if (f == folder) {
        next_ = bank.get();
        return true;
      }
    auto bank = std::make_unique<audio::SoundBank>();
    if (!bank->loadPack(folder, error)) {
      *error = "session " + session_.id + " switched to a pack that cannot be read: " + *error;
      return false;
    }
    // Only the count and the names at equal ids must match; the samples may differ, as they
    // normally do between packs.
    bool same = bank->size() == current_->size();
    for (int id = 0; same && id < bank->size(); ++id)
      same = bank->sound(id).name == current_->sound(id).name;
    if (!same) {
      *error = "session " + session_.id + " switched to the pack in " + folder +
               ", whose sounds are not those it played";
      return false;
    }
    // The pointer is taken before the move and stays valid as read_ grows, because the vector
    // moves the unique_ptr and not the bank it owns.
    next_ = bank.get();
    read_.emplace_back(folder, std::move(bank));
    return true;
  }
  // A swap in a batch: the pack it brings in, registered in `engine` under a free index,
  // which the command's copy names.
  bool swap(AudioEngine& engine, Command* c, std::string* why) {
    if (next_ == nullptr) {
      *why = session_.path + ": damaged session journal (a pack swap with no pack)";
      return false;
    }
    // The index is chosen per engine and replaces the one in the command: if slot 0 is busy and
    // slot 1 free, c->sound becomes 1 whatever the journal held. The bank must be registered
    // before the batch naming it is pushed.
    for (int i = 0; i < AudioEngine::kBankSlots; ++i)
      if (engine.bankFree(i)) {
        engine.prepareSwap(i, *next_);
        c->sound = i;
        return true;
      }
    *why = session_.path + ": pack swaps closer together than the engine follows";
    return false;
  }
  // After a batch's swaps: the new pack plays.
  void swapped() {
    // Called after batches without a swap too; next_ is null then and the current pack stays.
    if (next_ != nullptr) current_ = next_;
    next_ = nullptr;
  }

 private:
  const Session& session_;
  const audio::SoundBank* current_;
  // Set by next() and cleared by swapped(); null means that no swap is prepared.
  const audio::SoundBank* next_ = nullptr;
  std::vector<std::pair<std::string, std::unique_ptr<audio::SoundBank>>> read_;
};

// Walks the session's batches, handing each to `onBatch` until one lands at or past `end`, and
// the packs it swaps to to `packs`.
template <typename F>
bool forBatches(const Session& s, std::int64_t end, Packs& packs, F onBatch, std::string* error) {
  struct V final : SessionVisitor {
    F* f;
    Packs* packs;
    std::int64_t end;
    // Drops to false at the first failure. The walk itself goes on, but later batches and packs
    // are then ignored, so `why` keeps the first reason.
    bool ok = true;
    std::string why;
    void batch(std::int64_t frame, const Command* commands, std::size_t count) override {
      if (ok && frame < end) ok = (*f)(frame, commands, count, &why);
    }
    void pack(const std::string& folder) override {
      if (ok) ok = packs->next(folder, &why);
    }
  } v;
  v.f = &onBatch;
  v.packs = &packs;
  v.end = end;
  // Two kinds of failure: visit() reports its own in `error`, while one from the callback or a
  // pack waits in v.why and is copied over below.
  if (!visit(s, v, error)) return false;
  if (!v.ok) *error = v.why;
  return v.ok;
}

// Writes the part of `block` (frames [first, first + n) of a stream) inside [from, to).
bool writeWithin(audio::FlacFileWriter& out, const float* block, std::int64_t first, std::int64_t n,
                 std::int64_t from, std::int64_t to, std::string* error) {
  // With first = 4096, n = 4096 and the range [5000, 6000), a is 5000 and b is 6000: 1000 frames
  // are written, starting 904 frames (1808 floats) into the block. `first` may be negative, since
  // `from` is at least 0 and cuts that part off.
  const std::int64_t a = std::max(first, from);
  const std::int64_t b = std::min(first + n, to);
  if (b <= a) return true;
  return out.write(block + 2 * (a - first), static_cast<std::size_t>(b - a), error);
}

}  // namespace

std::uint64_t packFingerprint(const audio::SoundBank& bank) {
  std::uint32_t names = 0, samples = 0;
  for (int id = 0; id < bank.size(); ++id) {
    const audio::Sound& s = bank.sound(id);
    // The terminating zero is hashed too, which marks where a name ends.
    names = crcOf(names, s.name.data(), s.name.size() + 1);
    const std::int64_t frames = s.frames();
    names = crcOf(names, &frames, sizeof frames);
    // A sound with neither kind of sample adds nothing here, so a bank holding names alone gets a
    // different fingerprint from the same pack with its samples.
    if (s.pcm16() != nullptr)
      samples =
          crcOf(samples, s.pcm16(), static_cast<std::size_t>(frames) * 2 * sizeof(std::int16_t));
    else if (s.floats() != nullptr)
      samples = crcOf(samples, s.floats(), static_cast<std::size_t>(frames) * 2 * sizeof(float));
  }
  // Names and lengths fill the upper 32 bits, samples the lower.
  return static_cast<std::uint64_t>(names) << 32 | samples;
}

// Names are compared first, so a plainly different pack is refused without running the checksum
// over its samples.
bool checkPack(const Session& s, const audio::SoundBank& bank, std::string* error) {
  bool same = static_cast<int>(s.header.sounds.size()) == bank.size();
  for (int id = 0; same && id < bank.size(); ++id)
    same = s.header.sounds[static_cast<std::size_t>(id)] == bank.sound(id).name;
  if (same && packFingerprint(bank) == s.header.packFingerprint) return true;
  *error = "session " + s.id + " was played with the pack in " + s.header.packDir +
           ", which has changed since (or is another); it cannot be rendered as it was heard";
  return false;
}

// An end past the session is cut to it, a start past it is an error: in a 10 s session, 8 to 15 s
// gives 8 to 10 s, while a start at 10 s fails.
bool stretchFrames(const Session& s, const Stretch& stretch, std::int64_t* from, std::int64_t* to,
                   std::string* error) {
  *from = std::llround(stretch.fromSeconds * kSampleRate);
  *to = stretch.toSeconds < 0 ? s.frames : std::llround(stretch.toSeconds * kSampleRate);
  *to = std::min(*to, s.frames);
  if (*from < 0 || *from >= *to) {
    char text[160];
    std::snprintf(text, sizeof text, "session %s is %.3f s long: nothing to export from %.3f s to ",
                  s.id.c_str(), s.seconds(), stretch.fromSeconds);
    *error = text + (stretch.toSeconds < 0 ? std::string("its end")
                                           : std::to_string(stretch.toSeconds) + " s");
    return false;
  }
  return true;
}

struct MixExport::Impl {
  struct Event {
    std::int64_t frame = 0;
    std::vector<Command> commands;  // a batch; empty: the pack the next swap brings in
    std::string pack;
  };
  Impl(const Session& session, const audio::SoundBank& b) : s(session), bank(b), packs(s, b) {}
  const Session& s;
  const audio::SoundBank& bank;
  // Declared before the engine and so destroyed after it: the banks read for swaps are still there
  // while the engine goes.
  Packs packs;
  std::unique_ptr<AudioEngine> engine;
  audio::FlacFileWriter out;
  std::string path;
  std::vector<float> block;
  std::vector<Event> events;
  std::size_t next = 0;
  // `from` and `to` count output frames, busEnd counts bus frames, which run kDelay ahead.
  std::int64_t from = 0, to = 0, busEnd = 0;
  bool finished = false, failed = false;
  double seconds = 0;

  // Ends the export for good: the partial file is dropped and later step() calls refuse. Returns
  // false so that callers can return it directly.
  bool fail(std::string* error, const std::string& why) {
    *error = why;
    failed = true;
    out.discard();
    return false;
  }
};

// Defined here, where Impl is a complete type, as the unique_ptr needs for deleting it.
MixExport::MixExport() = default;
MixExport::~MixExport() = default;

bool MixExport::begin(const Session& s, const audio::SoundBank& bank, const Stretch& stretch,
                      const std::string& outFile, std::string* error) {
  const auto started = std::chrono::steady_clock::now();
  impl_ = std::make_unique<Impl>(s, bank);
  Impl& m = *impl_;
  if (!checkPack(s, bank, error) || !stretchFrames(s, stretch, &m.from, &m.to, error)) {
    m.failed = true;
    return false;
  }
  // Output frame f leaves the limiter once bus frame f + kDelay is mixed; the session's last
  // kDelay frames are the limiter's tail, as the headless render ends.
  m.busEnd = std::min(m.to + kDelay, s.frames);
  struct V final : SessionVisitor {
    Impl* m;
    void batch(std::int64_t frame, const Command* commands, std::size_t count) override {
      if (frame >= m->busEnd) return;
      Impl::Event e;
      e.frame = frame;
      // Copied because step() uses the commands after visit() has returned, and rewrites the swaps
      // among them.
      e.commands.assign(commands, commands + count);
      m->events.push_back(std::move(e));
    }
    void pack(const std::string& folder) override {
      Impl::Event e;
      // A pack entry has no frame of its own. Taking that of the event before it keeps the list in
      // frame order and has the pack read before the batch that swaps to it.
      e.frame = m->events.empty() ? 0 : m->events.back().frame;
      e.pack = folder;
      m->events.push_back(std::move(e));
    }
  } v;
  v.m = &m;
  if (!visit(s, v, error)) {
    m.failed = true;
    return false;
  }
  m.engine = std::make_unique<AudioEngine>(bank);
  m.path = outFile;
  // Opened last, so an export refused for its pack, stretch or journal leaves no file to discard.
  if (!m.out.open(outFile, error)) {
    m.failed = true;
    return false;
  }
  m.block.resize(2 * kBlock);
  m.seconds = secondsSince(started);
  return true;
}

bool MixExport::done() const {
  return impl_ && impl_->finished;
}

// Counts bus frames from the session's start, so the silent run-up to a late stretch is part of
// the progress.
double MixExport::progress() const {
  if (!impl_ || impl_->busEnd <= 0) return 0;
  return static_cast<double>(impl_->engine ? impl_->engine->frame() : 0) /
         static_cast<double>(impl_->busEnd);
}

// With `frames` at 0 or below there is no budget and the loop ends only at busEnd. Otherwise it
// may stop between two events, and the next call goes on from the engine's frame.
bool MixExport::step(std::int64_t frames, std::string* error) {
  if (!impl_ || impl_->failed) {
    *error = "nothing to render";
    return false;
  }
  Impl& m = *impl_;
  if (m.finished) return true;
  const auto started = std::chrono::steady_clock::now();
  AudioEngine& engine = *m.engine;
  std::string why;
  std::int64_t budget = frames;
  while (budget > 0 || frames <= 0) {
    // Every event due on the engine's frame, in order.
    while (m.next < m.events.size() && m.events[m.next].frame <= engine.frame()) {
      Impl::Event& e = m.events[m.next++];
      if (e.commands.empty()) {
        if (!m.packs.next(e.pack, &why)) return m.fail(error, why);
        continue;
      }
      // Swaps are given their index before the push, as the engine gets the commands as they then
      // stand.
      for (Command& cmd : e.commands)
        if (cmd.kind == CommandKind::kSwapBank && !m.packs.swap(engine, &cmd, &why))
          return m.fail(error, why);
      m.packs.swapped();
      if (!engine.pushBatch(e.commands.data(), e.commands.size()))
        return m.fail(error, m.s.path + ": more batches on frame " + std::to_string(e.frame) +
                                 " than the engine holds");
      e.commands = {};
    }
    if (engine.frame() >= m.busEnd) break;
    // A block stops at the next event, so that a batch is pushed exactly on its frame. With the
    // engine on 1000 and the next event on 3000, n is 2000, or 500 if that is all the budget left.
    std::int64_t until = m.busEnd;
    if (m.next < m.events.size()) until = std::min(until, m.events[m.next].frame);
    std::int64_t n = std::min<std::int64_t>(kBlock, until - engine.frame());
    if (frames > 0) n = std::min(n, budget);
    // Read before render() moves the engine on. It is negative for the first kDelay frames, which
    // writeWithin drops.
    const std::int64_t first = engine.frame() - kDelay;
    engine.render(m.block.data(), static_cast<int>(n));
    if (!writeWithin(m.out, m.block.data(), first, n, m.from, m.to, &why))
      return m.fail(error, why);
    budget -= n;
  }
  if (engine.frame() >= m.busEnd) {
    // Rendering up to the session's end yields output only up to s.frames - kDelay; the limiter
    // still holds the rest. A stretch ending earlier had its last frames from the extra bus
    // frames.
    if (m.busEnd == m.s.frames) {
      float tail[2 * kDelay];
      engine.outputTail(tail);
      if (!writeWithin(m.out, tail, m.s.frames - kDelay, kDelay, m.from, m.to, &why))
        return m.fail(error, why);
    }
    m.finished = true;
  }
  // Adds up the time spent inside calls, so pauses between pieces are not counted.
  m.seconds += secondsSince(started);
  return true;
}

// The result names the file only after the commit has succeeded.
bool MixExport::finish(ExportResult* result, std::string* error) {
  if (!done()) {
    *error = "the render is not finished";
    return false;
  }
  Impl& m = *impl_;
  result->frames = static_cast<std::int64_t>(m.out.frames());
  if (!m.out.commit(error)) return false;
  result->files = {m.path};
  result->seconds = m.seconds;
  return true;
}

bool exportMix(const Session& s, const audio::SoundBank& bank, const Stretch& stretch,
               const std::string& outFile, ExportResult* result, std::string* error) {
  MixExport e;
  return e.begin(s, bank, stretch, outFile, error) && e.step(0, error) && e.finish(result, error);
}

// Stems are taken before the limiter, so there is no delay to make up: bus frames are the files'
// frames and rendering ends at `to`.
bool exportStems(const Session& s, const audio::SoundBank& bank, const Stretch& stretch,
                 const std::string& dir, ExportResult* result, std::string* error) {
  const auto started = std::chrono::steady_clock::now();
  std::int64_t from = 0, to = 0;
  if (!checkPack(s, bank, error) || !stretchFrames(s, stretch, &from, &to, error)) return false;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    *error = dir + ": no such folder for the stems";
    return false;
  }
  // A null engine means the sound has not been started yet; its file is not open either.
  struct Stem {
    std::unique_ptr<AudioEngine> engine;
    audio::FlacFileWriter out;
    std::vector<Command> batch;
  };
  // Indexed by sound id, which stays valid across swaps because Packs insists on the same names at
  // the same ids.
  std::vector<Stem> stems(static_cast<std::size_t>(bank.size()));
  // Which sound each slot's current voice plays.
  struct SlotVoice {
    std::uint32_t voice = 0;
    int sound = -1;
  };
  std::vector<SlotVoice> slots(AudioEngine::kSlots);
  std::vector<float> block(2 * kBlock);
  std::int64_t at = 0;  // bus frame every stem has reached
  // Moves all open stems forward together, sharing one buffer. A target already reached does
  // nothing, as for a second batch on the same frame.
  const auto renderTo = [&](std::int64_t bus, std::string* why) {
    while (at < bus) {
      const int n = static_cast<int>(std::min<std::int64_t>(kBlock, bus - at));
      for (Stem& st : stems) {
        if (!st.engine) continue;
        st.engine->renderMix(block.data(), n);
        if (!writeWithin(st.out, block.data(), at, n, from, to, why)) return false;
      }
      at += n;
    }
    return true;
  };
  Packs packs(s, bank);
  const auto stemFor = [&](int sound, std::string* why) -> Stem* {
    Stem& st = stems[static_cast<std::size_t>(sound)];
    if (!st.engine) {
      st.engine = std::make_unique<AudioEngine>(packs.current());
      st.engine->skip(at);  // nothing plays in it yet: it joins the others on this frame
      const std::string path = (fs::path(dir) / (bank.sound(sound).name + ".flac")).string();
      if (!st.out.open(path, why)) return nullptr;
      // Silent in the stretch until now.
      std::fill(block.begin(), block.end(), 0.0f);
      // Pads with silence so that the stems have equal length and line up. With from = 1000 and at
      // = 10000 it writes 4096, 4096 and 808 frames; if `at` is not past `from`, nothing.
      for (std::int64_t f = from; f < std::min(at, to); f += kBlock)
        if (!writeWithin(st.out, block.data(), f,
                         std::min<std::int64_t>(kBlock, std::min(at, to) - f), from, to, why))
          return nullptr;
    }
    return &st;
  };
  const bool ok = forBatches(
      s, to, packs,
      [&](std::int64_t frame, const Command* c, std::size_t count, std::string* why) {
        // Brings the stems to the batch's frame first, so its commands take effect there and a
        // stem made now joins at that point.
        if (!renderTo(frame, why)) return false;
        for (Stem& st : stems) st.batch.clear();

        const auto add = [&](int sound, const Command& cmd) {
          Stem* st = stemFor(sound, why);
          if (st == nullptr) return false;
          // A stem's part starts with a copy of the batch's head, c[0]; its count is corrected
          // once the part is complete.
          if (st->batch.empty()) st->batch.push_back(c[0]);
          st->batch.push_back(cmd);
          return true;
        };
        for (std::size_t i = 1; i < count; ++i) {
          const Command& cmd = c[i];
          if (cmd.kind == CommandKind::kSwapBank) {
            // In its place in the batch, to every stem playing; one made later in it or after
            // starts on the new pack.
            for (Stem& st : stems) {
              if (!st.engine) continue;
              // Each engine gets its own copy, since the free index can differ from one to the
              // next.
              Command swap = cmd;
              if (!packs.swap(*st.engine, &swap, why)) return false;
              if (st.batch.empty()) st.batch.push_back(c[0]);
              st.batch.push_back(swap);
            }
            packs.swapped();
            continue;
          }
          SlotVoice& sv = slots[cmd.slot];
          if (cmd.kind == CommandKind::kStart) {
            // A voice of another sound still in the slot fades out as the new one starts: in
            // its own stem, as a stop on the same frame.
            if (sv.voice != 0 && sv.sound != cmd.sound) {
              // If slot 3 holds voice 7 of sound 2 and voice 8 of sound 5 starts there, stem 2
              // gets a stop for voice 7 and stem 5 the start. Without it the old voice would play
              // on, as its engine never sees the start.
              Command stop{};
              stop.kind = CommandKind::kStop;
              stop.slot = cmd.slot;
              stop.voice = sv.voice;
              if (!add(sv.sound, stop)) return false;
            }
            sv.voice = cmd.voice;
            sv.sound = cmd.sound;
            if (!add(cmd.sound, cmd)) return false;
          } else if (sv.voice == cmd.voice && sv.sound >= 0) {
            // Follows the voice to its sound's stem; a command for a voice no longer in the slot
            // is dropped. A stop leaves the slot's entry in place, so a later start of another
            // sound still sends its stop.
            if (!add(sv.sound, cmd)) return false;
          }
        }
        for (Stem& st : stems) {
          if (st.batch.empty()) continue;
          // The head counts the commands behind it: a part of four entries, head included, gets 3.
          st.batch[0].repeats = static_cast<std::int32_t>(st.batch.size() - 1);
          if (!st.engine->pushBatch(st.batch.data(), st.batch.size())) {
            *why = s.path + ": more batches on frame " + std::to_string(frame) +
                   " than the engine holds";
            return false;
          }
        }
        return true;
      },
      error);
  // After the last batch the stems still have to run on to the stretch's end. Nothing is committed
  // before this succeeds, so a failure discards them all.
  if (!ok || !renderTo(to, error)) {
    for (Stem& st : stems) st.out.discard();
    return false;
  }
  result->files.clear();
  result->frames = to - from;
  for (std::size_t id = 0; id < stems.size(); ++id) {
    Stem& st = stems[id];
    if (!st.engine) continue;
    // The sound was started but left only silence in the stretch, for instance because it ended
    // before `from`; it gets no file.
    if (st.out.peak() == 0.0f) {
      st.out.discard();
      continue;
    }
    if (!st.out.commit(error)) {
      for (Stem& other : stems) other.out.discard();
      return false;
    }
    result->files.push_back(
        (fs::path(dir) / (bank.sound(static_cast<int>(id)).name + ".flac")).string());
  }
  result->seconds = secondsSince(started);
  return true;
}

}  // namespace orv::journal
