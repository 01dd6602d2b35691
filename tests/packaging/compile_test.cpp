// Compile operation over files in memory: layout, chunking, every failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memory_host.h"
#include "operation_fixtures.h"
#include "packaging/operations.h"

namespace mlx::test {
namespace {

// Runs CompileScript against a MemoryHost that holds the input script, both template resources and
// the file system, and checks the result from outside. The checks cover the output bytes against
// ReferenceProgram, the size of each write and work-buffer read, the single message shown, and
// that no handle, temporary, buffer lock or wait cursor is left behind. The failure tests arm one
// of the host's counters or limits (fail_write_call, disk_space, fail_flush_call and the like) so
// that exactly one step breaks. They then expect one message and the files unchanged.
const std::string kInput = "C:\\w\\a.mxs";
const std::string kOutput = "C:\\w\\a.EXE";

// Gives the size asked for by each Write call in order, so a row can spell out the exact chunking
// of template, body and trailer.
std::vector<uint32_t> WriteSizes(const MemoryHost& host) {
  std::vector<uint32_t> sizes;
  for (const auto& w : host.writes) sizes.push_back(w.size);
  return sizes;
}

struct LayoutRow {
  uint32_t template_choice;
  size_t script_size;
  const char* password;
  std::vector<uint32_t> writes;  // template chunks, body chunks, trailer
  size_t body_reads;             // reads of the body, the final empty one included
};

TEST(Compile, WritesTemplateBodyAndTrailerInChunks) {
  // Template 1 is written as 16384 + 12288 = 28672 bytes and template 0 as 16384 + 16384 + 4608 =
  // 37376. The body follows in work-buffer chunks of 16384, and the 64-byte trailer comes last.
  // For 100000 bytes there are six full chunks and 100000 - 98304 = 1696. That makes seven reads
  // with data plus the empty one, 8 in all.
  const LayoutRow rows[] = {
      {1, 0, "", {16384, 12288, 64}, 1},
      {1, 1, "", {16384, 12288, 1, 64}, 2},
      {1, 16383, "pw", {16384, 12288, 16383, 64}, 2},
      {1, 16384, "pw", {16384, 12288, 16384, 64}, 2},
      {1, 16385, "pw", {16384, 12288, 16384, 1, 64}, 3},
      {0, 0, "", {16384, 16384, 4608, 64}, 1},
      {0, 16385, "secret", {16384, 16384, 4608, 16384, 1, 64}, 3},
      {0, 100000, "",
       {16384, 16384, 4608, 16384, 16384, 16384, 16384, 16384, 16384, 1696, 64}, 8},
      {7, 63, "x", {16384, 12288, 63, 64}, 2},  // any non-zero choice is the 32-bit template
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "template " << row.template_choice << ", script "
                                    << row.script_size << ", password \"" << row.password << "\"");
    MemoryHost host;
    AddTemplates(host);
    const Bytes script = SampleScript(row.script_size);
    host.files[kInput] = script;
    const PackagingSettings settings = Settings(row.password, row.template_choice);

    CompileScript(host, host, settings, kInput.c_str(), kOutput.c_str());

    // The wait cursor must be on when the single message is shown (checked below) and off again
    // once CompileScript returns.
    ASSERT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCompileDone, kOutput)});
    // Resource 5000 holds the 16-bit template and 5010 the 32-bit one, matching the zero and
    // non-zero template choices.
    const Bytes& tmpl = host.templates[row.template_choice == 0 ? 5000 : 5010];
    EXPECT_EQ(host.files[kOutput], ReferenceProgram(tmpl, script, settings));
    // Compiling must leave the input script unchanged.
    EXPECT_EQ(host.files[kInput], script);
    EXPECT_EQ(WriteSizes(host), row.writes);
    size_t body_reads = 0;
    // Only reads of exactly kWorkBufferSize count, so any read of another size is not included.
    for (const auto& r : host.reads) body_reads += r.size == kWorkBufferSize;
    EXPECT_EQ(body_reads, row.body_reads);
    EXPECT_EQ(host.OpenHandles(), 0u);
    EXPECT_TRUE(host.Temporaries().empty());
    EXPECT_FALSE(host.buffer_locked);
    EXPECT_FALSE(host.wait_cursor);
    EXPECT_EQ(host.wait_at_show, std::vector<bool>{true});
  }
}

