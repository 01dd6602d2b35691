// Recompile operation over files in memory: round trips, the trailer and
// password checks, body length against the file, every failure.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memory_host.h"
#include "operation_fixtures.h"
#include "packaging/operations.h"

namespace mlx::test {
namespace {

// The program's derived recompile output is a.MXS beside it, so the failure table expects kOutput
// in its messages.
const std::string kScript = "C:\\w\\a.mxs";
const std::string kProgram = "C:\\w\\a.EXE";
const std::string kOutput = "C:\\w\\a.MXS";

struct RoundTripRow {
  size_t size;
  const char* password;
  uint32_t template_choice;
};

// Compiles each script and then recompiles the program. The sizes fall on both sides of 16384
// bytes, and one is far larger.
TEST(Recompile, GivesBackTheCompiledScript) {
  const RoundTripRow rows[] = {
      {0, "", 1},         {1, "pw", 1},        {16383, "pw", 1},   {16384, "", 0},
      {16385, "pw", 0},   {16385, "pw", 1},    {300001, "pw", 1},  {300001, "", 0},
      {5000, "\x95\x5C\x83\x41 x", 1},  // double-byte password with a blank
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.size << " bytes, password \"" << row.password
                                    << "\", template " << row.template_choice);
    MemoryHost host;
    AddTemplates(host);
    // Seeding with the size gives each row different contents.
    const Bytes script = SampleScript(row.size, static_cast<uint32_t>(row.size));
    host.files[kScript] = script;
    CompileScript(host, host, Settings(row.password, row.template_choice), kScript.c_str(), kProgram.c_str());
    // The source is erased and the messages cleared, so the output can only come from the program,
    // and only the recompile's message is checked.
    host.files.erase(kScript);
    host.shown.clear();

    // The default template choice is used here whatever the program was compiled with, so
    // recompiling does not depend on it.
    RecompileProgram(host, host, Settings(row.password), kProgram.c_str(), kOutput.c_str());

    EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kRecompileDone, kOutput)});
    EXPECT_EQ(host.files[kOutput], script);
    EXPECT_EQ(host.OpenHandles(), 0u);
    // A round trip must also clean up: nothing open, no temporary left, the buffer released and
    // the cursor back.
    EXPECT_TRUE(host.Temporaries().empty());
    EXPECT_FALSE(host.buffer_locked);
    EXPECT_FALSE(host.wait_cursor);
  }
}

TEST(Recompile, WritesAChosenOutput) {
  const std::string chosen = "D:\\out\\script.txt";
  MemoryHost host;
  AddTemplates(host);
  const Bytes script = SampleScript(20000);
  host.files[kScript] = script;
  CompileScript(host, host, Settings("pw"), kScript.c_str(), kProgram.c_str());
  host.shown.clear();

  RecompileProgram(host, host, Settings("pw"), kProgram.c_str(), chosen.c_str());
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kRecompileDone, chosen)});
  EXPECT_EQ(host.files[chosen], script);
  // Given a chosen name, nothing is written under the derived one.
  EXPECT_EQ(host.files.count(kOutput), 0u);

  // Refusals come before the output is named, chosen or not.
  host.shown.clear();
  // An existing file at the chosen name must survive a refused operation.
  host.files[chosen] = FromText("kept");
  RecompileProgram(host, host, Settings("other"), kProgram.c_str(), chosen.c_str());
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kPasswordWrong, kProgram)});
  EXPECT_EQ(host.files[chosen], FromText("kept"));
  // No temporary is made, so the password check comes before any output file is created.
  EXPECT_TRUE(host.Temporaries().empty());
}

// A compiled program put together by hand: template bytes, body, trailer.
Bytes Program(size_t template_size, const Bytes& body, const std::string& password,
              const std::function<void(Bytes& trailer)>& change = nullptr) {
  const PackagingSettings s = Settings(password);
  Bytes out = ReferenceProgram(FakeTemplate(template_size), body, s);
  if (change) {
    Bytes trailer(out.end() - 64, out.end());
    change(trailer);
    std::copy(trailer.begin(), trailer.end(), out.end() - 64);
  }
  return out;
}

struct LengthRow {
  const char* what;
  uint32_t stored_length;  // body length field
  size_t expected_size;    // bytes of the output
};

