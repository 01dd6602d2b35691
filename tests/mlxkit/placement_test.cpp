// PosixHost's output placement and body copies, through the operations, with
// the system calls recorded: the data reaches the disk before the rename, an
// unnamed file has no name until it is placed, the body goes file to file in
// the kernel or through the loop where the kernel refuses, and each failure
// keeps the old output and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "command_runner.h"
#include "fixture_templates.h"
#include "mlxkit/command/message_lines.h"
#include "mlxkit/posix/posix_host.h"
#include "operation_fixtures.h"
#include "packaging/operations.h"
#include "system_call_doubles.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

const Bytes kTemplate = FixtureTemplateBytes(5010);
const kit::LauncherTemplate kTemplates[] = {{5010, "mlxstb32.exe", kTemplate.data(), kTemplate.size()}};

// A script over several read and write blocks, with a tail that fills none.
const std::string kScript = AsString(SampleScript(3 * kit::PosixHost::kWriteBlock + 12345));

std::string Program(const std::string& script, const std::string& password) {
  return AsString(ReferenceProgram(kTemplate, Bytes(script.begin(), script.end()),
                                   Settings(password)));
}

std::string Shown(Message message, const fs::path& path) {
  return std::string(kit::MessageUtf8(message)) + "(" + path.string() + ")";
}

// The index of the first record from `from` on that `match` accepts; -1 if none.
template <typename Match>
long Find(const std::vector<SystemCall>& calls, Match match, size_t from = 0) {
  for (size_t i = from; i < calls.size(); ++i) {
    if (match(calls[i])) return static_cast<long>(i);
  }
  return -1;
}

// The descriptor of the temporary output: an unnamed file, or one made with
// a ".mlx" name.
int TemporaryFd(const RecordingCalls& calls) {
  for (const auto& c : calls.calls) {
    if (c.name == "open-unnamed" && c.fd >= 0) return c.fd;
    if (c.name == "mkostemp" && c.path.find("/.mlx") != std::string::npos && c.fd >= 0) return c.fd;
  }
  return -1;
}

struct OrderRow {
  const char* what;
  bool refuse_unnamed;
  std::string password;
  bool cannot_link = false;  // no /proc, no CAP_DAC_READ_SEARCH
};

TEST(Placement, DataReachesTheDiskBeforeTheRenameAndTheDirectoryAfter) {
  const OrderRow rows[] = {
      {"unnamed file, plain body", false, ""},
      {"unnamed file, scrambled body", false, "secret"},
      {"named file (no O_TMPFILE), plain body", true, ""},
      {"named file (no O_TMPFILE), scrambled body", true, "secret"},
      {"named file (an unnamed one could not be named), plain body", false, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "hello.mxs", kScript);
    WriteBytes(dir / "hello.EXE", "an older program");
    RecordingCalls calls;
    calls.refuse_unnamed = row.refuse_unnamed;
    calls.cannot_link = row.cannot_link;
    kit::PosixHost host(kTemplates, calls);
    kit::MessageLines lines;
    CompileScript(host, lines, Settings(row.password), (dir / "hello.mxs").c_str(), (dir / "hello.EXE").c_str());
    ASSERT_EQ(lines.shown, std::vector<std::string>{Shown(Message::kCompileDone, dir / "hello.EXE")});
    // An unnamed file where the file system of the scratch folder gives one.
    const bool unnamed = !row.refuse_unnamed && !row.cannot_link && ScratchGivesUnnamedFiles();
    if (row.cannot_link) {
      EXPECT_TRUE(calls.Named("open-unnamed").empty())
          << "no unnamed file is written when it could not be named at the end";
      EXPECT_TRUE(calls.Named("link").empty());
    }
    EXPECT_TRUE(ReadBytes(dir / "hello.EXE") == Program(kScript, row.password));
    EXPECT_EQ(Snapshot(dir).size(), 2u) << "nothing but the script and the program";

    const auto& c = calls.calls;
    const int temp = TemporaryFd(calls);
    ASSERT_GE(temp, 0);
    long last_data = -1;
    for (size_t i = 0; i < c.size(); ++i) {
      if ((c[i].name == "write" || c[i].name == "copy") && c[i].fd == temp) {
        last_data = static_cast<long>(i);
      }
    }
    const long sync = Find(c, [&](const SystemCall& s) { return s.name == "fsync" && s.fd == temp; });
    const long rename = Find(c, [](const SystemCall& s) { return s.name == "rename"; });
    const long closed = Find(c, [&](const SystemCall& s) { return s.name == "close" && s.fd == temp; });
    const long dir_open = Find(
        c, [&](const SystemCall& s) { return s.name == "open" && s.path == dir.string() + "/"; },
        static_cast<size_t>(std::max(rename, 0L)));
    ASSERT_GE(last_data, 0);
    EXPECT_LT(last_data, sync) << "every byte is written before the flush";
    EXPECT_LT(sync, rename) << "the flush comes before the rename";
    EXPECT_LT(sync, closed) << "the file is flushed while it is open";
    ASSERT_GE(dir_open, 0) << "the directory is opened after the rename";
    EXPECT_NE(Find(c, [&](const SystemCall& s) { return s.name == "fsync" && s.fd == c[static_cast<size_t>(dir_open)].fd; },
                   static_cast<size_t>(dir_open)),
              -1)
        << "and flushed";
    if (unnamed) {
      const long link = Find(c, [](const SystemCall& s) { return s.name == "link"; });
      ASSERT_GE(link, 0) << "the unnamed file was never named";
      EXPECT_LT(sync, link) << "the unnamed file gets a name only once on disk";
      EXPECT_LT(link, rename);
      EXPECT_EQ(c[static_cast<size_t>(rename)].path, c[static_cast<size_t>(link)].path);
      EXPECT_LT(rename, closed) << "an unnamed file is open until it has its name";
    }
  }
}

