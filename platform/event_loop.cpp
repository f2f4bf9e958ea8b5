#include "platform/event_loop.h"

#include <algorithm>
#include <limits>

#include "platform/controls.h"
#include "platform/listeners.h"

namespace orv {

class LoopTimer final : public Timer {
 public:
  LoopTimer(EventLoop& loop, int index, std::string name, double delay, int repeat)
      : loop_(loop), index_(index), name_(std::move(name)), delay_(delay), repeat_(repeat) {}

  const std::string& name() const override { return name_; }
  double delay() const override { return delay_; }
  int repeatCount() const override { return repeat_; }
  int currentCount() const override { return count_; }
  bool running() const override { return running_; }

  void start() override {
    if (running_) return;
    running_ = true;
    base_ = loop_.now_;
    ticksSinceStart_ = 0;
    ++generation_;
    scheduleNext();
  }
  void stop() override {
    running_ = false;
    ++generation_;
  }
  void reset() override {
    stop();
    count_ = 0;
  }
  void addTickListener(const ListenerKey& key, TickHandler handler) override {
    listeners_.add(key, std::move(handler));
  }
  void removeTickListener(const ListenerKey& key) override { listeners_.remove(key); }
  std::size_t tickListenerCount() const override { return listeners_.size(); }

  std::uint64_t generation() const { return generation_; }

  // One tick: count, stop at the limit, then the listeners.
  void tick() {
    ++count_;
    ++ticksSinceStart_;
    if (repeat_ > 0 && count_ >= repeat_) {
      running_ = false;
      ++generation_;
    } else {
      scheduleNext();
    }
    listeners_.call();
  }

 private:
  void scheduleNext() {
    loop_.schedule(base_ + static_cast<double>(ticksSinceStart_ + 1) * delay_, index_, generation_,
                   -1);
  }

  EventLoop& loop_;
  int index_;
  std::string name_;
  double delay_;
  int repeat_;
  int count_ = 0;
  bool running_ = false;
  double base_ = 0.0;
  long long ticksSinceStart_ = 0;
  std::uint64_t generation_ = 0;
  KeyedListeners<TickHandler> listeners_;
};

EventLoop::EventLoop() : rng_(1) {}
EventLoop::~EventLoop() = default;

Timer& EventLoop::createTimer(const std::string& name, double delayMs, int repeatCount) {
  const int index = static_cast<int>(timers_.size());
  timers_.push_back(std::make_unique<LoopTimer>(*this, index, name, delayMs, repeatCount));
  return *timers_.back();
}

void EventLoop::callLater(double delayMs, std::function<void()> call) {
  int slot;
  if (!freeCalls_.empty()) {
    slot = freeCalls_.back();
    freeCalls_.pop_back();
    calls_[static_cast<std::size_t>(slot)] = std::move(call);
  } else {
    slot = static_cast<int>(calls_.size());
    calls_.push_back(std::move(call));
  }
  ++pendingCalls_;
  schedule(now_ + std::max(0.0, delayMs), -1, 0, slot);
}

double EventLoop::random() {
  // 53 random bits into [0, 1).
  return static_cast<double>(rng_() >> 11) * (1.0 / 9007199254740992.0);
}

void EventLoop::seed(std::uint64_t seed) {
  rng_.seed(seed);
}

void EventLoop::schedule(double due, int timer, std::uint64_t generation, int call) {
  queue_.push(Entry{due, seq_++, timer, generation, call});
}

double EventLoop::nextDue() const {
  // Stale timer entries may sit at the front; they only make this an early estimate.
  return queue_.empty() ? std::numeric_limits<double>::infinity() : queue_.top().due;
}

void EventLoop::fire(const Entry& e) {
  if (e.timer >= 0) {
    auto* t = static_cast<LoopTimer*>(timers_[static_cast<std::size_t>(e.timer)].get());
    if (!t->running() || t->generation() != e.generation) return;  // stopped or restarted
    deliver(e.due, [t] { t->tick(); });
  } else {
    std::function<void()> call = std::move(calls_[static_cast<std::size_t>(e.call)]);
    calls_[static_cast<std::size_t>(e.call)] = nullptr;
    freeCalls_.push_back(e.call);
    --pendingCalls_;
    deliver(e.due, call);
  }
}

void EventLoop::advanceTo(double timeMs) {
  while (!halted_ && !queue_.empty() && queue_.top().due <= timeMs) {
    Entry e = queue_.top();
    queue_.pop();
    fire(e);
  }
  if (timeMs > now_) now_ = timeMs;
}

void EventLoop::deliver(double timeMs, const std::function<void()>& handler) {
  if (halted_) return;
  if (timeMs > now_) now_ = timeMs;
  ++depth_;
  handler();
  --depth_;
  if (depth_ == 0 && afterHandler_) afterHandler_(timeMs);
}

void routeEvents(EventLoop& loop, ControlTree& controls, FrameMapper frameFor,
                 std::function<void(std::int64_t frame)> publish) {
  controls.setDeliver([&loop](Control& target, const Event& e) {
    loop.deliver(e.timeMs, [&target, &e] { target.dispatch(e); });
  });
  if (publish && frameFor)
    loop.setAfterHandler([frameFor = std::move(frameFor), publish = std::move(publish)](double t) {
      publish(frameFor(t));
    });
  else
    loop.setAfterHandler(nullptr);
}

}  // namespace orv
