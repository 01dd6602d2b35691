// mlxkit run as a process on files that are not plain files, and on files
// of other users: every command with a FIFO, a character device (a copy of
// /dev/null), a directory, a socket, a symbolic link to a file and a dangling
// link as its input, as a file option, and as its output. Each row checks
// the exact message and exit status, and that the special file is still
// what it was. Then permissions as an unprivileged user (setpriv), and the
// mode, owner and group that an existing output keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command_runner.h"
#include "fixture_templates.h"
#include "operation_fixtures.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

// The user the permission rows run as; the tests make files for it as root.
constexpr uid_t kNobody = 65534;

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

const std::string kScript = "echo \x95\x5C\x8E\xA6\r\nexit\r\n";

// The program mlxkit_fixture makes of kScript with the 32-bit template.
std::string Program() {
  return AsString(ReferenceProgram(FixtureTemplateBytes(5010), Bytes(kScript.begin(), kScript.end()),
                                   Settings("", 1)));
}

ProcessResult Mlxkit(const fs::path& dir, std::vector<std::string> args) {
  return RunCommand({.program = MLXKIT_FIXTURE, .args = std::move(args), .cwd = dir});
}

// As the unprivileged user.
ProcessResult MlxkitAsNobody(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", MLXKIT_FIXTURE};
  all.insert(all.end(), args.begin(), args.end());
  return RunCommand({.program = "/usr/bin/setpriv", .args = all, .cwd = dir});
}

std::string Line(const std::string& text) { return "mlxkit: " + text + "\n"; }

enum class Kind { kFifo, kCharDevice, kBlockDevice, kDirectory, kSocket, kLinkToFile, kDanglingLink };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFifo:
      return "FIFO";
    case Kind::kCharDevice:
      return "character device";
    case Kind::kBlockDevice:
      return "block device";
    case Kind::kDirectory:
      return "directory";
    case Kind::kSocket:
      return "socket";
    case Kind::kLinkToFile:
      return "link to a file";
    case Kind::kDanglingLink:
      return "dangling link";
  }
  return "?";
}

// The socket stays bound while its descriptor is open; the test closes it.
struct Made {
  int socket_fd = -1;
  ~Made() {
    if (socket_fd >= 0) close(socket_fd);
  }
};

// Makes `dir`/`name` as `kind`. A link points to "target" (which holds
// `target_bytes` for kLinkToFile and does not exist for kDanglingLink).
void Make(const fs::path& dir, const std::string& name, Kind kind, const std::string& target_bytes,
          Made& made) {
  const fs::path path = dir / name;
  switch (kind) {
    case Kind::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
      break;
    case Kind::kCharDevice:
      ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
      break;
    case Kind::kBlockDevice:
      // A loop device number no system here has: opening it could not reach
      // a disk even if the refusal failed.
      ASSERT_EQ(mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 250)), 0) << std::strerror(errno);
      break;
    case Kind::kDirectory:
      fs::create_directory(path);
      WriteBytes(path / "inside", "kept");
      break;
    case Kind::kSocket: {
      made.socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // Bound by a path relative to the directory: the scratch path may be
      // longer than sun_path holds.
      ASSERT_LT(name.size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, name.c_str());
      const fs::path before = fs::current_path();
      fs::current_path(dir);
      const int bound = bind(made.socket_fd, reinterpret_cast<const sockaddr*>(&address),
                             sizeof address);
      fs::current_path(before);
      ASSERT_EQ(bound, 0) << std::strerror(errno);
      break;
    }
    case Kind::kLinkToFile:
      WriteBytes(dir / "target", target_bytes);
      fs::create_symlink("target", path);
      break;
    case Kind::kDanglingLink:
      fs::create_symlink("target", path);
      break;
  }
}

// What `path` is, for the before/after comparison: its kind, and the
// device number or link text where it has one.
std::string Describe(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  switch (st.st_mode & S_IFMT) {
    case S_IFIFO:
      return "fifo";
    case S_IFCHR:
      return "char " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    case S_IFBLK:
      return "block " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    case S_IFDIR:
      return "dir";
    case S_IFSOCK:
      return "socket";
    case S_IFLNK:
      return "link -> " + fs::read_symlink(path).string();
    case S_IFREG:
      return "file";
  }
  return "other";
}

