// The sound packs the app can switch between while it plays: what the pack control lists and
// asks for. A pack comes in on one sample with the handler's other audio commands, every loop
// going on at its place in the new pack's sound; one that is not ready is got ready away
// from the event thread and comes in on the frame it is.
#pragma once

#include <string>

namespace orv {

class Packs {
 public:
  // What a pack says about one of its loops, for its pad.
  struct Loop {
    std::string name, family;
  };

  virtual ~Packs() = default;
  // How many packs there are (at least one: the one playing at start), and their names.
  virtual int count() const = 0;
  virtual const std::string& name(int pack) const = 0;
  // The pack playing: the last one that came in.
  virtual int current() const = 0;
  // The pack asked for that has not come in yet, or -1.
  virtual int wanted() const = 0;
  // Asks for `pack`: if its sounds are ready it comes in with the current handler's audio
  // commands, else it is made ready and comes in with a later update(). Asking for the
  // pack playing forgets any other wish.
  virtual void choose(int pack) = 0;
  // Called on every frame: brings in the wanted pack if it has become ready, with this
  // handler's audio commands, and lets go of what a pack that went left. True when a pack
  // came in (since the last call, choose() among them).
  virtual bool update() = 0;
  // How much of the wanted pack is ready, 0..1 (0 with none wanted).
  virtual double progress() const = 0;
  // Why the last pack asked for could not be had; empty when nothing failed since.
  virtual const std::string& error() const = 0;
  // Loop n (1..30) of the pack playing.
  virtual const Loop& loop(int n) const = 0;
};

}  // namespace orv
