// The mlxkit command's system on Windows (mlxkit.exe): UTF-8 on the command's
// side, UTF-16 at every call. Standard output and error are UTF-16 on a
// console (WriteConsoleW, right whatever the console's code page) and UTF-8
// bytes when redirected to a file or pipe; a password from the environment
// comes in the ANSI code page, as mlxkit32.exe's dialog gives it; the
// operations run over WindowsHost; console events remove the temporary
// output (console_events.h).
//
// Paths: '\', '/' and a drive's ':' end a folder's name. The longest path
// taken is 32,766 bytes of UTF-8: the system's W calls take 32,767 UTF-16
// units with the terminator, and UTF-8 has at least as many bytes as UTF-16
// has units, so no path those calls could take is refused before it is
// tried. A path within that which still does not fit once made full (the
// current folder in front, the "\\?\" prefix) fails at the call, with the
// system's reason (ERROR_FILENAME_EXCED_RANGE).
#pragma once

#include "mlxkit/command/system.h"

namespace mlx::kit {

class WindowsSystem final : public CommandSystem {
 public:
  static constexpr size_t kLongestPath = 32766;

  std::string SystemErrorText(int code) const override;
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  PathSyntax Paths() const override;
  // GetEnvironmentVariableW, then the ANSI code page without best-fit
  // replacements: a character it has no form for is kNotExpressible.
  EnvironmentValue PasswordFromEnvironment(const char* name, std::string& bytes) override;
  // A file on disk; with `streams_too` also a pipe or a character device
  // ("CONIN$" for the console), which must then give at least one byte.
  bool ReadSmallFile(const char* path, size_t limit, bool streams_too, std::string& bytes,
                     int& cause) override;
  // The same volume serial number and 128-bit file ID (FileIdInfo; the
  // 64-bit file index where the system has no such query), so that another
  // spelling of the name (letter case, short name, '/' for '\', a hard link)
  // is found to be the same file. An ID of zero is not known: the final
  // paths are then compared without case.
  bool SameFile(const char* a, const char* b) override;
  bool SizeOf(const char* path, uint64_t& size) override;
  std::unique_ptr<InputFile> OpenInput(const char* path, int& cause) override;
  std::unique_ptr<OperationHost> MakeOperationHost(
      std::span<const LauncherTemplate> templates) override;
  void CleanUpOnInterrupt() override;
  // A console: GetConsoleMode succeeds on it.
  bool ErrIsTerminal() override;
  // A pool of threads, one per processor (CreateThread).
  void RunJobs(size_t count, const std::function<void(size_t)>& job,
               const std::function<void(size_t)>& finished) override;
  // git.exe from the folders of PATH, never the current one (git_describe.cpp).
  bool DescribeGitTags(const std::string& folder, std::string& output,
                       std::string& error) override;
  // WinHTTP, loaded at the first call (http_post.cpp).
  bool HttpPost(const char* url, const char* content_type, std::span<const uint8_t> body,
                long timeout_seconds, std::vector<uint8_t>& answer, std::string& why) override;
};

}  // namespace mlx::kit
