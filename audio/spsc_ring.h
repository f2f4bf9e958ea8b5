// A wait-free single-producer single-consumer ring of trivially copyable items, with
// all-or-nothing pushes so that a group of items becomes visible to the consumer at once.
//
// Threads: one producer thread (the event thread) calls pushAll(); one
// consumer thread (the audio thread) calls available(), peek() and pop(). Only the
// constructor allocates; nothing locks or waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "base/assert.h"

namespace orv::audio {

template <typename T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>, "ring items are copied byte-wise");

 public:
  // `capacity` must be a power of two. Storage is allocated here, before either thread uses it.
  explicit SpscRing(std::size_t capacity)
      : items_(std::make_unique<T[]>(capacity)), mask_(capacity - 1) {}

  // Either thread.
  std::size_t capacity() const { return mask_ + 1; }

  // Producer: appends all `n` items, made visible by one release store, or none when they do
  // not fit. Wait-free, no allocation.
  bool pushAll(const T* items, std::size_t n) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (capacity() - (head - tail_.load(std::memory_order_acquire)) < n) return false;
    for (std::size_t i = 0; i < n; ++i) items_[(head + i) & mask_] = items[i];
    head_.store(head + n, std::memory_order_release);
    return true;
  }

  // Consumer: number of items ready. Wait-free.
  std::size_t available() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
  }
  // Consumer: the i-th ready item (i < available()). Wait-free.
  const T& peek(std::size_t i) const {
    ORV_ASSERT(i < available());
    return items_[(tail_.load(std::memory_order_relaxed) + i) & mask_];
  }
  // Consumer: how many of the ready items lie one after another in memory from peek(0) on
  // (all of them, unless they wrap round the end of the storage). Wait-free.
  std::size_t contiguous() const {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t ready = head_.load(std::memory_order_acquire) - tail;
    const std::size_t toEnd = capacity() - (tail & mask_);
    return ready < toEnd ? ready : toEnd;
  }
  // Consumer: releases the first `n` ready items (n <= available()). Wait-free.
  void pop(std::size_t n) {
    ORV_ASSERT(n <= available());
    tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release);
  }

 private:
  std::unique_ptr<T[]> items_;
  const std::size_t mask_;
  alignas(64) std::atomic<std::size_t> head_{0};  // written by the producer
  alignas(64) std::atomic<std::size_t> tail_{0};  // written by the consumer
  static_assert(std::atomic<std::size_t>::is_always_lock_free);
};

}  // namespace orv::audio
