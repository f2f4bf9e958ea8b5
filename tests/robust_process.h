// Runs the orvane executable as a child process with a chosen environment, for the tests of
// what the binary does with bad packs, missing devices and no display.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace orv::robust {

inline const std::string kOrvane = ORV_BINARY_DIR "/orvane";

struct Child {
  int code = -1;       // exit code; 128 + signal when killed
  std::string out;     // stdout
  std::string err;     // stderr
  long maxRssKb = 0;   // the child's peak resident memory
  double seconds = 0;  // wall-clock time it ran
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `binary` with `args`. `env` changes the inherited environment: a value sets the
// variable, std::nullopt removes it. Output goes through files in `scratch`, and, unless `env`
// says otherwise, the sessions of the run go to `scratch`/state: in a state folder shared by
// tests running side by side, a run would name on its stderr the journal another test is just
// starting. `maxFileBytes`, when given, limits the size of the files the child may write.
inline Child runProcess(const std::string& binary, const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& given,
                        const std::string& scratch, int timeoutSeconds = 60,
                        long maxFileBytes = -1) {
  std::map<std::string, std::optional<std::string>> env = given;
  env.try_emplace("XDG_STATE_HOME", scratch + "/state");
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0) envText.push_back(entry);
  }
  for (const auto& [key, value] : env)
    if (value) envText.push_back(key + "=" + *value);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {binary};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string outPath = scratch + "/stdout.txt";
  const std::string errPath = scratch + "/stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    alarm(static_cast<unsigned>(timeoutSeconds));  // survives exec: a hung child is killed
    if (maxFileBytes >= 0) {
      // A file size limit standing in for a full disk: writes past it fail, and its signal,
      // which a full disk never sends, is ignored.
      const rlimit limit{static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  Child r;
  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  r.maxRssKb = usage.ru_maxrss;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

// The environment of a window run that needs no display and no sound card.
inline std::map<std::string, std::optional<std::string>> offscreen() {
  return {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
}

}  // namespace orv::robust
