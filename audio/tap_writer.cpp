#include "audio/tap_writer.h"

#include <chrono>
#include <utility>

namespace orv::audio {

void TapWriter::connect(Sink sink, std::function<void()> first) {
  sink_ = std::move(sink);
  quit_ = false;
  if (own_) {
    thread_ = std::thread([this, first = std::move(first)] { loop(first); });
  } else if (first) {
    first();
  }
}

void TapWriter::disconnect() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TapWriter::loop(const std::function<void()>& first) {
  if (first) first();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    lock.unlock();
    pump();
    lock.lock();
    // A block of the ring is 5.3 ms of audio and it holds 10.9 s: waking every 20 ms keeps
    // it nearly empty without spinning.
    wake_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void TapWriter::pump() {
  SpscRing<TapBlock>& ring = tap_.ring();
  // Each block is released only once the sink has it: an empty ring means all are written.
  while (ring.available() > 0) {
    sink_(ring.peek(0));
    ring.pop(1);
  }
}

void TapWriter::drain() {
  // The audio thread has stopped: this thread may end the take on the tap's side, then the
  // writer takes every block that is left.
  for (;;) {
    tap_.close();
    if (tap_.ring().available() == 0 && !tap_.armed()) return;
    if (thread_.joinable()) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.notify_all();
      wake_.wait_for(lock, std::chrono::milliseconds(2));
    } else {
      pump();
    }
  }
}

}  // namespace orv::audio
