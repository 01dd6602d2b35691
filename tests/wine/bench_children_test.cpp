// A run that follows the program's children waits for them and for no other
// process: not for the desktop process that Wine starts on demand, nor for a
// process whose parent id the program or a child of it holds by chance.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using namespace winetest;

// Whether the bench's prefix has a desktop process (explorer.exe /desktop).
bool DesktopRunning() {
  const std::string prefix = "WINEPREFIX=" + Prefix().string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string command = ReadFile(entry.path() / "cmdline").value_or("");
    if (command.find("explorer.exe") == std::string::npos || command.find("/desktop") == std::string::npos) {
      continue;
    }
    const std::string environment = ReadFile(entry.path() / "environ").value_or("");
    if (environment.find(prefix + '\0') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Runs alone (RUN_SERIAL): a desktop closes a second after its last user has
// gone, so with no other run on the prefix the desktop process ends.
TEST(BenchChildren, TheDesktopProcessIsNotTakenForAChildOfTheProgram) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (DesktopRunning()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the desktop of the prefix did not close";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const Result r = Execute({.program = CrossBin() / "boxdemo.exe",
                            .tail = "/desktop",
                            .timeout_ms = 20000,
                            .follow_children = true,
                            .allow_timeout = true,
                            .helper_pause_ms = 150});
  EXPECT_FALSE(r.timed_out) << Describe(r);
  EXPECT_EQ(r.exit_code, 12) << Describe(r);
}

// A process whose creator has ended names the creator's id as its parent's
// (Wine's services.exe and its services do, for the whole run of a
// persistent server). When the program under test starts a child that gets
// that id, the stranger is still no child of the program: a run that follows
// children ends when the program and its echo child have ended, long before
// the stranger (which waits for a release after the run).
TEST(BenchChildren, AProcessOlderThanItsParentIdIsNoChild) {
  const Result left = Execute({.program = CrossBin() / "boxdemo.exe", .tail = "/leave"});
  ASSERT_GT(left.exit_code, 1) << Describe(left);
  const Result r = Execute({.program = CrossBin() / "boxdemo.exe",
                            .tail = "/stranger " + std::to_string(left.exit_code),
                            .follow_children = true,
                            .allow_timeout = true});
  const Result released = Execute({.program = CrossBin() / "boxdemo.exe", .tail = "/release"});
  EXPECT_EQ(released.exit_code, 0) << "the lingering process had ended\n" << Describe(released);
  ASSERT_EQ(r.exit_code, 13) << "the echo process did not get the id of the stranger's creator\n" << Describe(r);
  EXPECT_FALSE(r.timed_out) << Describe(r);
  ASSERT_EQ(r.boxes.size(), 3u) << Describe(r);
  for (const Box& box : r.boxes) EXPECT_EQ(box.process, 1) << Describe(r);
}
