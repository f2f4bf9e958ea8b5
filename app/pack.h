// Reading a sound pack folder: the loops and one-shots, and the pads' names from its
// manifest. Shared by the headless runner and the window.
#pragma once

#include <string>
#include <vector>

#include "app/layout.h"
#include "audio/sound_bank.h"

namespace orv {

// Loads every sound of the pack in `dir` into `bank`; false, with the folder or the file and
// what is wrong with it in `error`, when it cannot.
// `soundsRead` counts the sounds read, as SoundBank::loadPack does.
bool loadPackSounds(const std::string& dir, audio::SoundBank& bank, std::string* error,
                    std::atomic<int>* soundsRead = nullptr);
// The pads' names and families from `dir`/manifest.tsv into `manifest`; default names when
// the pack has no manifest. False, naming the file (and the line), for a broken one.
bool loadPackManifest(const std::string& dir, LoopManifest& manifest, std::string* error);

// A pack the app can play: its name (what --pack and the pack control take) and its folder.
struct PackEntry {
  std::string name;
  std::string folder;  // the pack folder itself: the assets folder joined with the list's FOLDER
  std::string listed;  // FOLDER as the list gives it, relative to the assets folder ("." alone)
};

// Limits of the list of packs: its size, how many packs, a name's length in characters.
inline constexpr std::uint64_t kMaxPackListBytes = 16 * 1024;
inline constexpr std::size_t kMaxPacks = kPackItems;
inline constexpr std::size_t kMaxPackNameChars = 24;

// The packs of the assets folder `dir`, the default first: `dir`/packs.tsv lists them, one a
// line "NAME<TAB>FOLDER" (FOLDER relative to `dir`, "." for `dir` itself; empty lines and
// lines starting with '#' skipped). Without packs.tsv `dir` is the one pack, named
// "default". Names are unique, at most kMaxPackNameChars characters, without spaces or
// control characters; a FOLDER stays inside `dir` (no absolute path, no ".."). Only the list
// is read here, not the packs. False, naming the file and the line, for a broken list.
bool listPacks(const std::string& dir, std::vector<PackEntry>* packs, std::string* error);

// The pack called `name` in `packs`; false with an error naming it, where the list came from
// (`listFile`) and the packs there are, when there is none.
bool findPack(const std::vector<PackEntry>& packs, const std::string& name,
              const std::string& listFile, PackEntry* found, std::string* error);

// The packs of the assets folder `dir` (listPacks) and the one to play: the one called `name`,
// or the default when `name` is empty. False with the error when the list is broken or has
// no such pack.
bool choosePack(const std::string& dir, const std::string& name, std::vector<PackEntry>* packs,
                int* index, std::string* error);

// Where the pack built next to the running binary is: "<dir of binary>/assets", or
// "<its parent>/assets" for binaries one folder down (tests, benchmarks).
std::string builtAssetsDir();

}  // namespace orv
