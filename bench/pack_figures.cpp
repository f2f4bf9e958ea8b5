// Pack figures: measures every loop pack the build made (those packs.tsv in the asset folder,
// or the one given, lists) and prints every figure beside its target: top end of the full and
// busy mixes, what a phone speaker keeps of the kicks and basses, mono low end, one kick
// pitch, the key, DC and peaks; then random mixes of eight and twelve, and the time and CPU
// time the generator takes to render the pack.
//
//   bench_pack_figures [ASSETDIR]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/packsheet/figures.h"

namespace {

using orv::packsheet::PackFigures;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

struct RenderTime {
  double wall = -1, cpu = -1;  // seconds; -1 when the generator failed
};

// Runs the generator on one pack into a scratch folder: its wall time and the CPU time of all
// its threads.
RenderTime renderTime(const std::string& pack) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orv_pack_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(ORV_LOOPGEN, "loopgen", "--pack", pack.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage use {};
  wait4(pid, &status, 0, &use);
  RenderTime t;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto secs = [](const timeval& v) {
      return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
    };
    t.cpu = secs(use.ru_utime) + secs(use.ru_stime);
  }
  std::filesystem::remove_all(dir);
  return t;
}

// Prints one pack's figures; false when a target is missed.
bool benchPack(const orv::packsheet::ListedPack& pack, const PackFigures& p) {
  std::printf("\n==== pack %s (%s): %s\n\n", pack.name.c_str(), pack.dir.c_str(),
              p.description.c_str());
  std::printf("%-4s %-11s %-7s %7s %7s %7s %7s %7s %7s %7s  %s\n", "loop", "name", "role", "LUFS",
              "dBTP", "spkLU", "lowCor", "DC", "offKey", "top", "key (pitched share)");
  for (const auto& f : p.loops)
    std::printf("b%-3d %-11s %-7s %7.1f %7.1f %7.1f %7.3f %7.1f %6.1f%% %7.1f  %s (%.0f %%)\n",
                f.number, f.name.c_str(), f.role.c_str(), f.lufs, f.truePeakDb, f.speakerLossLu,
                f.low.present() ? f.low.correlation : 1.0, f.dcDb, 100.0 * f.offKey, f.topEndDb,
                f.key.c_str(), 100.0 * f.tonal.pitchedShare);
  for (const auto& f : p.loops) {
    std::string extra;
    char buf[160];
    if (f.role == "bass") {
      std::snprintf(buf, sizeof buf, " kick clearance %+.1f dB", f.clearanceDb);
      extra += buf;
    }
    if (f.family == "drums") {
      std::snprintf(buf, sizeof buf, " bar 2 vs bar 1 %+.1f dB, groove %d hits %.1f dB %.1f ms",
                    f.barDiffDb, f.groove.hits, f.groove.levelSpreadDb, f.groove.timingSpreadMs);
      extra += buf;
    }
    if (!extra.empty()) std::printf("  b%d %s:%s\n", f.number, f.name.c_str(), extra.c_str());
  }
  for (const auto& v : p.vocals)
    if (v.measured)
      std::printf("  %s: sung heard \"%s\", plain heard \"%s\"\n", v.loop.c_str(),
                  v.heardSung.c_str(), v.heardPlain.c_str());
  for (const auto& f : p.loops) {
    if (f.offKey < 0.1) continue;
    static const char* kPc[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    std::printf("  b%d pitch classes:", f.number);
    for (int pc = 0; pc < 12; ++pc)
      if (f.tonal.chroma[static_cast<std::size_t>(pc)] >= 0.02)
        std::printf(" %s %.0f%%", kPc[pc], 100.0 * f.tonal.chroma[static_cast<std::size_t>(pc)]);
    std::printf("\n");
  }
  for (const auto& m : p.mixes)
    std::printf(
        "mix %-16s %5.1f LUFS  %+5.1f dBTP summed, %+5.2f dBTP limited, GR %.1f dB (swing %.1f)\n",
        m.name.c_str(), m.lufs, m.truePeakDb, m.limitedTruePeakDb, m.limiterMeanDb,
        m.limiterSwingDb);
  std::printf("\n%-64s %-14s %-12s\n", "figure", "value", "target");
  bool ok = true;
  for (const auto& t : orv::packsheet::targets(p)) {
    std::printf("%-64s %-14s %-12s %s\n", t.figure.c_str(), t.value.c_str(), t.target.c_str(),
                t.met ? "ok" : "MISSED");
    ok = ok && t.met;
  }
  // Random mixes, as the random-mix button makes them: the top end of each.
  std::mt19937 rng(21);
  for (int size : {8, 12}) {
    std::vector<double> top;
    for (int k = 0; k < 100; ++k) {
      std::vector<int> all(30);
      for (int i = 0; i < 30; ++i) all[static_cast<std::size_t>(i)] = i + 1;
      std::shuffle(all.begin(), all.end(), rng);
      all.resize(static_cast<std::size_t>(size));
      top.push_back(orv::packsheet::topEndDb(orv::packsheet::mixOf(p.audio, all)));
    }
    std::sort(top.begin(), top.end());
    std::printf("%-64s %-14s %-12s\n",
                ("16 kHz vs 1 kHz octave, 100 random mixes of " + std::to_string(size) + ", median")
                    .c_str(),
                (std::to_string(median(top)).substr(0, 5) + " dB").c_str(), "(<= -8 dB)");
    std::printf("%-64s %-14s\n", "  ... worst",
                (std::to_string(top.back()).substr(0, 5) + " dB").c_str());
  }
  const RenderTime t = renderTime(pack.name);
  std::printf("%-64s %-14s %-12s\n", "pack render time, all cores",
              (std::to_string(t.wall).substr(0, 4) + " s").c_str(), "");
  std::printf("%-64s %-14s %-12s %s\n", "pack render CPU time, all threads",
              (std::to_string(t.cpu).substr(0, 4) + " s").c_str(), "<= 60 s",
              t.cpu >= 0 && t.cpu <= 60.0 ? "ok" : "MISSED");
  return ok && t.cpu >= 0 && t.cpu <= 60.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string assets = argc > 1 ? argv[1] : ORV_ASSET_DIR;
  std::vector<orv::packsheet::ListedPack> list;
  std::string error;
  if (!orv::packsheet::listedPacks(assets, list, &error)) {
    std::fprintf(stderr, "bench_pack_figures: %s\n", error.c_str());
    return 2;
  }
  bool ok = true;
  for (const auto& pack : list) {
    PackFigures p;
    if (!orv::packsheet::measurePack(pack.dir, *pack.def, p, &error)) {
      std::fprintf(stderr, "bench_pack_figures: %s\n", error.c_str());
      return 2;
    }
    ok = benchPack(pack, p) && ok;
  }
  return ok ? 0 : 1;
}
