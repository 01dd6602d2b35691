// Command line: grammar, and what RunCommandLine runs and returns.
#include "compiler/command_line_front_end.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "memory_host.h"
#include "operation_fixtures.h"
#include "packaging/format.h"

namespace mlx::test {
namespace {

// A FileProbe that answers from a fixed set of names and records each name it is asked about, in
// order. Rows can then check exactly which prefixes the parser tried as file names.
class SetProbe : public FileProbe {
 public:
  explicit SetProbe(std::set<std::string> existing) : existing_(std::move(existing)) {}
  bool IsFileMissing(const char* path) override {
    probed.emplace_back(path);
    return existing_.count(path) == 0;
  }
  std::vector<std::string> probed;

 private:
  std::set<std::string> existing_;
};

// One case of the grammar table: a command tail, the files the probe reports as existing, and
// everything ParseCommandLine is expected to produce.
struct GrammarRow {
  const char* tail;
  std::set<std::string> existing;
  CommandAction action;
  bool recompile;
  bool silent;
  int template_choice;  // -1: no /16 or /32
  const char* file_name;
  const char* password;
  // The exact names probed, in order. It stays empty where the parser never asks, such as quoted
  // names or a name with no blank after it.
  std::vector<std::string> probed;
};

constexpr auto kRun = CommandAction::kRun;
constexpr auto kUsage = CommandAction::kUsage;
constexpr auto kTooLong = CommandAction::kPasswordTooLong;

// Table-driven check of ParseCommandLine alone: option letters and their order, usage, quoting,
// probing of unquoted names at each blank, and the 63-byte password limit.
TEST(CommandLine, Grammar) {
  const std::string p63(63, 'p');
  const std::string p64(64, 'p');
  // 59 letters plus four blanks and tabs make 63 bytes, which is accepted and trimmed to 59. The
  // 60-letter version makes 64 bytes and is refused, even though it would trim to 60: the length
  // is counted before trimming.
  const std::string p59_blanks = std::string(59, 'p') + "  \t ";
  const std::string p60_blanks = std::string(60, 'p') + "  \t ";
  const std::string tail63 = "a.mxs " + p63;
  const std::string tail64 = "a.mxs " + p64;
  const std::string tail59b = "a.mxs " + p59_blanks;
  const std::string tail60b = "a.mxs " + p60_blanks;
  const std::string p59(59, 'p');
  // Double-byte characters count two bytes; one that would end at byte 64 is
  // not cut off, the whole password is refused.
  const std::string p61_hyo = std::string(61, 'p') + "\x95\x5C";
  // "a.mxs " is followed by 61 + 2 = 63 password bytes, which fits. With 62 + 2 = 64 bytes the
  // next tail is refused, rather than the double-byte character being dropped.
  const std::string tail61_hyo = "a.mxs " + p61_hyo;
  const std::string tail62_hyo = "a.mxs " + std::string(62, 'p') + "\x95\x5C";
  // The longest name the store holds, probed at the blank behind it.
  const std::string name511 = std::string(507, 'n') + ".mxs";
  const std::string tail511 = name511 + " pw";

  const GrammarRow rows[] = {
      // Options: any case, any order, no separators needed; the last template wins.
      {"/r/S/16 a.mxs", {"a.mxs"}, kRun, true, true, 0, "a.mxs", "", {}},
      {"/R /s /16 a.mxs", {"a.mxs"}, kRun, true, true, 0, "a.mxs", "", {}},
      {"a.mxs", {}, kRun, false, false, -1, "a.mxs", "", {}},
      {"/16 /32 a.mxs", {}, kRun, false, false, 1, "a.mxs", "", {}},
      {"/32 /16 a.mxs", {}, kRun, false, false, 0, "a.mxs", "", {}},
      {"/S\ta.mxs", {}, kRun, false, true, -1, "a.mxs", "", {}},
      {"/s/S/R/r \"a.mxs\"", {}, kRun, true, true, -1, "a.mxs", "", {}},
      // Usage: at once, whatever follows; /S before it still counts.
      {"/? whatever /S", {}, kUsage, false, false, -1, "", "", {}},
      {"/S /?", {}, kUsage, false, true, -1, "", "", {}},
      {"/? /S", {}, kUsage, false, false, -1, "", "", {}},
      {"/16/?", {}, kUsage, false, false, 0, "", "", {}},
      // Unknown options: the slash is dropped, the rest starts the name.
      {"/X a.mxs", {"a.mxs"}, kRun, false, false, -1, "X a.mxs", "", {"X"}},
      {"/X a.mxs", {"X"}, kRun, false, false, -1, "X", "a.mxs", {"X"}},
      {"/160 a.mxs", {}, kRun, false, false, 0, "0 a.mxs", "", {"0"}},
      {"/1x", {}, kRun, false, false, -1, "1x", "", {}},
      {"/3", {}, kRun, false, false, -1, "3", "", {}},
      {"/", {}, kRun, false, false, -1, "", "", {}},
      {"/ a.mxs", {}, kRun, false, false, -1, "a.mxs", "", {}},
      {"/S /\"a b.mxs\" pw", {}, kRun, false, true, -1, "a b.mxs", "pw", {}},
      // Quoted names.
      {"\"a b.mxs\" pass word", {}, kRun, false, false, -1, "a b.mxs", "pass word", {}},
      {"\"a b.mxs pw", {}, kRun, false, false, -1, "a b.mxs pw", "", {}},
      {"\"\" pw", {}, kRun, false, false, -1, "", "pw", {}},
      {"\"\"", {}, kRun, false, false, -1, "", "", {}},
      {"\"a\"b c", {}, kRun, false, false, -1, "a", "b c", {}},
      // Unquoted names: a tab belongs to the name; each blank is probed.
      {"a\tb.mxs c", {"a\tb.mxs"}, kRun, false, false, -1, "a\tb.mxs", "c", {"a\tb.mxs"}},
      {"a.mxs\tc", {"a.mxs"}, kRun, false, false, -1, "a.mxs\tc", "", {}},
      {"my file name.mxs", {}, kRun, false, false, -1, "my file name.mxs", "",
       {"my", "my file"}},
      {"my file name.mxs pw", {"my file name.mxs"}, kRun, false, false, -1,
       "my file name.mxs", "pw", {"my", "my file", "my file name.mxs"}},
      {"data file.mxs", {"data", "data file.mxs"}, kRun, false, false, -1, "data",
       "file.mxs", {"data"}},
      {"a  b", {}, kRun, false, false, -1, "a  b", "", {"a", "a "}},
      {"a.mxs secret", {"a.mxs"}, kRun, false, false, -1, "a.mxs", "secret", {"a.mxs"}},
      {"a.mxs secret", {}, kRun, false, false, -1, "a.mxs secret", "", {"a.mxs"}},
      {"\x95\x5C.mxs pw", {"\x95\x5C.mxs"}, kRun, false, false, -1, "\x95\x5C.mxs", "pw",
       {"\x95\x5C.mxs"}},
      // Password: blanks before skipped, trailing blanks and tabs removed,
      // inner blanks, quotes and slashes kept; 63 bytes counted before trimming.
      {"a.mxs  \t pass word \t ", {"a.mxs"}, kRun, false, false, -1, "a.mxs", "pass word",
       {"a.mxs"}},
      {"a.mxs \"q\" /S /R", {"a.mxs"}, kRun, false, false, -1, "a.mxs", "\"q\" /S /R",
       {"a.mxs"}},
      {tail63.c_str(), {"a.mxs"}, kRun, false, false, -1, "a.mxs", p63.c_str(), {"a.mxs"}},
      {tail64.c_str(), {"a.mxs"}, kTooLong, false, false, -1, "a.mxs", "", {"a.mxs"}},
      {tail59b.c_str(), {"a.mxs"}, kRun, false, false, -1, "a.mxs", p59.c_str(), {"a.mxs"}},
      {tail60b.c_str(), {"a.mxs"}, kTooLong, false, false, -1, "a.mxs", "", {"a.mxs"}},
      {tail61_hyo.c_str(), {"a.mxs"}, kRun, false, false, -1, "a.mxs", p61_hyo.c_str(),
       {"a.mxs"}},
      {tail62_hyo.c_str(), {"a.mxs"}, kTooLong, false, false, -1, "a.mxs", "", {"a.mxs"}},
      {tail511.c_str(), {name511}, kRun, false, false, -1, name511.c_str(), "pw", {name511}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "tail [" << row.tail << "]");
    SetProbe probe(row.existing);
    ParsedCommandLine parsed;
    // NextCp932Char lets the parser step over 0x95 0x5C as one character, so its trail byte 0x5C
    // is never taken on its own.
    ParseCommandLine(row.tail, probe, NextCp932Char, parsed);
    EXPECT_EQ(parsed.action, row.action);
    EXPECT_EQ(parsed.recompile, row.recompile);
    EXPECT_EQ(parsed.silent, row.silent);
    EXPECT_EQ(parsed.template_given, row.template_choice >= 0);
    if (row.template_choice >= 0) {
      EXPECT_EQ(parsed.template_choice, static_cast<uint32_t>(row.template_choice));
    }
    EXPECT_STREQ(parsed.file_name, row.file_name);
    // The table gives an empty password for refused rows, so the password is compared only when
    // the action is kRun.
    if (row.action == kRun) {
      EXPECT_STREQ(parsed.password, row.password);
    }
    // Compared as a whole sequence: an extra probe, a missing probe, or a different order all fail
    // the row.
    EXPECT_EQ(probe.probed, row.probed);
  }
}

// `length` letters in double quotes, then `rest`.
std::string Quoted(size_t length, const char* rest) {
  // For example, Quoted(3, " pw") gives "\"aaa\" pw".
  std::string s(1, '"');
  s.append(length, 'a');
  s.push_back('"');
  s.append(rest);
  return s;
}

// A name over 511 bytes, quoted or not, gives kNameTooLong, and file_name holds only the bytes
// that fit: 511, or 510 when a double-byte character would end past byte 511. The probe is never
// asked about a name as long as kPathStore.
TEST(CommandLine, NamesLongerThanTheStoreAreNeverProbedOrShortenedForUse) {
  struct Row {
    std::string tail;
    CommandAction action;
    std::string stored;
  } rows[] = {
      {std::string(511, 'a'), kRun, std::string(511, 'a')},
      {Quoted(511, " pw"), kRun, std::string(511, 'a')},
      {std::string(512, 'a'), CommandAction::kNameTooLong, std::string(511, 'a')},
      {Quoted(600, " pw"), CommandAction::kNameTooLong, std::string(511, 'a')},
      // A blank after 520 bytes: no probe of a name that cannot be held.
      {std::string(520, 'a') + " pw", CommandAction::kNameTooLong, std::string(511, 'a')},
      // A double-byte character that would straddle the end is left out whole.
      {std::string(510, 'a') + "\x95\x5C" + "b", CommandAction::kNameTooLong,
       std::string(510, 'a')},
      {std::string(510, 'a') + "\x95\x5C", CommandAction::kNameTooLong, std::string(510, 'a')},
      {std::string("\"").append(510, 'a').append("\x95\x5C\" pw"), CommandAction::kNameTooLong,
       std::string(510, 'a')},
      // One that ends exactly at byte 511 fits, as does a lone lead byte there.
      {std::string(509, 'a') + "\x95\x5C", kRun, std::string(509, 'a') + "\x95\x5C"},
      {std::string(510, 'a') + "\x95", kRun, std::string(510, 'a') + "\x95"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tail.size());
    SetProbe probe({});
    ParsedCommandLine parsed;
    ParseCommandLine(row.tail.c_str(), probe, NextCp932Char, parsed);
    EXPECT_EQ(parsed.action, row.action);
    EXPECT_EQ(parsed.file_name, row.stored);
    // Checked on every row, including rows with no probes at all.
    for (const auto& name : probe.probed) EXPECT_LT(name.size(), kPathStore);
  }
}

// RunCommandLine over files in memory.
class RunTest : public testing::Test {
 protected:
  void SetUp() override { AddTemplates(host); }
  // The same MemoryHost is passed for both host arguments. `settings` persists across Run calls
  // within one test, as a process's settings would.
  int Run(const std::string& tail) { return RunCommandLine(tail.c_str(), host, host, settings); }