// The length field at trailer byte 6 decides how much is written, starting at the offset field,
// here 3000. For example, a stored 10 gives the first 10 body bytes, even though all 1000 are
// still in the file.
TEST(Recompile, BodyLengthLimitsWhatIsWritten) {
  const Bytes body = SampleScript(1000);
  const LengthRow rows[] = {
      {"exact", 1000, 1000},
      {"shorter", 10, 10},
      {"empty", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryHost host;
    host.files[kProgram] = Program(3000, body, "", [&](Bytes& t) { PutLe32(t, 6, row.stored_length); });
    RecompileProgram(host, host, Settings(""), kProgram.c_str(), kOutput.c_str());
    EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kRecompileDone, kOutput)});
    const Bytes& program = host.files[kProgram];
    // The expected bytes are read from the program as built, from the template's end onward.
    const Bytes expected(program.begin() + 3000,
                         program.begin() + 3000 + static_cast<long>(row.expected_size));
    EXPECT_EQ(host.files[kOutput], expected);
  }
}

// Where a program is cut: `cut` bytes taken out of the body (the trailer
// kept), and the trailer's offset and length fields, when given, set anew.
struct CutRow {
  const char* what;
  size_t cut;
  std::optional<uint32_t> offset;
  std::optional<uint32_t> length;
  bool refused;
};

// The body must lie inside the file, ahead of the trailer, or nothing is
// written: a message naming the input, no output, an older one kept.
TEST(Recompile, RefusesABodyTheFileDoesNotHold) {
  constexpr uint32_t kTemplate = 28672;
  constexpr uint32_t kBody = 40000;
  // 28672 + 40000 + 64 = 68736 bytes in all.
  constexpr uint32_t kFile = kTemplate + kBody + 64;
  // The body has to end at or before the trailer. Cutting even 1 byte leaves 39999 body bytes
  // against a stored length of 40000, so it is refused. Offset 68672 with length 0 is an empty
  // body right at the trailer and is accepted, while 68673 starts inside the trailer and is
  // refused.
  const CutRow rows[] = {
      {"2,000 bytes cut inside the body", 2000, {}, {}, true},
      {"one byte cut at the body's end", 1, {}, {}, true},
      {"the whole body cut", kBody, {}, {}, true},
      {"nothing cut", 0, {}, {}, false},
      {"length one past the end", 0, {}, kBody + 1, true},
      {"length past the end", 0, {}, kBody + 5000, true},
      {"length of 4 GiB - 1", 0, {}, UINT32_MAX, true},
      {"offset one past the body", 0, kTemplate + 1, {}, true},
      {"offset inside the trailer, length 0", 0, kFile - 63, 0, true},
      {"offset at the trailer, length 0", 0, kFile - 64, 0, false},
      {"offset past the end of the file", 0, kFile + 10, 0, true},
      {"offset out of a signed seek's reach", 0, 0x80000000u, 0, true},
      {"offset and length at their largest", 0, UINT32_MAX, UINT32_MAX, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryHost host;
    const Bytes script = SampleScript(kBody);
    Bytes program = Program(kTemplate, script, "");
    // The cut bytes come off the body's end, so the trailer stays last and the file shrinks by
    // `cut`.
    program.erase(program.begin() + kTemplate + kBody - static_cast<long>(row.cut),
                  program.begin() + kTemplate + kBody);
    // The fields are set after the cut, at the trailer's new place: offset at byte 2, length at
    // byte 6.
    if (row.offset) PutLe32(program, program.size() - 64 + 2, *row.offset);
    if (row.length) PutLe32(program, program.size() - 64 + 6, *row.length);
    host.files[kProgram] = program;
    host.files[kOutput] = FromText("an older script");
    const auto before = host.files;

    const Outcome outcome =
        RecompileProgram(host, host, Settings(""), kProgram.c_str(), kOutput.c_str());

    if (row.refused) {
      EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCannotRead, kProgram)});
      EXPECT_NE(outcome.kind, OutcomeKind::kDone);
      EXPECT_EQ(host.files, before);
      ASSERT_EQ(host.open_at_show.size(), 1u);
      // Only the input is open when the refusal is shown, so the check comes before the temporary
      // is created.
      EXPECT_EQ(host.open_at_show[0], 1u) << "refused before the output was created";
      EXPECT_TRUE(host.writes.empty());
    } else {
      EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kRecompileDone, kOutput)});
      // Unset fields keep their built values, so the kFile - 64, length 0 row expects an empty
      // output.
      const uint32_t offset = row.offset.value_or(kTemplate);
      const uint32_t length = row.length.value_or(kBody);
      EXPECT_EQ(host.files[kOutput], Bytes(program.begin() + offset,
                                           program.begin() + offset + length));
    }
    EXPECT_EQ(host.OpenHandles(), 0u);
    EXPECT_TRUE(host.Temporaries().empty());
  }
}

