// PosixHost in process: reads from the input read ahead as the file calls
// would give them, a file cut short while read, files that are not regular,
// the named temporary file beside the output, and held-back writes.
#include "mlxkit/posix/posix_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "command_runner.h"
#include "operation_fixtures.h"
#include "system_call_doubles.h"

namespace mlx::kit {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

std::string Sample(size_t size) {
  const test::Bytes b = test::SampleScript(size);
  return std::string(b.begin(), b.end());
}

TEST(PosixHost, ReadsAndSeeksAsTheFileCallsDo) {
  const fs::path dir = test::ScratchDir();
  const std::string bytes = Sample(100000);
  WriteBytes(dir / "in", bytes);
  WriteBytes(dir / "short", "0123456789");
  WriteBytes(dir / "empty", "");
  PosixHost host({});

  const FileHandle in = host.OpenForReading((dir / "in").c_str());
  ASSERT_NE(in, kNoFile);
  EXPECT_EQ(host.Seek(in, -64, SeekOrigin::kEnd), 100000 - 64);
  uint8_t last[64];
  EXPECT_EQ(host.Read(in, last, 64), 64);
  EXPECT_EQ(std::string(last, last + 64), bytes.substr(100000 - 64));
  EXPECT_EQ(host.Read(in, last, 64), 0);
  EXPECT_EQ(host.Seek(in, -1, SeekOrigin::kStart), kFileError);
  EXPECT_EQ(host.Seek(in, 200000, SeekOrigin::kStart), 200000);
  EXPECT_EQ(host.Read(in, last, 64), 0);

  EXPECT_EQ(host.Seek(in, 0, SeekOrigin::kStart), 0);
  std::string got;
  uint8_t chunk[16384];
  for (int32_t n; (n = host.Read(in, chunk, sizeof chunk)) > 0;) {
    got.append(chunk, chunk + n);
  }
  EXPECT_TRUE(got == bytes);
  host.Close(in);

  const FileHandle small = host.OpenForReading((dir / "short").c_str());
  EXPECT_EQ(host.Seek(small, -64, SeekOrigin::kEnd), kFileError);
  host.Close(small);
  const FileHandle empty = host.OpenForReading((dir / "empty").c_str());
  ASSERT_NE(empty, kNoFile);
  EXPECT_EQ(host.Read(empty, chunk, sizeof chunk), 0);
  host.Close(empty);
}

TEST(PosixHost, AnInputCutShortWhileReadFailsTheRead) {
  const fs::path dir = test::ScratchDir();
  WriteBytes(dir / "in", Sample(1 << 20));
  struct sigaction before {};
  sigaction(SIGBUS, nullptr, &before);
  PosixHost host({});
  const FileHandle in = host.OpenForReading((dir / "in").c_str());
  ASSERT_NE(in, kNoFile);
  ASSERT_EQ(truncate((dir / "in").c_str(), 4096), 0);

  uint8_t chunk[16384];
  EXPECT_EQ(host.Seek(in, 500000, SeekOrigin::kStart), 500000);
  EXPECT_EQ(host.Read(in, chunk, sizeof chunk), kFileError);
  EXPECT_EQ(host.Seek(in, 0, SeekOrigin::kStart), 0);
  EXPECT_EQ(host.Read(in, chunk, 4096), 4096) << "the part still there reads as before";
  host.Close(in);

  struct sigaction after {};
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler)
      << "SIGBUS is given back after the input is closed";
}

struct NotRegularRow {
  fs::path path;
  int cause;
};

// Refused at once (a FIFO without a writer does not hold the open), each
// with its cause.
TEST(PosixHost, OpensRegularFilesOnly) {
  const fs::path dir = test::ScratchDir();
  fs::create_directory(dir / "d");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  PosixHost host({});
  const NotRegularRow rows[] = {
      {dir / "d", EISDIR},
      {dir / "fifo", kCauseFifo},
      {"/dev/null", kCauseCharacterDevice},
      {dir / "missing", ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(host.OpenForReading(row.path.c_str()), kNoFile);
    EXPECT_EQ(host.LastCause(), row.cause) << CauseText(host.LastCause(), host);
  }
}

// mkostemp makes its file 0600: the named temporary file is given what a new
// file gets from open(2), 0666 less the umask, and the name it reports.
TEST(PosixHost, NamedTemporaryFileTakesTheUmask) {
  const fs::path dir = test::ScratchDir();
  for (const mode_t want_mask : {mode_t{022}, mode_t{027}, mode_t{002}, mode_t{077}}) {
    SCOPED_TRACE(want_mask);
    test::RecordingCalls calls;
    calls.refuse_unnamed = true;
    PosixHost host({}, calls);
    std::string temp;
    const std::string output = (dir / "out.EXE").string();
    const mode_t mask = umask(want_mask);
    const FileHandle out = host.CreateTemporaryBeside(output.c_str(), temp);
    umask(mask);
    ASSERT_NE(out, kNoFile);
    const auto made = calls.Named("mkostemp");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].path, temp);
    struct stat st {};
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~want_mask);
    host.Close(out);
    host.RemoveFile(temp.c_str());
    EXPECT_FALSE(fs::exists(temp));
  }
}

TEST(PosixHost, NamedTemporaryFileBesideTheOutput) {
  const fs::path dir = test::ScratchDir();
  // UTF-8 "ぁ" before the '/': a code page 932 scan would take the '/' as a
  // trail byte; the temporary file must still land in this directory.
  const fs::path sub = dir / "x.d\xE3\x81\x81";
  fs::create_directory(sub);
  const mode_t mask = umask(022);
  // The named file, as where the file system has no unnamed ones.
  test::RecordingCalls calls;
  calls.refuse_unnamed = true;
  PosixHost host({}, calls);
  std::string temp;
  const std::string output = (sub / "out.EXE").string();
  const FileHandle out = host.CreateTemporaryBeside(output.c_str(), temp);
  umask(mask);
  ASSERT_NE(out, kNoFile);
  EXPECT_EQ(fs::path(temp).parent_path(), sub);
  EXPECT_EQ(fs::path(temp).filename().string().rfind(".mlx", 0), 0u) << temp;

  const std::string bytes = Sample(PosixHost::kWriteBlock * 2 + 1000);  // several blocks
  for (size_t at = 0; at < bytes.size(); at += 16384) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(16384, bytes.size() - at));
    ASSERT_EQ(host.Write(out, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n),
              static_cast<int32_t>(n));
  }
  EXPECT_TRUE(host.FlushWrites(out));
  EXPECT_EQ(fs::file_size(temp), bytes.size()) << "all is written once flushed";
  host.Close(out);
  struct stat st {};
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(host.PutInPlace(temp.c_str(), output.c_str()));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(ReadBytes(output) == bytes);

  // A second temporary file gets another name; RemoveFile takes it away.
  std::string other;
  const FileHandle again = host.CreateTemporaryBeside(output.c_str(), other);
  ASSERT_NE(again, kNoFile);
  host.Close(again);
  host.RemoveFile(other.c_str());
  EXPECT_EQ(test::Snapshot(sub).size(), 1u);
}

}  // namespace
}  // namespace mlx::kit