// Device nodes can be made and opened in the scratch folder (mknod needs
// root and CAP_MKNOD; a file system mounted nodev makes them but refuses to
// open them): tried once, with a copy of /dev/null.
bool CanMakeDevices() {
  static const bool can = [] {
    const fs::path probe = ScratchRoot() / ("device-probe-" + std::to_string(getpid()));
    fs::create_directories(ScratchRoot());
    if (mknod(probe.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return false;
    const int fd = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    unlink(probe.c_str());
    return fd >= 0;
  }();
  return can;
}
constexpr const char* kNoDevices =
    "device nodes cannot be made and opened in the scratch folder (mknod needs root and "
    "CAP_MKNOD; a file system mounted nodev refuses to open them)";
bool IsDevice(Kind kind) { return kind == Kind::kCharDevice || kind == Kind::kBlockDevice; }

// The files every row has beside the special one.
void CommonFiles(const fs::path& dir) {
  WriteBytes(dir / "in.mxs", kScript);
  WriteBytes(dir / "prog.EXE", Program());
}

struct InputRow {
  std::vector<std::string> args;  // the special file is "X"
  Kind kind;
  int status;
  std::string err;
  std::string target_bytes = {};  // what a link points to
};

// Every command and file option refuses an input that is not a regular
// file, at once (a FIFO without a writer no longer holds the open), with
// the cause; through a link it reads the file linked to.
std::vector<InputRow> InputRows() {
  const std::string open_text = "ファイルのオープンができません(X): ";
  const std::vector<std::pair<Kind, std::string>> refused = {
      {Kind::kFifo, "not a regular file (a FIFO)"},
      {Kind::kCharDevice, "not a regular file (a character device)"},
      {Kind::kBlockDevice, "not a regular file (a block device)"},
      {Kind::kDirectory, "Is a directory"},
      {Kind::kSocket, "not a regular file (a socket)"},
      {Kind::kDanglingLink, "No such file or directory"},
  };
  std::vector<InputRow> rows;
  for (const auto& [kind, cause] : refused) {
    rows.push_back({{"compile", "-o", "out.bin", "X"}, kind, 1, Line(open_text + cause)});
    rows.push_back({{"recompile", "-o", "out.txt", "X"}, kind, 1, Line(open_text + cause)});
    rows.push_back({{"inspect", "X"}, kind, 1, Line(open_text + cause)});
    rows.push_back({{"seal", "X"}, kind, 1, Line("X cannot be read: " + cause)});
    rows.push_back({{"compile", "--icon", "X", "in.mxs"}, kind, 1,
                    Line("cannot read the icon file X: " + cause)});
    rows.push_back({{"compile", "--manifest", "X", "in.mxs"}, kind, 1,
                    Line("cannot read the manifest X: " + cause)});
  }
  // A password file may be a pipe (/dev/stdin); one that gives nothing (a
  // FIFO nobody writes to, a null device) is refused rather than taken
  // for "no password".
  const std::string password = "cannot read the password file X: ";
  rows.push_back({{"compile", "--password-file", "X", "in.mxs"}, Kind::kFifo, 1,
                  Line(password + "the pipe or device gave no bytes")});
  rows.push_back({{"compile", "--password-file", "X", "in.mxs"}, Kind::kCharDevice, 1,
                  Line(password + "the pipe or device gave no bytes")});
  rows.push_back({{"compile", "--password-file", "X", "in.mxs"}, Kind::kDirectory, 1,
                  Line(password + "Is a directory")});
  rows.push_back({{"compile", "--password-file", "X", "in.mxs"}, Kind::kSocket, 1,
                  Line(password + "not a regular file (a socket)")});
  rows.push_back({{"compile", "--password-file", "X", "in.mxs"}, Kind::kDanglingLink, 1,
                  Line(password + "No such file or directory")});
  // Through a link to a regular file.
  rows.push_back({{"compile", "-o", "out.bin", "X"}, Kind::kLinkToFile, 0,
                  Line("コンパイル完了(out.bin)"), kScript});
  rows.push_back({{"recompile", "-o", "out.txt", "X"}, Kind::kLinkToFile, 0,
                  Line("リコンパイル完了(out.txt)"), Program()});
  rows.push_back({{"inspect", "X"}, Kind::kLinkToFile, 0, "", Program()});
  // The stand-in template is no PE program: the seal reads it and says so.
  rows.push_back({{"seal", "X"}, Kind::kLinkToFile, 1,
                  Line("X is not signed: it is not a PE program"), Program()});
  rows.push_back({{"compile", "--password-file", "X", "-o", "out.bin", "in.mxs"},
                  Kind::kLinkToFile, 0, Line("コンパイル完了(out.bin)"), "secret\n"});
  return rows;
}

// The rows of InputRows on devices (`devices`) or on the other kinds.
void CheckInputs(bool devices) {
  for (const auto& row : InputRows()) {
    if (IsDevice(row.kind) != devices) continue;
    std::string trace = KindName(row.kind);
    for (const auto& a : row.args) trace += " " + a;
    SCOPED_TRACE(trace);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    CommonFiles(dir);
    Made made;
    Make(dir, "X", row.kind, row.target_bytes, made);
    const std::string was = Describe(dir / "X");
    const auto before = Snapshot(dir);
    const ProcessResult r = Mlxkit(dir, row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(Describe(dir / "X"), was);
    if (row.status != 0) {
      EXPECT_TRUE(Snapshot(dir) == before) << "a refusal changed the files";
    }
  }
}

TEST(SpecialFiles, AsInputs) { CheckInputs(false); }

TEST(SpecialFiles, DevicesAsInputs) {
  if (!CanMakeDevices()) GTEST_SKIP() << kNoDevices;
  CheckInputs(true);
}

struct OutputRow {
  Kind kind;
  int status;
  std::string compile_err;    // compile -o X in.mxs
  std::string recompile_err;  // recompile -o X prog.EXE
};

// An output that is not a regular file is never replaced: a directory, a
// socket, a block device and a FIFO that nobody reads are refused; a
// character device is written into. A link is followed: the file it names is replaced or
// created, the link stays. The rows on devices (`devices`) or on the other kinds.
void CheckOutputs(bool devices) {
  const auto create = [](const std::string& cause) {
    return Line("ファイルの作成ができません(X): " + cause);
  };
  const auto open = [](const std::string& cause) {
    return Line("ファイルのオープンができません(X): " + cause);
  };
  const OutputRow rows[] = {
      {Kind::kFifo, 1, create("a FIFO that no process reads"), open("a FIFO that no process reads")},
      {Kind::kCharDevice, 0, Line("コンパイル完了(X)"), Line("リコンパイル完了(X)")},
      {Kind::kBlockDevice, 1, create("not a regular file (a block device)"),
       open("not a regular file (a block device)")},
      {Kind::kDirectory, 1, create("Is a directory"), open("Is a directory")},
      {Kind::kSocket, 1, create("not a regular file (a socket)"), open("not a regular file (a socket)")},
      {Kind::kLinkToFile, 0, Line("コンパイル完了(X)"), Line("リコンパイル完了(X)")},
      {Kind::kDanglingLink, 0, Line("コンパイル完了(X)"), Line("リコンパイル完了(X)")},
  };
  for (const auto& row : rows) {
    if (IsDevice(row.kind) != devices) continue;
    for (const bool recompile : {false, true}) {
      SCOPED_TRACE(std::string(KindName(row.kind)) + (recompile ? ", recompile" : ", compile"));
      const fs::path dir = FreshDir(ScratchDir(), "case");
      CommonFiles(dir);
      Made made;
      Make(dir, "X", row.kind, "an older file", made);
      const std::string was = Describe(dir / "X");
      const auto before = Snapshot(dir);
      const ProcessResult r =
          recompile ? Mlxkit(dir, {"recompile", "-o", "X", "prog.EXE"})
                    : Mlxkit(dir, {"compile", "-o", "X", "in.mxs"});
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.err, recompile ? row.recompile_err : row.compile_err);
      EXPECT_EQ(Describe(dir / "X"), was) << "the output was replaced";
      const bool linked = row.kind == Kind::kLinkToFile || row.kind == Kind::kDanglingLink;
      if (linked) {
        EXPECT_TRUE(ReadBytes(dir / "target") == (recompile ? kScript : Program()))
            << "the file the link names holds the output";
      }
      auto after = Snapshot(dir);
      if (linked) after.erase("target");
      auto expected = before;
      expected.erase("target");
      EXPECT_TRUE(after == expected) << "other files changed or a temporary file was left";
    }
  }
}

TEST(SpecialFiles, AsOutputs) { CheckOutputs(false); }

TEST(SpecialFiles, DevicesAsOutputs) {
  if (!CanMakeDevices()) GTEST_SKIP() << kNoDevices;
  CheckOutputs(true);
}

// A FIFO that a process reads gets the output as it is written, with no
// temporary file (what -o /dev/stdout in a pipeline means).
TEST(SpecialFiles, AFifoThatIsReadGetsTheOutput) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  CommonFiles(dir);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  // The reader is this test: open before mlxkit runs, read after it ended
  // (the program fits in the pipe's buffer).
  const int reader = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const ProcessResult r = Mlxkit(dir, {"compile", "-o", "pipe", "in.mxs"});
  std::string got;
  char block[4096];
  for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) got.append(block, static_cast<size_t>(n));
  close(reader);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, Line("コンパイル完了(pipe)"));
  EXPECT_TRUE(got == Program()) << "got " << got.size() << " bytes";
  EXPECT_EQ(Describe(dir / "pipe"), "fifo");
  EXPECT_EQ(Snapshot(dir).size(), 3u) << "no temporary file";
}

