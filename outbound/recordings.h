// REC MIX's folder and names: where takes go by default and what each is called. The
// recorder (audio/mix_recorder.h) is handed them; a name that is taken gets the first free
// "-2", "-3"... there (OutputFile's Existing::NewName), never replacing a file.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

// Where recordings go by default: $XDG_MUSIC_DIR/Orvane, else the music folder named in
// ~/.config/user-dirs.dirs, else ~/Music/Orvane. Empty when there is no home folder.
std::string defaultRecordingsDir();

// The folder given (--recordings DIR), or the default.
std::string recordingsDir(const std::string& given);

// The file name of a take started at `unixSeconds`, in local time:
// orvane-YYYYMMDD-HHMMSS.flac.
std::string recordingFileName(std::int64_t unixSeconds);

// The file name of a take that starts now, by the system's clock.
std::string recordingFileNameNow();

}  // namespace orv
