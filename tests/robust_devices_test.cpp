// Missing and vanishing devices: no audio driver (the app runs silent with one message, time
// and screen going on), an audio device removed while the loops play (replaced, the loops
// still on one phase and new batches on their own frames), and no display (a clear message
// pointing to --headless, exit code 2).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_command_queue.h"
#include "platform/sdl/sdl_audio.h"
#include "robust_process.h"

namespace orv {
namespace {

using namespace orv::audio;
using namespace orv::sdl;

namespace fs = std::filesystem;
using robust::Child;

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int linesFrom(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(ORV_BINARY_DIR) / "robust_devices" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(Devices, WithoutAnAudioDriverTheWindowRunsSilentSayingSoOnce) {
  const fs::path shot = root_ / "shot.png";
  auto env = robust::offscreen();
  env["SDL_AUDIODRIVER"] = "no-such-driver";
  const Child r = robust::runProcess(
      robust::kOrvane, {"--screenshot", shot.string(), "--after-ms", "600"}, env, root_.string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(linesFrom(r.err, "orvane: "), 1) << r.err;
  EXPECT_NE(r.err.find("running without sound"), std::string::npos) << r.err;
  // Time and the screen ran: the picture taken 600 ms in.
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 1000u);
}

TEST_F(Devices, AnAudioDriverNamedInTheEnvironmentThatFailsFallsBackToSilence) {
  // SDL_AUDIODRIVER outranks the hints an app sets; the fallback must still win over it.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  SoundBank bank;
  bank.add("b1", std::vector<float>(2 * 4800, 0.25f), false);
  AudioEngine engine(bank);
  SdlAudioOutput out(engine);
  ::testing::internal::CaptureStderr();
  const bool opened = out.open();
  const std::string said = ::testing::internal::GetCapturedStderr();
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_TRUE(opened) << said;
  EXPECT_FALSE(out.hasSound());
  EXPECT_EQ(linesFrom(said, "orvane: "), 1) << said;
  // The engine's clock runs, once the machine gets round to the device's thread.
  for (int i = 0; i < 2000 && engine.renderedFrames() == 0; ++i) sleepMs(10);
  EXPECT_GT(engine.renderedFrames(), 0);
  out.close();
}

TEST_F(Devices, ADeviceRemovedWhileTheLoopsPlayIsReplacedAndTheyStayInTime) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  constexpr std::int64_t kLoop = 4800;
  SoundBank bank;
  for (int n = 1; n <= 30; ++n)
    bank.add("b" + std::to_string(n), std::vector<float>(2 * kLoop, 0.01f * static_cast<float>(n)),
             false);
  AudioEngine engine(bank);
  SdlAudioOutput out(engine);
  out.setLatencyMs(300);  // the dummy driver's timer is coarse: no batch may come late
  AudioCommandQueue audio(engine);
  ASSERT_TRUE(out.open());
  sleepMs(40);

  std::vector<VoiceId> loops;
  for (int n = 1; n <= 30; ++n)
    loops.push_back(audio.play(audio.makeSound("b" + std::to_string(n)), 0, 9999));
  const std::int64_t loopStart = out.frameFor(appClockMs());
  audio.publishAt(loopStart);
  for (int i = 0; i < 2000 && engine.renderedFrames() < loopStart + kLoop; ++i) sleepMs(10);
  const std::int64_t beforeRemoval = engine.renderedFrames();

  SDL_Event removed;
  SDL_zero(removed);
  removed.type = SDL_AUDIODEVICEREMOVED;
  removed.adevice.which = out.device();
  out.handleEvent(removed);
  ASSERT_NE(out.device(), 0u);
  sleepMs(60);
  // A loop brought in after the new device started, and the settings of the old ones.
  const VoiceId later = audio.play(audio.makeSound("b1"), 0, 9999);
  for (VoiceId v : loops) audio.apply(v, {0.5, 0.0});
  const std::int64_t laterStart = out.frameFor(appClockMs());
  audio.publishAt(laterStart);
  for (int i = 0; i < 2000 && engine.renderedFrames() < laterStart + kLoop; ++i) sleepMs(10);
  out.close();  // joins the audio thread: the engine's state can be read now

  const std::int64_t frame = engine.frame();
  EXPECT_GT(frame, beforeRemoval);  // the frame clock carried on through the new device
  EXPECT_GT(frame, laterStart);
  EXPECT_EQ(engine.lateBatches(), 0u);
  for (VoiceId v : loops) {
    const AudioEngine::VoiceView view = engine.voiceView(audio.slotOf(v));
    ASSERT_EQ(view.id, v);
    EXPECT_EQ(view.origin, loopStart);
    EXPECT_EQ(view.pos, (frame - loopStart) % kLoop);
    EXPECT_EQ(view.target[0], 0.5f);
  }
  const AudioEngine::VoiceView view = engine.voiceView(audio.slotOf(later));
  EXPECT_EQ(view.origin, laterStart);
}

TEST_F(Devices, WithoutADisplayTheWindowRefusesPointingToHeadless) {
  struct Case {
    const char* name;
    std::optional<std::string> videoDriver;
  };
  for (const Case& c : {Case{"no driver named", std::nullopt}, Case{"x11", "x11"}}) {
    SCOPED_TRACE(c.name);
    const fs::path shot = root_ / "shot.png";
    const Child r = robust::runProcess(robust::kOrvane, {"--screenshot", shot.string()},
                                       {{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
                                        {"SDL_VIDEODRIVER", c.videoDriver},
                                        {"SDL_AUDIODRIVER", "dummy"}},
                                       root_.string());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(linesFrom(r.err, "orvane: "), 1) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(shot));
  }
}

// SIGTERM, SIGINT and SIGHUP end the window as its exit button does (the audio closed, a take
// running finished): a clean exit, not a death by the signal. A screenshot to a device is
// written in place, the device left as it was.
TEST_F(Devices, StopSignalsEndTheWindowCleanlyAndAScreenshotToADeviceIsWrittenInPlace) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path err = root_ / ("err" + std::to_string(sig) + ".txt");
    const pid_t pid = fork();
    if (pid == 0) {
      for (const auto& [key, value] : robust::offscreen()) setenv(key.c_str(), value->c_str(), 1);
      std::signal(SIGINT, SIG_DFL);  // as a terminal's foreground job has it
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      alarm(60);
      execl(robust::kOrvane.c_str(), "orvane", "--verbose", "--recordings", (root_ / "rec").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Once it has drawn a frame, its handlers are in place.
    for (int i = 0;
         i < 3000 && robust::slurp(err.string()).find("first frame presented") == std::string::npos;
         ++i)
      sleepMs(10);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n"
                                   << robust::slurp(err.string());
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
  const Child r =
      robust::runProcess(robust::kOrvane, {"--screenshot", "/dev/null", "--after-ms", "300"},
                         robust::offscreen(), root_.string());
  EXPECT_EQ(r.code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  const Child full =
      robust::runProcess(robust::kOrvane, {"--screenshot", "/dev/full", "--after-ms", "300"},
                         robust::offscreen(), root_.string());
  EXPECT_EQ(full.code, 1) << full.err;
  EXPECT_NE(full.err.find("/dev/full: write failed (No space left on device)"), std::string::npos)
      << full.err;
}

}  // namespace
}  // namespace orv