struct PermissionRow {
  const char* what;
  std::vector<std::string> args;
  std::string err;
};

// As an unprivileged user, what root never meets: an input that cannot be
// read, an output folder that cannot be written. The system's reason
// follows the message; nothing changes.
TEST(SpecialFiles, PermissionsAsAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  const PermissionRow rows[] = {
      {"unreadable input, compile",
       {"compile", "secret.mxs"},
       Line("ファイルのオープンができません(secret.mxs): Permission denied")},
      {"unreadable input, recompile",
       {"recompile", "secret.EXE"},
       Line("ファイルのオープンができません(secret.EXE): Permission denied")},
      {"unreadable input, inspect",
       {"inspect", "secret.EXE"},
       Line("ファイルのオープンができません(secret.EXE): Permission denied")},
      {"output folder not writable, compile",
       {"compile", "in.mxs"},
       Line("ファイルの作成ができません(in.EXE): Permission denied")},
      {"output folder not writable, recompile",
       {"recompile", "prog.EXE"},
       Line("ファイルのオープンができません(prog.MXS): Permission denied")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");  // root's, 0755
    CommonFiles(dir);
    WriteBytes(dir / "secret.mxs", kScript);
    WriteBytes(dir / "secret.EXE", Program());
    fs::permissions(dir / "secret.mxs", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "secret.EXE", fs::perms::owner_read | fs::perms::owner_write);
    const auto before = Snapshot(dir);
    const ProcessResult r = MlxkitAsNobody(dir, row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_TRUE(Snapshot(dir) == before) << "the files changed";
  }
}

struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owned OwnerOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// compile and recompile over an existing output keep its mode (here one
// the umask would not give) and, run as root, its owner and group; a new
// output gets 0666 less the umask and the running user.
TEST(SpecialFiles, AnExistingOutputKeepsItsModeAndOwner) {
  const bool root = geteuid() == 0;
  const mode_t mask = umask(0);
  umask(mask);
  for (const bool recompile : {false, true}) {
    SCOPED_TRACE(recompile ? "recompile" : "compile");
    const fs::path dir = FreshDir(ScratchDir(), "case");
    CommonFiles(dir);
    WriteBytes(dir / "out", "an older file");
    ASSERT_EQ(chmod((dir / "out").c_str(), 0604), 0);
    if (root) {
      ASSERT_EQ(chown((dir / "out").c_str(), kNobody, kNobody), 0);
    }
    const Owned old = OwnerOf(dir / "out");
    const std::vector<std::string> args =
        recompile ? std::vector<std::string>{"recompile", "-o", "out", "prog.EXE"}
                  : std::vector<std::string>{"compile", "-o", "out", "in.mxs"};
    ProcessResult r = Mlxkit(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Owned now = OwnerOf(dir / "out");
    EXPECT_EQ(now.mode, 0604u);
    EXPECT_EQ(now.uid, old.uid);
    EXPECT_EQ(now.gid, old.gid);
    EXPECT_TRUE(ReadBytes(dir / "out") == (recompile ? kScript : Program()));

    // Through a link: the file it names keeps them; the link stays.
    fs::rename(dir / "out", dir / "real");
    fs::create_symlink("real", dir / "out");
    r = Mlxkit(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "out"));
    EXPECT_EQ(OwnerOf(dir / "real").mode, 0604u);
    EXPECT_EQ(OwnerOf(dir / "real").uid, old.uid);

    const std::vector<std::string> fresh =
        recompile ? std::vector<std::string>{"recompile", "-o", "new", "prog.EXE"}
                  : std::vector<std::string>{"compile", "-o", "new", "in.mxs"};
    r = Mlxkit(dir, fresh);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OwnerOf(dir / "new").mode, 0666u & ~mask);
    EXPECT_EQ(OwnerOf(dir / "new").uid, geteuid());
    EXPECT_EQ(Snapshot(dir).size(), 5u) << "in.mxs, prog.EXE, out, real, new";
  }
}

}  // namespace
}  // namespace mlx::test
