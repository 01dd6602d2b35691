// A CommandSystem that runs the command over another one and holds an
// operation in the middle of its output: once the first part (a compile's
// template) is in the temporary file, the next write waits until `hold`
// returns. The tests'
// held fixture (held_fixture_main.cpp, and its Windows twin) uses it so that
// an interrupt arrives mid-way by an event, not by timing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "mlxkit/command/system.h"

namespace mlx::test {

class HeldSystem final : public kit::CommandSystem {
 public:
  // `hold` runs once, at the first operation's hold point, in its thread;
  // the other operations of a build go on past theirs.
  HeldSystem(kit::CommandSystem& system, std::function<void()> hold)
      : system_(system), hold_([this, hold = std::move(hold)] {
          if (!held_.exchange(true)) hold();
        }) {}

  void Out(std::string_view text) override { system_.Out(text); }
  void Err(std::string_view text) override { system_.Err(text); }
  kit::PathSyntax Paths() const override { return system_.Paths(); }
  kit::EnvironmentValue PasswordFromEnvironment(const char* name, std::string& bytes) override {
    return system_.PasswordFromEnvironment(name, bytes);
  }
  bool ReadSmallFile(const char* path, size_t limit, bool streams_too, std::string& bytes,
                     int& cause) override {
    return system_.ReadSmallFile(path, limit, streams_too, bytes, cause);
  }
  bool SameFile(const char* a, const char* b) override { return system_.SameFile(a, b); }
  bool SizeOf(const char* path, uint64_t& size) override { return system_.SizeOf(path, size); }
  std::unique_ptr<kit::InputFile> OpenInput(const char* path, int& cause) override {
    return system_.OpenInput(path, cause);
  }
  std::unique_ptr<kit::OperationHost> MakeOperationHost(
      std::span<const kit::LauncherTemplate> templates) override;
  void CleanUpOnInterrupt() override { system_.CleanUpOnInterrupt(); }
  void RunJobs(size_t count, const std::function<void(size_t)>& job,
               const std::function<void(size_t)>& finished) override {
    system_.RunJobs(count, job, finished);
  }
  std::string SystemErrorText(int code) const override { return system_.SystemErrorText(code); }

 private:
  kit::CommandSystem& system_;
  std::atomic<bool> held_{false};
  std::function<void()> hold_;
};

// The fixtures' hold: "held\n" on standard output, then a wait for a line
// (or the end) on standard input.
void SayHeldAndWaitForALine();

}  // namespace mlx::test