TEST(Placement, UnnamedOutputHasNoNameUntilPlaced) {
  if (!ScratchGivesUnnamedFiles()) {
    GTEST_SKIP() << "the file system of " << ScratchRoot() << " gives no unnamed file (O_TMPFILE)";
  }
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteBytes(dir / "out.EXE", "an older program");
  const auto before = Snapshot(dir);
  const mode_t mask = umask(022);
  kit::PosixHost host({});
  std::string temp;
  const std::string output = (dir / "out.EXE").string();
  const FileHandle out = host.CreateTemporaryBeside(output.c_str(), temp);
  umask(mask);
  ASSERT_NE(out, kNoFile);
  EXPECT_EQ(fs::path(temp).parent_path(), dir);
  EXPECT_EQ(fs::path(temp).filename().string().rfind(".mlx", 0), 0u) << temp;
  const std::string bytes = kScript;
  ASSERT_EQ(host.Write(out, reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<uint32_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
  ASSERT_TRUE(host.FlushWrites(out));
  host.Close(out);
  EXPECT_EQ(Snapshot(dir), before) << "written and closed, but not yet in the directory";

  ASSERT_TRUE(host.PutInPlace(temp.c_str(), output.c_str()));
  EXPECT_TRUE(ReadBytes(output) == bytes);
  struct stat st {};
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Snapshot(dir).size(), 1u);

  // One removed instead of placed leaves nothing either.
  std::string other;
  const FileHandle again = host.CreateTemporaryBeside(output.c_str(), other);
  ASSERT_NE(again, kNoFile);
  ASSERT_EQ(host.Write(again, reinterpret_cast<const uint8_t*>("abc"), 3), 3);
  host.Close(again);
  host.RemoveFile(other.c_str());
  EXPECT_EQ(Snapshot(dir).size(), 1u);
  EXPECT_TRUE(ReadBytes(output) == bytes);
}

struct CopyRow {
  const char* what;
  std::string password;
  int copy_error;        // 0: the kernel copies all
  size_t copy_allowance;  // bytes copied before the error
  bool copied_in_kernel;  // some of the body went through copy_file_range
};

TEST(Placement, CopiesAnUnchangedBodyInTheKernelOrFallsBackToTheLoop) {
  const size_t kMiB = 1 << 20;
  const CopyRow rows[] = {
      {"plain: all in the kernel", "", 0, 0, true},
      {"scrambled: through the host's own blocks", "secret", 0, 0, false},
      {"EXDEV: another file system", "", EXDEV, 0, false},
      {"EINVAL: a file system that cannot", "", EINVAL, 0, false},
      {"ENOSYS: an older kernel", "", ENOSYS, 0, false},
      {"EOPNOTSUPP", "", EOPNOTSUPP, 0, false},
      {"EIO after a part: the loop reads the rest", "", EIO, kMiB + 7, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "hello.mxs", kScript);
    RecordingCalls calls;
    calls.copy_error = row.copy_error;
    calls.copy_allowance = row.copy_allowance;
    kit::PosixHost host(kTemplates, calls);
    kit::MessageLines lines;
    const PackagingSettings settings = Settings(row.password);
    CompileScript(host, lines, settings, (dir / "hello.mxs").c_str(), (dir / "hello.EXE").c_str());
    EXPECT_TRUE(ReadBytes(dir / "hello.EXE") == Program(kScript, row.password));
    const int temp = TemporaryFd(calls);
    size_t copied = 0;
    size_t written = 0;
    for (const auto& c : calls.calls) {
      if (c.fd == temp && c.name == "copy") copied += c.size;
      if (c.fd == temp && c.name == "write") written += c.size;
    }
    if (row.copy_error == 0 && row.password.empty()) {
      EXPECT_EQ(written, kTemplate.size() + 64) << "only the template and trailer are written";
    }
    EXPECT_EQ(copied > 0, row.copied_in_kernel);

    calls.calls.clear();
    calls.copy_allowance = row.copy_allowance;
    RecompileProgram(host, lines, settings, (dir / "hello.EXE").c_str(), (dir / "hello.MXS").c_str());
    EXPECT_TRUE(ReadBytes(dir / "hello.MXS") == kScript);
    size_t copied_back = 0;
    for (const auto& c : calls.Named("copy")) copied_back += c.size;
    EXPECT_EQ(copied_back > 0, row.copied_in_kernel);
    EXPECT_EQ(lines.shown.size(), 2u);
    EXPECT_EQ(Snapshot(dir).size(), 3u);
  }
}

// A scrambled body moves through the host's read-ahead block, transformed
// where it was read. A write that fails there ends that pass; the operation's
// loop goes on from the byte and key after the last one written, so a full
// disk that clears again still gives the very same program and script.
TEST(Placement, AScrambledBodyGoesOnAfterAWriteThatFailedOnce) {
  const size_t kBlock = kit::PosixHost::kReadBlock;
  const size_t allowances[] = {0, 1, kBlock / 2 + 3, kBlock + kBlock / 3};
  for (const size_t allowance : allowances) {
    SCOPED_TRACE(testing::Message() << "fails after " << allowance << " bytes of the body");
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "hello.mxs", kScript);
    RecordingCalls calls;
    kit::PosixHost host(kTemplates, calls);
    kit::MessageLines lines;
    const PackagingSettings settings = Settings("secret");
    calls.write_error = ENOSPC;
    calls.write_allowance = kTemplate.size() + allowance;
    CompileScript(host, lines, settings, (dir / "hello.mxs").c_str(), (dir / "hello.EXE").c_str());
    EXPECT_EQ(calls.write_error, 0) << "the failure was met";
    EXPECT_TRUE(ReadBytes(dir / "hello.EXE") == Program(kScript, "secret"));

    calls.write_error = ENOSPC;
    calls.write_allowance = allowance;
    RecompileProgram(host, lines, settings, (dir / "hello.EXE").c_str(), (dir / "hello.MXS").c_str());
    EXPECT_EQ(calls.write_error, 0) << "the failure was met";
    EXPECT_TRUE(ReadBytes(dir / "hello.MXS") == kScript);
    EXPECT_EQ(lines.shown.size(), 2u);
  }
}

