// The desktop process that Wine starts on demand is never taken for a child
// of the program under test. On a prefix without a desktop, a program that
// asks for the desktop window at once, watched with its children and looked
// at late (as a loaded bench may), ends its run when it ends.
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
TEST(BenchDesktop, TheDesktopProcessIsNotTakenForAChildOfTheProgram) {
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