// A file cut short while it is copied (another program writing it) no
// longer holds the body that was checked before: a read error, no output.
TEST(Recompile, AFileThatShrinksDuringTheCopyFailsTheRead) {
  // The cuts remove the whole body, leave 16384 of its bytes, or leave it one byte short.
  const size_t cut_to[] = {28672, 28672 + 16384, 28672 + 39999};
  for (const size_t size : cut_to) {
    SCOPED_TRACE(size);
    MemoryHost host;
    host.files[kProgram] = Program(28672, SampleScript(40000), "");
    host.files[kOutput] = FromText("an older script");
    // The first read is the trailer's, so this cut comes after the body was checked against the
    // full file.
    host.shrink_at_read_call = 2;  // the first read of the body
    host.shrink_to = size;
    const Outcome outcome =
        RecompileProgram(host, host, Settings(""), kProgram.c_str(), kOutput.c_str());
    EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCannotRead, kProgram)});
    // A shrinking file is a read failure (kFailed), not a refusal.
    EXPECT_EQ(outcome.kind, OutcomeKind::kFailed);
    EXPECT_EQ(host.files[kOutput], FromText("an older script"));
    EXPECT_TRUE(host.Temporaries().empty());
    EXPECT_EQ(host.OpenHandles(), 0u);
  }
}

// A program compiled without a password ignores whatever is given. With a password, an empty one
// is kPasswordNeeded, and a change of case or a trailing blank is kPasswordWrong.
TEST(Recompile, PasswordRules) {
  const Bytes body = SampleScript(20000);
  struct Row {
    const char* compiled_with;
    const char* given;
    Shown expected;
  } rows[] = {
      {"", "", PathMsg(Message::kRecompileDone, kOutput)},
      {"", "anything", PathMsg(Message::kRecompileDone, kOutput)},  // ignored
      {"secret", "secret", PathMsg(Message::kRecompileDone, kOutput)},
      {"secret", "", PathMsg(Message::kPasswordNeeded, kProgram)},
      {"secret", "Secret", PathMsg(Message::kPasswordWrong, kProgram)},
      {"secret", "secret ", PathMsg(Message::kPasswordWrong, kProgram)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.compiled_with << " / " << row.given);
    MemoryHost host;
    host.files[kProgram] = Program(28672, body, row.compiled_with);
    RecompileProgram(host, host, Settings(row.given), kProgram.c_str(), kOutput.c_str());
    EXPECT_EQ(host.shown, std::vector<Shown>{row.expected});
    if (row.expected.message == Message::kRecompileDone) {
      EXPECT_EQ(host.files[kOutput], body);
    } else {
      EXPECT_EQ(host.files.count(kOutput), 0u);
    }
  }
}

struct TrailerRow {
  size_t offset;
  uint8_t value;
  bool refused;
};

// Trailer bytes 1, 11, 14 and 50 are checked: 1 or 0 at bytes 1 and 11 passes, while 2 or 0xFF
// fails, and so does 2 at 14 or 1 at 50. Bytes 0, 10, 13, 15, 32 and 49 may hold anything.
TEST(Recompile, ChecksVersionBytesAndIgnoresTheOthers) {
  const Bytes body = SampleScript(500);
  const TrailerRow rows[] = {
      {1, 2, true},   {11, 2, true},  {14, 2, true},  {50, 1, true},   {1, 0xFF, true},
      {0, 0xFF, false}, {10, 0, false}, {13, 0xFF, false}, {15, 0xAA, false},
      {32, 0x55, false}, {49, 0xFF, false}, {1, 0, false}, {11, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "offset " << row.offset << " = " << int{row.value});
    MemoryHost host;
    // Only the one trailer byte changes, and the program has no password.
    host.files[kProgram] = Program(28672, body, "", [&](Bytes& t) { t[row.offset] = row.value; });
    RecompileProgram(host, host, Settings(""), kProgram.c_str(), kOutput.c_str());
    if (row.refused) {
      EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kVersionError, kProgram)});
      EXPECT_EQ(host.files.count(kOutput), 0u);
    } else {
      EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kRecompileDone, kOutput)});
      EXPECT_EQ(host.files[kOutput], body);
    }
  }
}

