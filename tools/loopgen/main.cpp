// loopgen: renders a loop pack (b1..b30, bd, stomp, voicetag and manifest.tsv) into a folder:
// the default pack, or the one --pack names. The output depends on nothing but this program
// (and espeak-ng, which speaks the vocals and the tag): the same binary writes the same bytes
// on every run, however many worker threads it uses. --no-espeak sings the vocals and the tag
// with the formant voice. --pack-list FILE writes the list of packs instead, a line each,
// NAME<TAB>FOLDER with the folder relative to the asset folder, the default pack first.
//
//   loopgen [--jobs N] [--only b3,voicetag] [--no-espeak] [--pack NAME] OUTDIR
//   loopgen --pack-list FILE

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/loopgen/finish.h"
#include "tools/loopgen/pack.h"
#include "tools/loopgen/speech.h"
#include "tools/loopgen/wav.h"

namespace orv::loopgen {
namespace {

struct Options {
  std::string outDir;
  unsigned jobs = 0;  // 0: one per core
  std::vector<std::string> only;
  bool espeak = true;
  std::string pack;
  std::string packList;
};

struct Output {
  Pcm16 pcm;
  std::string note;  // what the line printed for the file adds
};

struct Job {
  std::string stem;
  std::function<Output()> run;
};

void usage() {
  std::fprintf(stderr,
               "usage: loopgen [--jobs N] [--only NAME,...] [--no-espeak] [--pack NAME] OUTDIR\n"
               "       loopgen --pack-list FILE\n");
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc) {
      o.jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (a == "--only" && i + 1 < argc) {
      std::stringstream ss(argv[++i]);
      for (std::string item; std::getline(ss, item, ',');)
        if (!item.empty()) o.only.push_back(item);
    } else if (a == "--no-espeak") {
      o.espeak = false;
    } else if (a == "--pack" && i + 1 < argc) {
      o.pack = argv[++i];
    } else if (a == "--pack-list" && i + 1 < argc) {
      o.packList = argv[++i];
    } else if (!a.empty() && a[0] != '-' && o.outDir.empty()) {
      o.outDir = a;
    } else {
      return false;
    }
  }
  return o.packList.empty() ? !o.outDir.empty() : o.outDir.empty();
}

bool writePackList(const std::string& file) {
  std::string text;
  for (const PackDef& p : packs()) text += std::string(p.name) + "\t" + packFolder(p) + "\n";
  return writeFile(file, std::vector<uint8_t>(text.begin(), text.end()));
}

// What every loop of a role gets on its way out: air on top for everything but the kick and
// the basses, and width in the mids for the parts that sit around the centre.
void finishRole(Stereo& passes, Role role) {
  switch (role) {
    case Role::kKick:
    case Role::kBass:
      break;
    case Role::kGroove:
      air(passes, 9000.0, 8.0);
      break;
    case Role::kTops:
      air(passes, 9000.0, 10.0);
      widenMids(passes, 0.3);
      break;
    case Role::kHarmony:
    case Role::kKeys:
    case Role::kLead:
    case Role::kVocal:
    case Role::kFx:
      air(passes, 8000.0, 7.0);
      widenMids(passes, 0.6);
      break;
  }
}

Output finishLoop(const LoopDef& d) {
  Stereo passes(static_cast<std::size_t>(kPasses) * kLoop);
  d.render(passes);
  finishRole(passes, d.role);
  cleanLowEnd(passes);
  Stereo loop = lastLoop(passes);
  if (d.role == Role::kBass) clearKick(loop);
  removeDc(loop);
  double limited = normaliseLoudness(loop, kTargetLufs + roleLevelLu(d.role) + d.trimLu, true);
  removeDc(loop);
  Output o{toPcm(loop), {}};
  o.note = std::string(d.name) + " (" + roleName(d.role) + ")";
  if (limited > 0.05) o.note += ", limited " + std::to_string(limited).substr(0, 3) + " dB";
  return o;
}

std::vector<Job> makeJobs(const Options& opt) {
  std::vector<Job> jobs;
  for (const LoopDef& d : loopTable())
    jobs.push_back({"b" + std::to_string(d.number), [&d] { return finishLoop(d); }});
  jobs.push_back({"bd", [] {
                    Stereo s = renderBd();
                    normalisePeak(s);
                    return Output{toPcm(s), "one-shot"};
                  }});
  jobs.push_back({"stomp", [] {
                    Stereo s = renderStomp();
                    normalisePeak(s);
                    return Output{toPcm(s), "one-shot"};
                  }});
  jobs.push_back({"voicetag", [] {
                    bool spoken = false;
                    Stereo s = renderVoicetag(&spoken);
                    normaliseLoudness(s, kTargetLufs + 2.0, false);
                    return Output{toPcm(s), spoken ? "one-shot, espeak-ng voice"
                                                   : "one-shot, formant-synth voice"};
                  }});
  if (!opt.only.empty()) {
    std::erase_if(jobs, [&](const Job& j) {
      return std::find(opt.only.begin(), opt.only.end(), j.stem) == opt.only.end();
    });
  }
  return jobs;
}

bool writeManifest(const std::string& dir) {
  std::string text;
  for (const LoopDef& d : loopTable())
    text += "b" + std::to_string(d.number) + "\t" + d.name + "\t" + familyName(d.family) + "\n";
  return writeFile(dir + "/manifest.tsv", std::vector<uint8_t>(text.begin(), text.end()));
}

int run(const Options& opt) {
  if (!opt.packList.empty()) {
    if (writePackList(opt.packList)) return 0;
    std::fprintf(stderr, "loopgen: cannot write %s\n", opt.packList.c_str());
    return 1;
  }
  if (!opt.pack.empty()) {
    const PackDef* p = findPack(opt.pack);
    if (!p) {
      std::string names;
      for (const PackDef& d : packs()) names += std::string(names.empty() ? "" : ", ") + d.name;
      std::fprintf(stderr, "loopgen: no pack named \"%s\" (the packs: %s)\n", opt.pack.c_str(),
                   names.c_str());
      return 2;
    }
    usePack(*p);
  }
  std::error_code ec;
  std::filesystem::create_directories(opt.outDir, ec);
  setSpeechEnabled(opt.espeak);
  std::vector<Job> jobs = makeJobs(opt);
  std::vector<std::optional<Output>> done(jobs.size());
  std::mutex m;
  std::condition_variable cv;
  std::atomic<std::size_t> next{0};
  unsigned workers = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  workers = std::min<unsigned>(workers, static_cast<unsigned>(jobs.size()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        Output o = jobs[i].run();
        std::lock_guard lock(m);
        done[i] = std::move(o);
        cv.notify_all();
      }
    });
  }
  int status = 0;
  // Files are written in pack order as their renders finish.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Output o;
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done[i].has_value(); });
      o = std::move(*done[i]);
      done[i].reset();
    }
    const std::string path = opt.outDir + "/" + jobs[i].stem + ".wav";
    if (!writeFile(path, encodeWav(o.pcm))) {
      std::fprintf(stderr, "loopgen: cannot write %s\n", path.c_str());
      status = 1;
      continue;
    }
    std::printf("loopgen: %-13s %-40s peak %6.2f dBFS  %6.2f LUFS  %.3f s\n",
                (jobs[i].stem + ".wav").c_str(), o.note.c_str(), peakDbfs(o.pcm), lufsOf(o.pcm),
                static_cast<double>(o.pcm.frames()) / kRate);
    std::fflush(stdout);
  }
  for (auto& t : pool) t.join();
  if (!writeManifest(opt.outDir)) {
    std::fprintf(stderr, "loopgen: cannot write %s/manifest.tsv\n", opt.outDir.c_str());
    status = 1;
  } else {
    std::printf("loopgen: manifest.tsv\n");
  }
  return status;
}

}  // namespace
}  // namespace orv::loopgen

int main(int argc, char** argv) {
  orv::loopgen::Options opt;
  if (!orv::loopgen::parse(argc, argv, opt)) {
    orv::loopgen::usage();
    return 2;
  }
  return orv::loopgen::run(opt);
}