  MemoryHost host;
  PackagingSettings settings;  // process-wide: initial values
};

// Compiling without /16 or /32 uses template 5010. The password must then be given exactly for /R.
// Trailing blanks after it are dropped, and the recovered .MXS matches the script byte for byte.
TEST_F(RunTest, CompileAndRecompileWithAPassword) {
  const Bytes script = SampleScript(50000);
  host.files["C:\\w\\hello.mxs"] = script;

  Run("/S C:\\w\\hello.mxs secret");
  // /S sets the host's silent flag, but the message is still recorded in `shown`.
  EXPECT_TRUE(host.silent);
  ASSERT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCompileDone, "C:\\w\\hello.EXE")});
  EXPECT_EQ(host.files["C:\\w\\hello.EXE"],
            ReferenceProgram(host.templates[5010], script, Settings("secret")));

  host.shown.clear();
  Run("/R C:\\w\\hello.EXE wrong");
  EXPECT_EQ(host.shown,
            std::vector<Shown>{PathMsg(Message::kPasswordWrong, "C:\\w\\hello.EXE")});
  host.shown.clear();
  Run("/R C:\\w\\hello.EXE");
  EXPECT_EQ(host.shown,
            std::vector<Shown>{PathMsg(Message::kPasswordNeeded, "C:\\w\\hello.EXE")});
  host.shown.clear();
  Run("/R C:\\w\\hello.EXE secret  ");
  EXPECT_EQ(host.shown,
            std::vector<Shown>{PathMsg(Message::kRecompileDone, "C:\\w\\hello.MXS")});
  EXPECT_EQ(host.files["C:\\w\\hello.MXS"], script);
}