// Refusals after opening the input show with one file open. Copy errors show with two, the input
// and the temporary. A missing input shows with none, and no work buffer shows before the wait
// cursor is set.
TEST(Recompile, EveryFailureLeavesTheFilesAsTheyWere) {
  const std::string long_name(508, 'n');
  // The trailer is read first, so failing read 1 fails it and reads as not compiled, while read 3
  // falls in the body. 30000 bytes of disk space is less than the 40000-byte body, so the body's
  // write comes up short. Byte size - 50 is trailer byte 14.
  const FailureRow rows[] = {
      {"no work buffer", [](auto& h, auto&, auto&) { h.fail_buffer = true; },
       Text(Message::kOutOfMemory), false, 0},
      {"input missing", [](auto&, auto&, auto& in) { in = "C:\\w\\none.exe"; },
       PathMsg(Message::kCannotOpen, "C:\\w\\none.exe"), true, 0},
      {"shorter than a trailer",
       [](auto& h, auto&, auto&) { h.files[kProgram] = FromText("MXHDR"); },
       PathMsg(Message::kNotCompiled, kProgram), true, 1},
      {"plain file",
       [](auto& h, auto&, auto&) { h.files[kProgram] = FakeTemplate(28672); },
       PathMsg(Message::kNotCompiled, kProgram), true, 1},
      {"magic in lower case",
       [](auto& h, auto&, auto&) { h.files[kProgram].back() = 'r'; },
       PathMsg(Message::kNotCompiled, kProgram), true, 1},
      {"trailer unreadable", [](auto& h, auto&, auto&) { h.fail_read_call = 1; },
       PathMsg(Message::kNotCompiled, kProgram), true, 1},
      {"version", [](auto& h, auto&, auto&) { h.files[kProgram][h.files[kProgram].size() - 50] = 2; },
       PathMsg(Message::kVersionError, kProgram), true, 1},
      {"password needed", [](auto&, auto& s, auto&) { s = Settings(""); },
       PathMsg(Message::kPasswordNeeded, kProgram), true, 1},
      {"password wrong", [](auto&, auto& s, auto&) { s = Settings("other"); },
       PathMsg(Message::kPasswordWrong, kProgram), true, 1},
      {"output name too long",
       [&](auto& h, auto&, auto& in) {
         in = long_name;
         // The long name has 508 bytes and no dot, so appending the extension passes 511 bytes and
         // no output name is derived. Giving it the valid program lets every earlier check pass,
         // so the failure is in naming the output, and the message names the input.
         h.files[in] = h.files[kProgram];
       },
       PathMsg(Message::kCannotCreate, long_name), true, 1},
      {"temporary not created", [](auto& h, auto&, auto&) { h.fail_create = true; },
       PathMsg(Message::kCannotOpen, kOutput), true, 1},
      {"write error", [](auto& h, auto&, auto&) { h.fail_write_call = 2; },
       PathMsg(Message::kWriteErrorBody, kOutput), true, 2},
      {"disk full", [](auto& h, auto&, auto&) { h.disk_space = 30000; },
       PathMsg(Message::kWriteErrorBody, kOutput), true, 2},
      {"read error in the body", [](auto& h, auto&, auto&) { h.fail_read_call = 3; },
       PathMsg(Message::kCannotRead, kProgram), true, 2},
      {"size unknown", [](auto& h, auto&, auto&) { h.fail_file_size = true; },
       PathMsg(Message::kCannotRead, kProgram), true, 1},
      {"held-back writes fail", [](auto& h, auto&, auto&) { h.fail_flush_call = 1; },
       PathMsg(Message::kWriteErrorBody, kOutput), true, 2},
      {"output not replaceable", [](auto& h, auto&, auto&) { h.fail_put_in_place = true; },
       PathMsg(Message::kCannotOpen, kOutput), true, 1},
  };
  // Every row starts from a 40000-byte body compiled with "pw", which matches the runner's default
  // settings, and an older output that must come through unchanged.
  ExpectEachFailureLeavesTheFiles(rows, RecompileProgram, Direction::kRecompile, kProgram,
                                  [](MemoryHost& host) {
    host.files[kProgram] = Program(28672, SampleScript(40000), "pw");
    host.files[kOutput] = FromText("an older script");
  });
}

}  // namespace
}  // namespace mlx::test