struct FailureRow {
  const char* what;
  bool recompile;  // else compile
  bool refuse_unnamed;
  std::string password;
  std::function<void(RecordingCalls&)> fault;
  const char* cut_at;  // the input is cut to 1000 bytes at the second call of this name
  Message message;
  const char* named;  // the file the message names
  std::string cause;  // the text after the message
};

// Runs one failure row: the exact line (the message, the file and the cause
// of the call that failed), the old output kept and nothing left behind.
void CheckFailure(const FailureRow& row) {
  SCOPED_TRACE(row.what);
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteBytes(dir / "hello.mxs", kScript);
  WriteBytes(dir / "hello.EXE", row.recompile ? Program(kScript, "") : "an older program");
  WriteBytes(dir / "hello.MXS", "an older script");
  const auto before = Snapshot(dir);
  RecordingCalls calls;
  calls.refuse_unnamed = row.refuse_unnamed;
  if (row.fault) row.fault(calls);
  int seen = 0;
  if (row.cut_at != nullptr) {
    // The first pread is the "already compiled?" look at the last 64 bytes.
    const int cut_on = std::string(row.cut_at) == "pread" ? 2 : 1;
    calls.before = [&, cut_on](const SystemCall& c) {
      if (c.name == row.cut_at && ++seen == cut_on) {
        ASSERT_EQ(truncate((dir / "hello.mxs").c_str(), 1000), 0);
      }
    };
  }
  kit::PosixHost host(kTemplates, calls);
  kit::MessageLines lines(&host);
  if (row.recompile) {
    RecompileProgram(host, lines, Settings(row.password), (dir / "hello.EXE").c_str(),
                     (dir / "hello.MXS").c_str());
  } else {
    CompileScript(host, lines, Settings(row.password), (dir / "hello.mxs").c_str(),
                  (dir / "hello.EXE").c_str());
  }
  EXPECT_EQ(lines.shown,
            std::vector<std::string>{Shown(row.message, dir / row.named) + ": " + row.cause});
  if (row.cut_at == nullptr) {
    EXPECT_TRUE(Snapshot(dir) == before) << "the files changed or a temporary file was left";
  } else {
    EXPECT_EQ(ReadBytes(dir / "hello.EXE"), "an older program");
    EXPECT_EQ(Snapshot(dir).size(), 3u) << "no temporary file is left";
  }
}

