#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/LookAheadPool.h"

namespace {

// What the items of a pool record: how many have begun and how many ended.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t begun = 0;
  std::size_t ended = 0;
};

}  // namespace

// Results come back in item order, no item begins before the caller has
// taken the result window places before it, and a stop after some results
// leaves exactly the items started by then to finish.
TEST(LookAheadPool, HandsResultsBackInOrderWithBoundedLookAhead) {
  struct Case {
    std::size_t count, window, taken;
    std::size_t begunAtStop;  // items started when the caller stops
  };
  const Case cases[] = {
      {7, 3, 2, 4},     // two taken, window three: items 0..3
      {7, 3, 7, 7},     // all taken
      {7, 1, 3, 3},     // one at a time
      {5, 8, 1, 5},     // window beyond the items
      {10, 4, 10, 10},  // all taken
      {6, 0, 2, 2},     // a window of 0 counts as one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", window " << c.window);
    Tally tally;
    std::vector<std::size_t> results;
    {
      LookAheadPool<std::size_t> pool(c.count, c.window, [&tally](std::size_t item) {
        {
          std::lock_guard<std::mutex> lock(tally.mutex);
          ++tally.begun;
        }
        const std::size_t result = 100 + item;
        std::lock_guard<std::mutex> lock(tally.mutex);
        ++tally.ended;
        return result;
      });
      for (std::size_t k = 0; k < c.taken; ++k) {
        results.push_back(pool.next());
        std::lock_guard<std::mutex> lock(tally.mutex);
        EXPECT_LE(tally.begun, std::min(c.count, k + std::max<std::size_t>(1, c.window)))
            << "after result " << k;
      }
      pool.waitForStarted();
      std::lock_guard<std::mutex> lock(tally.mutex);
      EXPECT_EQ(tally.begun, c.begunAtStop);
      EXPECT_EQ(tally.ended, c.begunAtStop);
    }
    std::vector<std::size_t> expected;
    for (std::size_t k = 0; k < c.taken; ++k) expected.push_back(100 + k);
    EXPECT_EQ(results, expected);
  }
}

// Items inside the window run at the same time: the first finishes only after
// the two behind it have, and its result still comes first; the item beyond
// the window has not begun by then.
TEST(LookAheadPool, LaterItemsRunWhileTheFirstWaits) {
  Tally tally;
  bool fourthBegunBeforeFirstEnded = true;
  LookAheadPool<int> pool(4, 3, [&](std::size_t item) {
    std::unique_lock<std::mutex> lock(tally.mutex);
    ++tally.begun;
    if (item == 0) {
      tally.changed.wait(lock, [&] { return tally.ended == 2; });
      fourthBegunBeforeFirstEnded = tally.begun > 3;
    }
    ++tally.ended;
    tally.changed.notify_all();
    return static_cast<int>(item);
  });
  EXPECT_EQ(pool.next(), 0);
  EXPECT_FALSE(fourthBegunBeforeFirstEnded);
  EXPECT_EQ(pool.next(), 1);
  EXPECT_EQ(pool.next(), 2);
  EXPECT_EQ(pool.next(), 3);
}