TEST(Compile, ScramblesOnlyWithAPasswordAndSameBodyForBothTemplates) {
  const Bytes script = SampleScript(20000);
  Bytes bodies[2][2];  // [password][template]
  for (int with_password = 0; with_password < 2; ++with_password) {
    for (uint32_t choice = 0; choice < 2; ++choice) {
      MemoryHost host;
      AddTemplates(host);
      host.files[kInput] = script;
      CompileScript(host, host, Settings(with_password ? "pw" : "", choice), kInput.c_str(), kOutput.c_str());
      const Bytes& out = host.files[kOutput];
      const size_t s = choice == 0 ? kTemplate16Size : kTemplate32Size;
      // The output is the template, then the script-sized body, then the 64-byte trailer, so the
      // body can be cut out between them.
      ASSERT_EQ(out.size(), s + script.size() + 64);
      bodies[with_password][choice].assign(out.begin() + static_cast<long>(s),
                                           out.end() - 64);
    }
  }
  EXPECT_EQ(bodies[0][0], script);
  EXPECT_EQ(bodies[0][1], script);
  // With a password the body must differ from the script. It must also come out the same under
  // both templates, so the scrambling cannot depend on where the body starts.
  EXPECT_NE(bodies[1][0], script);
  EXPECT_EQ(bodies[1][0], bodies[1][1]);
}

TEST(Compile, ShortInputsAndAnExistingOutput) {
  // Under 64 bytes the trailer test finds nothing; even a file that is just
  // the magic is compiled. An existing output is replaced without a question.
  const Bytes inputs[] = {FromText(""), FromText("MXHDR"), SampleScript(63)};
  for (const auto& script : inputs) {
    SCOPED_TRACE(script.size());
    MemoryHost host;
    AddTemplates(host);
    host.files[kInput] = script;
    host.files[kOutput] = FromText("an older program");
    CompileScript(host, host, Settings(""), kInput.c_str(), kOutput.c_str());
    EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCompileDone, kOutput)});
    // Settings with only a password must select the 32-bit template, since the expected program is
    // built from resource 5010.
    EXPECT_EQ(host.files[kOutput], ReferenceProgram(host.templates[5010], script, Settings("")));
  }
}

// A chosen output takes the derived name's place everywhere: the file
// written, the temporary beside it and every message naming the output.
// The derived name is left alone.
// The largest size the format takes still goes ahead (the file in memory is
// small; only the size the host reports is the limit's).
TEST(Compile, ScriptOfTheLargestLengthIsNotRefused) {
  MemoryHost host;
  AddTemplates(host);
  host.files[kInput] = SampleScript(1000);
  // UINT32_MAX is the largest value the 32-bit body length field holds; the failure table shows
  // that 0x100000000 is refused.
  host.reported_size = UINT32_MAX;
  const Outcome outcome = CompileScript(host, host, Settings(""), kInput.c_str(), kOutput.c_str());
  EXPECT_EQ(outcome.kind, OutcomeKind::kDone);
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCompileDone, kOutput)});
}