// Each failure of the table.
TEST(Placement, FailuresSayWhyKeepTheOldOutputAndLeaveNothing) {
  const auto sync = [](int error) { return [error](RecordingCalls& c) { c.sync_error = error; }; };
  const auto rename = [](int error) { return [error](RecordingCalls& c) { c.rename_error = error; }; };
  const auto write_after = [](size_t bytes) {
    return [bytes](RecordingCalls& c) {
      c.write_error = ENOSPC;
      c.write_allowance = bytes;
    };
  };
  const std::string kShrank = "the file became shorter while it was read";
  const FailureRow rows[] = {
      {"the flush to disk fails", false, false, "", sync(EIO), nullptr, Message::kCannotCreate,
       "hello.EXE", "Input/output error"},
      {"the flush to disk fails, named file", false, true, "", sync(EIO), nullptr,
       Message::kCannotCreate, "hello.EXE", "Input/output error"},
      {"the template's write fails", false, false, "", write_after(0), nullptr,
       Message::kWriteErrorTemplate, "hello.EXE", "No space left on device"},
      {"the trailer's write fails", false, false, "", write_after(kTemplate.size()), nullptr,
       Message::kWriteErrorTrailer, "hello.EXE", "No space left on device"},
      {"the script's write fails (in the loop; the kernel cannot copy)", true, false, "",
       [](RecordingCalls& c) {
         c.copy_error = EXDEV;
         c.write_error = ENOSPC;
       },
       nullptr, Message::kWriteErrorBody, "hello.MXS", "No space left on device"},
      {"the rename fails", false, false, "", rename(EACCES), nullptr, Message::kCannotCreate,
       "hello.EXE", "Permission denied"},
      {"the rename fails, named file", false, true, "", rename(EROFS), nullptr,
       Message::kCannotCreate, "hello.EXE", "Read-only file system"},
      {"the rename of a script fails", true, false, "", rename(EXDEV), nullptr,
       Message::kCannotOpen, "hello.MXS", "Invalid cross-device link"},
      {"a read of the input fails (after the look at its last 64 bytes)", false, false, "secret",
       [](RecordingCalls& c) {
         c.read_error = EIO;
         c.reads_allowed = 1;
       },
       nullptr, Message::kCannotRead, "hello.mxs", "Input/output error"},
      {"input cut short under the kernel copy", false, false, "", nullptr, "copy",
       Message::kCannotRead, "hello.mxs", kShrank},
      {"input cut short under the read loop", false, false, "secret", nullptr, "pread",
       Message::kCannotRead, "hello.mxs", kShrank},
      {"input cut short, named file", false, true, "secret", nullptr, "pread",
       Message::kCannotRead, "hello.mxs", kShrank},
  };
  for (const auto& row : rows) CheckFailure(row);
}

// The same where the unnamed file, written and flushed, cannot be given its
// name: only where the file system gives unnamed files.
TEST(Placement, AnUnnamedFileThatCannotBeNamedSaysWhyAndLeavesNothing) {
  if (!ScratchGivesUnnamedFiles()) {
    GTEST_SKIP() << "the file system of " << ScratchRoot() << " gives no unnamed file (O_TMPFILE)";
  }
  CheckFailure({"the unnamed file cannot be named", false, false, "",
                [](RecordingCalls& c) { c.link_error = EDQUOT; }, nullptr, Message::kCannotCreate,
                "hello.EXE", "Disk quota exceeded"});
}

// A message that is not about a failed call has no cause behind it, even
// when an earlier call failed and was got over (here O_TMPFILE, refused).
TEST(Placement, RefusalsCarryNoCause) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteBytes(dir / "hello.EXE", Program(kScript, "secret"));
  RecordingCalls calls;
  calls.refuse_unnamed = true;
  kit::PosixHost host(kTemplates, calls);
  kit::MessageLines lines(&host);
  RecompileProgram(host, lines, Settings(""), (dir / "hello.EXE").c_str(), (dir / "x.MXS").c_str());
  RecompileProgram(host, lines, Settings("wrong"), (dir / "hello.EXE").c_str(), (dir / "x.MXS").c_str());
  EXPECT_EQ(lines.shown, (std::vector<std::string>{Shown(Message::kPasswordNeeded, dir / "hello.EXE"),
                                                   Shown(Message::kPasswordWrong, dir / "hello.EXE")}));
}

}  // namespace
}  // namespace mlx::test