TEST_F(RunTest, EveryRunStartsWithoutAPasswordAndKeepsTheTemplateChoice) {
  const Bytes script = SampleScript(1000);
  host.files["a.mxs"] = script;
  Run("/16 a.mxs secret");
  // The output is template 5000, then 1000 script bytes, then a 64-byte trailer.
  ASSERT_EQ(host.files["a.EXE"].size(), kTemplate16Size + 1000 + 64);

  // No password now: nothing of the last one survives; /16 was not reset.
  Run("a.mxs");
  // /16 from the first run is still in force in the second run, which gives no template option;
  // the password is not carried over.
  EXPECT_EQ(settings.template_choice, kTemplate16);
  EXPECT_EQ(host.files["a.EXE"], ReferenceProgram(host.templates[5000], script, Settings("")));
  Run("/32 a.mxs");
  EXPECT_EQ(host.files["a.EXE"], ReferenceProgram(host.templates[5010], script, Settings("")));
}

// Erasing template 5000 makes /16 fail with one call error naming FindResource. A missing file and
// an empty quoted name each give kCannotOpen with the name as it was parsed.
TEST_F(RunTest, MissingTemplateAndMissingFile) {
  host.templates.erase(5000);
  host.files["a.mxs"] = SampleScript(10);
  Run("/16 a.mxs");
  EXPECT_EQ(host.shown, std::vector<Shown>{Call("FindResource")});
  host.shown.clear();
  Run("/32 nothing.mxs");
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCannotOpen, "nothing.mxs")});
  host.shown.clear();
  Run("/32 \"\"");
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCannotOpen, "")});
}

