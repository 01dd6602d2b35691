// The scratch folders of the test binaries (scratch.h).
#include "scratch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace mlx::test {

namespace fs = std::filesystem;

namespace {

// "Windows." for the copy of a test that runs the Windows programs.
std::string SystemPrefix() {
  const char* system = std::getenv("MLXKIT_UNDER_TEST");
  return system != nullptr && std::string_view(system) == "windows" ? "Windows." : "";
}

}  // namespace

std::string TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info == nullptr
                         ? std::string("no-test")
                         : std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return SystemPrefix() + name;
}

namespace {

// Gives the owner every permission below `dir` again (a test may have left a
// folder without them), then removes it; links are not followed.
void Remove(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return;
  if (fs::is_directory(fs::symlink_status(dir, ec))) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
  }
  fs::remove_all(dir);
}

}  // namespace

fs::path ScratchRoot() {
  const char* moved = std::getenv("MLX_TEST_SCRATCH");
  return moved != nullptr && *moved != '\0' ? fs::path(moved) : fs::path(MLX_TEST_SCRATCH_ROOT);
}

fs::path ScratchDir() {
  static std::string made_for;
  const std::string test = TestName();
  const fs::path dir = ScratchRoot() / test;
  if (made_for != test) {
    Remove(dir);
    fs::create_directories(dir);
    made_for = test;
  }
  return dir;
}

fs::path FreshDir(const fs::path& root, const std::string& name) {
  const fs::path dir = root / name;
  Remove(dir);
  fs::create_directories(dir);
  return dir;
}

bool GivesUnnamedFiles(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Named through /proc, as the program names its output.
  char proc_path[32];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  const fs::path probe = dir / ("unnamed-probe-" + std::to_string(getpid()));
  const bool linked = linkat(AT_FDCWD, proc_path, AT_FDCWD, probe.c_str(), AT_SYMLINK_FOLLOW) == 0;
  close(fd);
  if (linked) unlink(probe.c_str());
  return linked;
}

bool ScratchGivesUnnamedFiles() {
  static const bool gives = [] {
    fs::create_directories(ScratchRoot());
    return GivesUnnamedFiles(ScratchRoot());
  }();
  return gives;
}

}  // namespace mlx::test
