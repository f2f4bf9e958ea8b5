// From a tap on a pack item to the new pack sounding, on the desktop's path: the window's
// PackSwitcher reading the pack on a thread of its own, the pack control looking for it every
// millisecond (its poll timer), the swap published through the command ring to an engine
// rendered by a thread paced as a sound card takes 128-frame blocks. The time runs from the
// tap (choose) to the handler that queues the swap; the sound then follows by the window's
// input to sound (8.0 ms, bench_latency: the batch lands 3.9 ms on, plus the look-ahead and
// the block in the device). Twelve switches round the built packs (house, techno, electro, as
// packs.tsv lists them), each read from files the page cache holds after the first round.
// Target: at most 50 ms from the tap to the new pack sounding. Also the banks decoded at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/pack.h"
#include "app/pack_switcher.h"
#include "audio/audio_command_queue.h"
#include "audio/audio_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetMs = 50;
// The window's input to sound: the device latency, the limiter's look-ahead and one block.
constexpr double kInputToSoundMs = 8.0;
constexpr int kSwitches = 12;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main() {
  std::vector<orv::PackEntry> packs;
  std::string error;
  if (!orv::listPacks(ORV_ASSET_DIR, &packs, &error)) {
    std::printf("pack switch: %s\n", error.c_str());
    return 1;
  }
  if (packs.size() < 2) {
    std::printf("pack switch: the built assets hold one pack; nothing to switch\n");
    return 0;
  }
  auto bank = std::make_unique<orv::audio::SoundBank>();
  orv::LoopManifest manifest;
  if (!orv::loadPackSounds(packs[0].folder, *bank, &error) ||
      !orv::loadPackManifest(packs[0].folder, manifest, &error)) {
    std::printf("pack switch: %s\n", error.c_str());
    return 1;
  }
  orv::PackSwitcher switcher(packs, 0, std::move(bank), manifest,
                             orv::PackSwitcher::Reading::OnThread);
  orv::audio::AudioEngine engine(switcher.playingBank());
  orv::audio::AudioCommandQueue queue(engine);
  switcher.attach(queue);

  // The device: 128 frames every 2.67 ms.
  std::atomic<bool> done{false};
  std::thread device([&] {
    std::vector<float> block(2 * 128);
    auto next = Clock::now();
    while (!done.load()) {
      engine.render(block.data(), 128);
      next += std::chrono::microseconds(2667);
      std::this_thread::sleep_until(next);
    }
  });
  // Thirty loops playing, eight of them heard.
  std::vector<orv::VoiceId> voices;
  for (int n = 1; n <= 30; ++n) {
    voices.push_back(queue.play(queue.makeSound("b" + std::to_string(n)), 0, 9999));
    queue.apply(voices.back(), {n <= 8 ? 0.6 : 0.0, 0.0});
  }
  queue.publishAt(engine.renderedFrames() + 187);

  std::vector<double> taps;
  int most = 1;
  for (int k = 0; k < kSwitches; ++k) {
    // The frames between taps: 300 ms of them, each letting go of what the last switch left.
    for (int f = 0; f < 18; ++f) {
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
      switcher.update();
    }
    const int next = (switcher.current() + 1) % switcher.count();
    const auto tap = Clock::now();
    switcher.choose(next);
    bool in = switcher.update();
    while (!in) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      in = switcher.update();
      most = std::max(most, switcher.banksHeld());
    }
    // The handler's batch, 3.9 ms on as the window maps it.
    queue.publishAt(engine.renderedFrames() + 187);
    taps.push_back(msSince(tap));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  switcher.update();
  const int after = switcher.banksHeld();
  done = true;
  device.join();

  std::vector<double> sorted = taps;
  std::sort(sorted.begin(), sorted.end());
  std::printf("pack switch: %d switches round %zu packs; read and queued in (ms):", kSwitches,
              packs.size());
  for (const double t : taps) std::printf(" %.1f", t);
  std::printf("\n");
  const double median = sorted[sorted.size() / 2] + kInputToSoundMs;
  const double worst = sorted.back() + kInputToSoundMs;
  std::printf("%-52s %6.1f ms  target <= %.0f ms  %s\n", "tap to new pack sounding, median", median,
              kTargetMs, median <= kTargetMs ? "ok" : "MISSED");
  std::printf("%-52s %6.1f ms  target <= %.0f ms  %s\n", "tap to new pack sounding, worst", worst,
              kTargetMs, worst <= kTargetMs ? "ok" : "MISSED");
  std::printf("%-52s %6d     (the playing one, one coming in)\n", "banks decoded at once, most",
              most);
  std::printf("%-52s %6d     target 1  %s\n", "banks decoded after the switches", after,
              after == 1 ? "ok" : "MISSED");
  return 0;
}
