// Which kind of outcome each message reports, and what showing one returns.
#include "packaging/outcome.h"

#include <gtest/gtest.h>

#include <vector>

#include "memory_host.h"

namespace mlx::test {
namespace {

// The completion messages are kDone, the refusals of a request or a file are kRefused, and memory,
// open, create, read and write errors are kFailed.
TEST(Outcome, KindOfEveryMessage) {
  using M = Message;
  constexpr auto kDone = OutcomeKind::kDone;
  constexpr auto kRefused = OutcomeKind::kRefused;
  constexpr auto kFailed = OutcomeKind::kFailed;
  const struct {
    Message message;
    OutcomeKind kind;
  } rows[] = {
      {M::kCompileDone, kDone},          {M::kRecompileDone, kDone},
      {M::kAlreadyCompiled, kRefused},   {M::kNotCompiled, kRefused},
      {M::kVersionError, kRefused},      {M::kPasswordNeeded, kRefused},
      {M::kPasswordWrong, kRefused},     {M::kPasswordTooLong, kRefused},
      {M::kSameName, kRefused},          {M::kOverwriteQuestion, kRefused},
      {M::kUsage, kRefused},             {M::kOutOfMemory, kFailed},
      {M::kCannotOpen, kFailed},         {M::kCannotCreate, kFailed},
      {M::kCannotRead, kFailed},         {M::kWriteErrorTemplate, kFailed},
      {M::kWriteErrorBody, kFailed},     {M::kWriteErrorTrailer, kFailed},
  };
  // The table must have exactly kUsage + 1 rows, so a message added without a row, or a row too
  // many, stops the build, as long as kUsage stays the highest value.
  static_assert(static_cast<int>(M::kUsage) + 1 == std::size(rows), "a row for every message");
  for (const auto& row : rows) {
    // Labels a failing row with the message's numeric value.
    SCOPED_TRACE(static_cast<int>(row.message));
    EXPECT_EQ(KindOf(row.message), row.kind);
  }
}

// Each show is recorded once, in call order, and what it returns carries the kind that KindOf
// gives the message.
TEST(Outcome, ShownOnceAndReturned) {
  MemoryHost host;
  EXPECT_EQ(ShowOutcome(host, Message::kPasswordWrong, "a.EXE"),
            (Outcome{OutcomeKind::kRefused, Message::kPasswordWrong, TemplateCall::kNone}));
  EXPECT_EQ(ShowOutcome(host, Message::kOutOfMemory),
            (Outcome{OutcomeKind::kFailed, Message::kOutOfMemory, TemplateCall::kNone}));
  // A failed template call reports kFailed with the call kept, and it is shown by the call's name
  // rather than as a message.
  const Outcome call = ShowCallFailure(host, TemplateCall::kLoadResource);
  EXPECT_EQ(call.kind, OutcomeKind::kFailed);
  EXPECT_EQ(call.call, TemplateCall::kLoadResource);
  // A message given a path is shown with it, and one without a path is shown as plain text.
  EXPECT_EQ(host.shown, (std::vector<Shown>{PathMsg(Message::kPasswordWrong, "a.EXE"),
                                            Text(Message::kOutOfMemory), Call("LoadResource")}));
}

}  // namespace
}  // namespace mlx::test
