// Replacing an output held by another program for a moment: the attempts
// and the waits between them.
#include "packaging/replace_retry.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using mlx::ReplaceAttempt;

// One scripted case: done and attempts are what RetryWhileHeld must return and how many times it
// must call the attempt; waited_ms is the sum of every wait it asks for.
struct RetryRow {
  const char* name;
  std::vector<ReplaceAttempt> results;  // what each attempt gives, in turn
  bool done;
  size_t attempts;
  uint32_t waited_ms;
};

TEST(ReplaceRetry, WaitsOnlyWhileHeldAndAboutTwoSecondsInAll) {
  constexpr auto kDone = ReplaceAttempt::kDone;
  constexpr auto kHeld = ReplaceAttempt::kHeld;
  constexpr auto kFailed = ReplaceAttempt::kFailed;
  // Twenty entries, twice the ten attempts expected, so a retry that ran past ten shows as a wrong
  // count rather than an out_of_range throw from at().
  const std::vector<ReplaceAttempt> always_held(20, kHeld);
  const RetryRow rows[] = {
      {"done at once", {kDone}, true, 1, 0},
      {"failed at once", {kFailed}, false, 1, 0},
      {"held twice, then done", {kHeld, kHeld, kDone}, true, 3, 30},
      {"held, then another failure", {kHeld, kFailed}, false, 2, 10},
      {"held until the last attempt",
       {kHeld, kHeld, kHeld, kHeld, kHeld, kHeld, kHeld, kHeld, kHeld, kDone}, true, 10, 1950},
      {"held throughout", always_held, false, 10, 1950},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    size_t attempts = 0;
    uint32_t waited = 0;
    // Each attempt takes the next scripted result, and waits are summed, not slept. The rows pin
    // the first wait at 10 ms and the second at 20 ms, with no wait after a final attempt, and
    // nine waits between ten attempts adding to 1950 ms.
    const bool done = mlx::RetryWhileHeld(
        [&] { return row.results.at(attempts++); }, [&](uint32_t ms) { waited += ms; });
    EXPECT_EQ(done, row.done);
    EXPECT_EQ(attempts, row.attempts);
    EXPECT_EQ(waited, row.waited_ms);
  }
}

TEST(ReplaceRetry, WaitsGrowAndStayWithinTheBudget) {
  uint32_t previous = 0;
  for (const uint32_t ms : mlx::kReplaceWaitsMs) {
    EXPECT_GE(ms, previous);
    previous = ms;
  }
  const uint32_t total = std::accumulate(std::begin(mlx::kReplaceWaitsMs),
                                         std::end(mlx::kReplaceWaitsMs), uint32_t{0});
  EXPECT_GE(total, 1500u);
  EXPECT_LE(total, 2500u);
}

}  // namespace