// A tail that must be refused, the one file that exists beforehand, and the single message
// expected.
struct RefusalRow {
  std::string tail;
  std::string existing;  // a file that must come through untouched
  Shown expected;
};

// Refusals run nothing: no file is opened, created or changed.
TEST_F(RunTest, RefusalsTouchNoFile) {
  const std::string long_name(600, 'x');
  // Same-name checks ignore case. A compile derives .EXE and a recompile derives .MXS, so "a.exe"
  // and "/R a.mxs" would write onto their own input. In the last row a file with the 511-byte
  // truncated name exists, yet it is reported as not openable and never read.
  const RefusalRow rows[] = {
      {"a.exe", "a.exe", Text(Message::kSameName)},
      {"C:\\w\\A.Exe pw", "C:\\w\\A.Exe", Text(Message::kSameName)},
      {"/R a.mxs", "a.mxs", Text(Message::kSameName)},
      {"/r \"d.x\\a.MXS\" pw", "d.x\\a.MXS", Text(Message::kSameName)},
      {"/R \x83\x41.mXs", "\x83\x41.mXs", Text(Message::kSameName)},
      {"/S /? a.exe", "a.exe", Text(Message::kUsage)},
      {"/? a.exe", "a.exe", Text(Message::kUsage)},
      {"a.mxs " + std::string(64, 'p'), "a.mxs", Text(Message::kPasswordTooLong)},
      {"\"" + long_name + "\"", long_name.substr(0, 511),
       PathMsg(Message::kCannotOpen, long_name.substr(0, 511))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tail.substr(0, 40));
    // Each row gets a new host and new settings, so nothing from an earlier row is carried over.
    MemoryHost h;
    AddTemplates(h);
    h.files[row.existing] = FromText("keep me");
    const auto before = h.files;
    PackagingSettings s;
    RunCommandLine(row.tail.c_str(), h, h, s);
    EXPECT_EQ(h.shown, std::vector<Shown>{row.expected});
    EXPECT_EQ(h.files, before);
    // Besides the files being unchanged, nothing was read, nothing was written, and the cursor was
    // not touched.
    EXPECT_TRUE(h.reads.empty());
    EXPECT_TRUE(h.writes.empty());
    EXPECT_EQ(h.cursor_changes, 0);
  }
}

