// Replacing an output that another program holds open for a moment: a virus
// scanner, the search indexer, Explorer taking an icon or a sync client opens
// a new program first and lets go soon after. Such a failure is tried again
// after a short wait, about two seconds in all, before it is reported.
#pragma once

#include <cstdint>

namespace mlx {

enum class ReplaceAttempt {
  kDone,    // the step succeeded
  kHeld,    // another program holds the file: worth another try
  kFailed,  // any other failure: reported at once
};

// The waits in milliseconds between one attempt and the next, 1,950 in all:
// short at first, since most holders let go within a few milliseconds.
inline constexpr uint32_t kReplaceWaitsMs[] = {10, 20, 40, 80, 150, 250, 400, 500, 500};

// Runs `attempt()` until it is done or fails for good, calling `wait(ms)`
// between a held attempt and the next along kReplaceWaitsMs; true when
// done. After the last wait a held file is a failure like any other, with
// the cause of its last attempt.
//   held, held, done -> waits 10 and 20, true
//   failed           -> no wait, false
template <typename Attempt, typename Wait>
bool RetryWhileHeld(Attempt attempt, Wait wait) {
  for (const uint32_t ms : kReplaceWaitsMs) {
    const ReplaceAttempt result = attempt();
    if (result != ReplaceAttempt::kHeld) return result == ReplaceAttempt::kDone;
    wait(ms);
  }
  return attempt() == ReplaceAttempt::kDone;
}

}  // namespace mlx