TEST(Compile, WritesAChosenOutput) {
  const std::string chosen = "D:\\out\\b.bin";
  MemoryHost host;
  AddTemplates(host);
  const Bytes script = SampleScript(20000);
  host.files[kInput] = script;
  host.files[kOutput] = FromText("an older program");
  CompileScript(host, host, Settings("pw"), kInput.c_str(), chosen.c_str());
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCompileDone, chosen)});
  EXPECT_EQ(host.files[chosen], ReferenceProgram(host.templates[5010], script, Settings("pw")));
  // The program named kOutput is not touched when another output is chosen.
  EXPECT_EQ(host.files[kOutput], FromText("an older program"));
  EXPECT_TRUE(host.Temporaries().empty());

  MemoryHost failing;
  AddTemplates(failing);
  failing.files[kInput] = script;
  failing.files[chosen] = FromText("kept");
  // Write calls 1 and 2 are the template chunks. Calls 3 and 4 are the body chunks of 16384 and
  // 20000 - 16384 = 3616, so call 4 fails partway through the body.
  failing.fail_write_call = 4;  // in the body
  CompileScript(failing, failing, Settings("pw"), kInput.c_str(), chosen.c_str());
  EXPECT_EQ(failing.shown, std::vector<Shown>{PathMsg(Message::kWriteErrorBody, chosen)});
  // The write went to a temporary, so the existing file at the chosen path keeps its old contents.
  EXPECT_EQ(failing.files[chosen], FromText("kept"));
  EXPECT_TRUE(failing.Temporaries().empty());
}

