// A Link peer of the tests' own: it joins the session of its network, optionally sets its
// tempo at given moments, and logs every beat of the session (quantum 8) at the exact host
// time the session's timeline puts it, once that moment has passed (so a later tempo change
// no longer moves it): lines BEAT<TAB>HOST_US<TAB>TEMPO<TAB>PEERS.
//
// usage: link_reference_peer --log FILE --seconds S [--tempo-at MS:BPM]...
//        MS counts from the peer's start; 0 sets the tempo of a session it starts alone.
//        link_reference_peer --now: prints Link's host time in microseconds.
//        link_reference_peer --change-tempo BPM: joins, sets the session's tempo once it has
//        found a peer, and leaves.
#include <ableton/Link.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--now") {
    std::printf("%lld\n",
                static_cast<long long>(ableton::link::platform::Clock().micros().count()));
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--change-tempo") {
    ableton::Link link(120);
    link.enable(true);
    const auto start = link.clock().micros();
    while (link.numPeers() == 0 && link.clock().micros() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Settled into the session it found, then its tempo.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto state = link.captureAppSessionState();
    state.setTempo(std::atof(argv[2]), link.clock().micros());
    link.commitAppSessionState(state);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return link.numPeers() > 0 ? 0 : 1;
  }
  std::string log;
  double seconds = 0;
  std::vector<std::pair<double, double>> tempi;  // (ms after start, BPM)
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--log") {
      log = v;
    } else if (a == "--seconds") {
      seconds = std::atof(v.c_str());
    } else if (a == "--tempo-at") {
      const auto colon = v.find(':');
      tempi.emplace_back(std::atof(v.substr(0, colon).c_str()),
                         std::atof(v.substr(colon + 1).c_str()));
    }
  }
  FILE* out = std::fopen(log.c_str(), "w");
  if (out == nullptr || seconds <= 0) {
    std::fprintf(stderr, "usage: link_reference_peer --log FILE --seconds S [--tempo-at MS:BPM]\n");
    return 2;
  }
  constexpr double kQuantum = 8;
  ableton::Link link(tempi.empty() || tempi.front().first > 0 ? 120.0 : tempi.front().second);
  link.enable(true);
  const auto start = link.clock().micros();
  const auto end = start + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
  std::size_t nextTempo = 0;
  double nextBeat = NAN;
  while (link.clock().micros() < end) {
    const auto now = link.clock().micros();
    const double ms = static_cast<double>((now - start).count()) / 1000.0;
    auto state = link.captureAppSessionState();
    if (nextTempo < tempi.size() && ms >= tempi[nextTempo].first) {
      state.setTempo(tempi[nextTempo].second, now);
      link.commitAppSessionState(state);
      state = link.captureAppSessionState();
      ++nextTempo;
    }
    const double beat = state.beatAtTime(now, kQuantum);
    if (std::isnan(nextBeat)) nextBeat = std::ceil(beat);
    // Every beat whose time has passed, at the time the timeline now gives it.
    while (nextBeat <= beat) {
      const auto at = state.timeAtBeat(nextBeat, kQuantum);
      std::fprintf(out, "%.0f\t%lld\t%.3f\t%zu\n", nextBeat, static_cast<long long>(at.count()),
                   state.tempo(), link.numPeers());
      nextBeat += 1;
    }
    std::fflush(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fclose(out);
  return 0;
}
