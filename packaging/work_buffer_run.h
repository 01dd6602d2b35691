// The frame around both operations: the work buffer locked (or the one
// out-of-memory message), the wait cursor while they run, both given back after.
#pragma once

#include <cstdint>

#include "packaging/feedback.h"
#include "packaging/host.h"
#include "packaging/outcome.h"

namespace mlx {

// Runs `work(buffer)`, an Outcome-returning call, on a locked work buffer of
// kWorkBufferSize bytes; the buffer is freed and the arrow cursor back before
// the outcome is returned.
template <typename Work>
Outcome RunWithWorkBuffer(PackagingHost& host, UserFeedback& feedback, Work work) {
  uint8_t* buffer = host.LockWorkBuffer(kWorkBufferSize);
  if (buffer == nullptr) return ShowOutcome(feedback, Message::kOutOfMemory);
  feedback.SetWaitCursor();
  const Outcome outcome = work(buffer);
  host.FreeWorkBuffer();
  feedback.SetArrowCursor();
  return outcome;
}

}  // namespace mlx
