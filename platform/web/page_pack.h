// The packs as the page decoded them: web/loader.js downloads the sounds, decodes them with the
// browser's own decoder and hands each to the page's audio (OrvAudio.addSound) before the app
// starts, so the app takes them from there instead of reading files: the samples go to the
// audio worklet without a copy in this module's memory.
#pragma once

#include <string>

#include "audio/sound_bank.h"

namespace orv::web {

// When the page holds the pack's sounds: fills `bank` with b1..b30, bd, stomp and voicetag, in
// the order the files would be read, each by name and kind with no samples of its own (the
// page's audio holds them), and returns true. False with `error` naming a sound the page lacks
// or holds at a wrong length (a loop must be exactly kPackLoopFrames, a one-shot at most
// kMaxOneShotSeconds and not empty); false with `error` left empty when the page holds none:
// the app reads its files then.
bool takePageSounds(audio::SoundBank& bank, std::string* error);

// Another pack, while the app plays: the page's loader downloads the files of the pack `name`
// it does not keep, decodes its sounds, writes its other files (the manifest) into `folder`
// of this instance's file system and stages the sounds with the page's audio.
void fetchPagePack(const std::string& name, const std::string& folder);
// How far that has come, 0..1; at 1 `bank` holds the staged sounds by name and kind as
// takePageSounds gives them. Below 0 with `error` saying what failed (a file that could not
// be downloaded or decoded, a sound missing or of a wrong length).
double pollPagePack(const std::string& name, audio::SoundBank& bank, std::string* error);

// The first pack's sounds with their samples, copied from the page's decoded pack (which the
// page keeps for the next start): what renders a session again in the page (SAVE LAST), as
// the worklet played it. False with `error` naming a sound the page no longer holds.
bool readPageSounds(audio::SoundBank& bank, std::string* error);

}  // namespace orv::web
