// The mlxkit command's system on POSIX: standard output and error as bytes,
// paths as bytes up to PATH_MAX, the operations over PosixHost, signals that
// remove the temporary output (interrupt_cleanup.h).
#pragma once

#include "mlxkit/command/system.h"

namespace mlx::kit {

class PosixSystem final : public CommandSystem {
 public:
  PosixSystem();
  std::string SystemErrorText(int code) const override;
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  PathSyntax Paths() const override;
  EnvironmentValue PasswordFromEnvironment(const char* name, std::string& bytes) override;
  bool ReadSmallFile(const char* path, size_t limit, bool streams_too, std::string& bytes,
                     int& cause) override;
  bool SameFile(const char* a, const char* b) override;
  bool SizeOf(const char* path, uint64_t& size) override;
  std::unique_ptr<InputFile> OpenInput(const char* path, int& cause) override;
  std::unique_ptr<OperationHost> MakeOperationHost(
      std::span<const LauncherTemplate> templates) override;
  void CleanUpOnInterrupt() override;
  bool DescribeGitTags(const std::string& folder, std::string& output,
                       std::string& error) override;
  bool ErrIsTerminal() override;
  void RunJobs(size_t count, const std::function<void(size_t)>& job,
               const std::function<void(size_t)>& finished) override;
  bool HttpPost(const char* url, const char* content_type, std::span<const uint8_t> body,
                long timeout_seconds, std::vector<uint8_t>& answer, std::string& why) override;
};

}  // namespace mlx::kit
