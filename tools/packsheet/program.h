// Other programs the measurements call on (pocketsphinx, ffmpeg, loopgen itself): started
// without a shell, their input from /dev/null and their output into files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orv::packsheet {

// Starts `args` (the program looked up on PATH), its standard output into `output` and its
// standard error into `errors`, or into `output` too when `errors` is empty; the pid, or -1
// when it could not be started.
pid_t startProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
                   const std::filesystem::path& errors = {});

// The exit status of a started program; -1 when it did not start or did not exit by itself.
int waitProgram(pid_t pid);

// Both: runs the program to its end.
int runProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
               const std::filesystem::path& errors = {});

}  // namespace orv::packsheet
