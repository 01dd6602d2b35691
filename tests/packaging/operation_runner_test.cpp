// One operation as every front end runs it, over files in memory.
#include "packaging/operation_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_host.h"
#include "operation_fixtures.h"

namespace mlx::test {
namespace {

struct PasswordRow {
  const char* what;
  std::string given;  // the front end's password text
  std::string used;   // what the compiled program must have been made with
};

// Whatever the settings held before, the password of this operation alone
// decides the flags, the digest and the scrambling.
TEST(OperationRunner, PasswordOfThisOperationOnly) {
  const std::string seventy = "  " + std::string(60, 'p') + " tail of it";
  const PasswordRow rows[] = {
      {"none", "", ""},
      {"blanks kept", "  pass word  ", "  pass word  "},
      {"cut to 63 bytes", seventy, seventy.substr(0, 63)},
      {"double-byte", "\x95\x5C\x83\x5C", "\x95\x5C\x83\x5C"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryHost host;
    AddTemplates(host);
    const Bytes script = SampleScript(3000);
    host.files["a.mxs"] = script;

    // Left over from an earlier operation with another password.
    PackagingSettings settings = Settings("earlier");
    const Outcome outcome = RunOperation(
        host, host, settings, {Direction::kCompile, kTemplate16, row.given.c_str(), "a.mxs", "a.EXE"});

    EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCompileDone, "a.EXE")});
    EXPECT_EQ(outcome, (Outcome{OutcomeKind::kDone, Message::kCompileDone, TemplateCall::kNone}));
    EXPECT_EQ(host.files["a.EXE"],
              ReferenceProgram(host.templates[5000], script, Settings(row.used, kTemplate16)));
    EXPECT_EQ(settings.template_choice, kTemplate16) << "the template choice is the request's";
  }
}

TEST(OperationRunner, RecompileDirection) {
  MemoryHost host;
  AddTemplates(host);
  const Bytes script = SampleScript(100);
  host.files["a.EXE"] = ReferenceProgram(host.templates[5010], script, Settings(" pw "));
  PackagingSettings settings;

  const Outcome wrong =
      RunOperation(host, host, settings, {Direction::kRecompile, kTemplate32, "pw", "a.EXE", "a.MXS"});
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kPasswordWrong, "a.EXE")});
  EXPECT_EQ(wrong, (Outcome{OutcomeKind::kRefused, Message::kPasswordWrong, TemplateCall::kNone}));
  host.shown.clear();
  RunOperation(host, host, settings, {Direction::kRecompile, kTemplate32, " pw ", "a.EXE", "a.MXS"});
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kRecompileDone, "a.MXS")});
  EXPECT_EQ(host.files["a.MXS"], script);
}

}  // namespace
}  // namespace mlx::test
