// Items worked on ahead, each on a thread of its own, with their results
// handed back strictly in item order: while the caller takes the result of
// item i, items i + 1 .. i + window - 1 may already run. Only the thread that
// takes the results decides when the next items start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <utility>

template <typename Result>
class LookAheadPool {
 public:
  // work(i) computes the result of item i of count, on a pool thread; at most
  // window items (at least one) run or wait to be taken at once.
  LookAheadPool(std::size_t count, std::size_t window, std::function<Result(std::size_t)> work)
      : work_(std::move(work)), count_(count), window_(std::max<std::size_t>(1, window)) {}

  // Waits for the items already started; their results are dropped.
  ~LookAheadPool() { waitForStarted(); }

  LookAheadPool(const LookAheadPool&) = delete;
  LookAheadPool& operator=(const LookAheadPool&) = delete;

  // The result of the next item in order: starts items until window are in
  // flight, then waits for the oldest. Only while items are left to take.
  Result next() {
    while (started_ < count_ && inFlight_.size() < window_) {
      const std::size_t item = started_++;
      inFlight_.push_back(std::async(std::launch::async, [this, item] { return work_(item); }));
    }
    Result result = inFlight_.front().get();
    inFlight_.pop_front();
    return result;
  }

  // Waits until every started item whose result was not taken has finished.
  void waitForStarted() {
    for (std::future<Result>& pending : inFlight_) {
      if (pending.valid()) pending.wait();
    }
  }

 private:
  // Declared before the futures, so that it outlives every item.
  std::function<Result(std::size_t)> work_;
  std::size_t count_;
  std::size_t window_;
  std::size_t started_ = 0;
  std::deque<std::future<Result>> inFlight_;
};
