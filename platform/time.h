// Time as the core sees it: timers, delayed one-shot calls, wall-clock milliseconds and a
// seedable random source. Everything here runs on the single event thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace orv {

// Identifies a listener so that it can be detached; adding a key that is already attached
// has no effect.
using ListenerKey = std::string;
using TickHandler = std::function<void()>;

// A repeating timer with the classic display-list semantics: each tick adds one to the count,
// then calls the tick listeners; at repeatCount the timer stops by itself. Ticks do not drift:
// the k-th tick after a start is due at start + k * delay.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual const std::string& name() const = 0;
  virtual double delay() const = 0;
  virtual int repeatCount() const = 0;
  virtual int currentCount() const = 0;
  virtual bool running() const = 0;
  // Does nothing while running. Started at its limit it runs one more tick, then stops.
  virtual void start() = 0;
  // Stops and keeps the count.
  virtual void stop() = 0;
  // Stops and sets the count back to 0.
  virtual void reset() = 0;
  virtual void addTickListener(const ListenerKey& key, TickHandler handler) = 0;
  virtual void removeTickListener(const ListenerKey& key) = 0;
  virtual std::size_t tickListenerCount() const = 0;
};

// The event loop's clock and scheduler.
class Time {
 public:
  virtual ~Time() = default;
  // Makes a timer that lives as long as the loop. Not started.
  virtual Timer& createTimer(const std::string& name, double delayMs, int repeatCount) = 0;
  // Runs `call` once, `delayMs` from now, as its own event.
  virtual void callLater(double delayMs, std::function<void()> call) = 0;
  // Milliseconds on the loop's clock: the time of the event being handled.
  virtual double nowMs() const = 0;
  // Uniform in [0, 1).
  virtual double random() = 0;
};

}  // namespace orv
