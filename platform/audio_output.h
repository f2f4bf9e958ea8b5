// The sound's way out as the runner sees it, whatever plays it: SDL's audio device
// (sdl::SdlAudioOutput), the page's audio worklet (web::WebAudioOutput) or the offline render
// on a virtual clock (audio::OfflineAudio). The runner maps event times to frames through it,
// follows the heard beat by it, reports it and closes it; the core never sees it.
//
// Event thread only, unless an implementation says more.
#pragma once

#include <cstdint>
#include <string>

#include "platform/event_loop.h"

namespace orv {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Starts the sound. False when not even a silent stand-in could be started; allocates.
  virtual bool open() = 0;
  // Stops the sound for good; the engine behind it may be read freely afterwards.
  virtual void close() = 0;

  // Output frame on which a batch published for an event at `eventTimeMs` (the event loop's
  // clock) takes effect.
  virtual std::int64_t frameFor(double eventTimeMs) = 0;
  // The output frame the listener hears at an event time: what the screen's beat follows.
  virtual std::int64_t heardFrame(double eventTimeMs) = 0;
  // Estimated time from an event to its first changed sample leaving the output.
  virtual double inputToSoundMs() const = 0;
  // What plays the sound (device, rate, block, latency), for --verbose. Allocates.
  virtual std::string describe() const = 0;
  // Batches that reached the engine after their frame had been rendered, applied late.
  virtual std::uint64_t lateBatches() const = 0;

  // frameFor as the mapper routeEvents takes.
  FrameMapper mapper() {
    return [this](double t) { return frameFor(t); };
  }
};

}  // namespace orv