// One end-to-end run with a 511-byte input name, and the one message and output file it should
// give.
struct LongNameRow {
  std::string tail;
  std::string input;  // exists beforehand with `content`
  Bytes content;
  Shown expected;
  std::string output;  // created, or empty for none
};

// Names of 511 bytes, the most the store holds, run end to end: an output
// name that fits is used whole; one that would not is refused with the input
// named, and nothing is created.
TEST_F(RunTest, NamesOf511Bytes) {
  const std::string dir = "C:\\" + std::string(497, 'd') + "\\";  // 501 bytes
  const std::string script = dir + "hello.mxsx";                 // 511
  const std::string no_dot = dir + "helloworld";                 // 511
  const std::string program = dir + "hello.exex";                // 511
  // The input of the /R rows: a program holding SampleScript(100) with no password.
  const Bytes compiled = ReferenceProgram(FakeTemplate(100), SampleScript(100), Settings(""));
  // "hello.mxsx" and "hello.exex" have their extension replaced, giving 501 + 5 + 4 = 510 bytes,
  // which fits. "helloworld" has no dot, so ".EXE" or ".MXS" would be appended, making 515 bytes.
  // Those runs are refused with kCannotCreate naming the input.
  const LongNameRow rows[] = {
      {script + " pw", script, SampleScript(100),
       PathMsg(Message::kCompileDone, dir + "hello.EXE"), dir + "hello.EXE"},
      {"\"" + no_dot + "\"", no_dot, SampleScript(100), PathMsg(Message::kCannotCreate, no_dot),
       ""},
      {"/R " + program, program, compiled, PathMsg(Message::kRecompileDone, dir + "hello.MXS"),
       dir + "hello.MXS"},
      {"/R " + no_dot, no_dot, compiled, PathMsg(Message::kCannotCreate, no_dot), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tail.substr(row.tail.size() - 20));
    ASSERT_EQ(row.input.size(), 511u);
    MemoryHost h;
    AddTemplates(h);
    h.files[row.input] = row.content;
    // Starts from the files before the run; only the row's output, if any, may be added.
    auto expected_files = h.files;
    PackagingSettings s;
    RunCommandLine(row.tail.c_str(), h, h, s);
    EXPECT_EQ(h.shown, std::vector<Shown>{row.expected});
    if (!row.output.empty()) {
      ASSERT_EQ(h.files.count(row.output), 1u);
      expected_files[row.output] = h.files[row.output];
    }
    EXPECT_EQ(h.files, expected_files);
  }
}

TEST_F(RunTest, SeveralDotsAreNotTheSameName) {
  // a.b.exe derives a.EXE: another file, so it is compiled.
  host.files["a.b.exe"] = SampleScript(100);
  Run("a.b.exe");
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCompileDone, "a.EXE")});
  // The input comes through the compile unchanged.
  EXPECT_EQ(host.files["a.b.exe"], SampleScript(100));
}

}  // namespace
}  // namespace mlx::test