// Every failure shows one message while its files are open, then leaves the
// file system as it was: the existing output untouched, no temporary left.
TEST(Compile, EveryFailureLeavesTheFilesAsTheyWere) {
  const std::string long_name(508, 'n');  // + ".EXE" does not fit 511 bytes
  // The trailing number matches how many files are open when the message appears. It is 0 before
  // the input is opened, 1 while only the input is open and 2 once the temporary is open too.
  const FailureRow rows[] = {
      {"no work buffer", [](auto& h, auto&, auto&) { h.fail_buffer = true; },
       Text(Message::kOutOfMemory), false, 0},
      {"no 16-bit template",
       [](auto& h, auto& s, auto&) {
         // Removing resource 5000 alone would not fail the default settings, so the row also
         // selects the 16-bit template.
         h.templates.erase(5000);
         s.template_choice = kTemplate16;
       },
       Call("FindResource"), true, 0},
      {"template size 0", [](auto& h, auto&, auto&) { h.templates[5010].clear(); },
       Call("SizeofResource"), true, 0},
      {"template not loaded",
       [](auto& h, auto&, auto&) { h.fail_template = TemplateCall::kLoadResource; },
       Call("LoadResource"), true, 0},
      {"template not locked",
       [](auto& h, auto&, auto&) { h.fail_template = TemplateCall::kLockResource; },
       Call("LockResource"), true, 0},
      {"input missing", [](auto&, auto&, auto& in) { in = "C:\\w\\none.mxs"; },
       PathMsg(Message::kCannotOpen, "C:\\w\\none.mxs"), true, 0},
      {"already compiled",
       [](auto& h, auto&, auto&) {
         // A 200-byte input whose last five bytes, 195 to 199, are the magic passes the trailer
         // test and is taken as a program already compiled.
         Bytes& in = h.files[kInput];
         in.resize(200, 0);
         std::memcpy(in.data() + 195, "MXHDR", 5);
       },
       PathMsg(Message::kAlreadyCompiled, kInput), true, 1},
      {"size unknown", [](auto& h, auto&, auto&) { h.fail_file_size = true; },
       PathMsg(Message::kCannotRead, kInput), true, 1},
      // The body length field has 32 bits: refused before the output exists.
      {"script of 4 GiB", [](auto& h, auto&, auto&) { h.reported_size = 0x100000000ull; },
       PathMsg(Message::kWriteErrorBody, kOutput), true, 1},
      {"script far beyond 4 GiB", [](auto& h, auto&, auto&) { h.reported_size = UINT64_MAX; },
       PathMsg(Message::kWriteErrorBody, kOutput), true, 1},
      {"output name too long",
       [&](auto& h, auto&, auto& in) {
         in = long_name;
         // The long input exists, so the run gets past opening it and fails only when the output
         // name derived from it cannot be formed.
         h.files[in] = FromText("script");
       },
       PathMsg(Message::kCannotCreate, long_name), true, 1},
      {"temporary not created", [](auto& h, auto&, auto&) { h.fail_create = true; },
       PathMsg(Message::kCannotCreate, kOutput), true, 1},
      {"write error in the template", [](auto& h, auto&, auto&) { h.fail_write_call = 2; },
       PathMsg(Message::kWriteErrorTemplate, kOutput), true, 2},
      {"disk full in the template", [](auto& h, auto&, auto&) { h.disk_space = 100; },
       PathMsg(Message::kWriteErrorTemplate, kOutput), true, 2},
      {"write error in the body", [](auto& h, auto&, auto&) { h.fail_write_call = 4; },
       PathMsg(Message::kWriteErrorBody, kOutput), true, 2},
      {"disk full in the body", [](auto& h, auto&, auto&) { h.disk_space = 28672 + 20000; },
       PathMsg(Message::kWriteErrorBody, kOutput), true, 2},
      {"write error in the trailer", [](auto& h, auto&, auto&) { h.fail_write_call = 6; },
       PathMsg(Message::kWriteErrorTrailer, kOutput), true, 2},
      {"disk full in the trailer", [](auto& h, auto&, auto&) { h.disk_space = 28672 + 40000 + 63; },
       PathMsg(Message::kWriteErrorTrailer, kOutput), true, 2},
      {"read error in the body", [](auto& h, auto&, auto&) { h.fail_read_call = 3; },
       PathMsg(Message::kCannotRead, kInput), true, 2},
      // Writes held back by the binding fail when they are flushed, at the
      // end of the part they belong to.
      {"held-back template writes fail", [](auto& h, auto&, auto&) { h.fail_flush_call = 1; },
       PathMsg(Message::kWriteErrorTemplate, kOutput), true, 2},
      {"held-back body writes fail", [](auto& h, auto&, auto&) { h.fail_flush_call = 2; },
       PathMsg(Message::kWriteErrorBody, kOutput), true, 2},
      {"held-back trailer write fails", [](auto& h, auto&, auto&) { h.fail_flush_call = 3; },
       PathMsg(Message::kWriteErrorTrailer, kOutput), true, 2},
      {"output not replaceable", [](auto& h, auto&, auto&) { h.fail_put_in_place = true; },
       PathMsg(Message::kCannotCreate, kOutput), true, 1},
  };
  // The setup lambda builds a fresh host for each row before the row's own change is applied.
  ExpectEachFailureLeavesTheFiles(rows, CompileScript, Direction::kCompile, kInput,
                                  [](MemoryHost& host) {
    AddTemplates(host);
    host.files[kInput] = SampleScript(40000);  // body written in 16384, 16384, 7232
    host.files[kOutput] = FromText("an older program");
  });
}

TEST(Compile, NeverReadsOrScramblesPastTheWorkBuffer) {
  // A read that reports more than was asked is a failure, not a licence to
  // write beyond the buffer.
  struct LyingHost : MemoryHost {
    int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override {
      const int32_t count = MemoryHost::Read(file, buffer, size);
      // Any work-buffer read that returns data reports one byte more than it copied. A 16384-byte
      // request therefore claims 16385.
      return size == kWorkBufferSize && count > 0 ? count + 1 : count;
    }
  } host;
  AddTemplates(host);
  host.files[kInput] = SampleScript(20000);
  CompileScript(host, host, Settings("pw"), kInput.c_str(), kOutput.c_str());
  EXPECT_EQ(host.shown, std::vector<Shown>{PathMsg(Message::kCannotRead, kInput)});
  // Once the read is refused, the temporary is gone and nothing was put in place, so no output
  // file exists at all.
  EXPECT_EQ(host.files.count(kOutput), 0u);
}

}  // namespace
}  // namespace mlx::test
