// The mlxkit command: arguments, password, output checks, one operation,
// inspect or seal, exit status; the same on every system (CommandSystem).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mlxkit/command/message_lines.h"
#include "mlxkit/command/program_report.h"
#include "mlxkit/command/system.h"
#include "mlxkit/command/templates.h"

namespace mlx::kit {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a refusal or failure, reported on stderr
inline constexpr int kExitUsage = 2;

// `argv` in UTF-8 on Windows, as the bytes they are on POSIX.
int RunMlxkit(CommandSystem& system, int argc, const char* const* argv,
              std::span<const LauncherTemplate> templates);

// compile or recompile as `inv` asks, with its messages on the system's
// standard error: the exit status.
struct Invocation;
int RunPackagingCommand(CommandSystem& system, const Invocation& inv,
                        std::span<const LauncherTemplate> templates);

// "mlxkit: <text>" as one line on the system's standard error, with what could
// break the line or drive a terminal escaped (ReportText, backslashes kept):
// names and values from outside cannot forge a second line.
void ShowError(CommandSystem& system, std::string_view text);

// What inspect reports of the file `path`: false with `cause` when it cannot
// be opened (`*opened` false) or read.
bool ReadProgramReport(CommandSystem& system, const char* path,
                       std::span<const LauncherTemplate> templates, InspectReport& report,
                       int& cause, bool* opened = nullptr);

// Each message as "mlxkit: <line>" on the system's standard error (ShowError).
class ErrorLines final : public MessageLines {
 public:
  ErrorLines(CommandSystem& system, const FailureCauses* causes)
      : MessageLines(causes), system_(system) {}

 protected:
  void Show(const std::string& line) override;

 private:
  CommandSystem& system_;
};

// A cause kept by the caller, for a message that follows a call it made itself.
struct KeptCause final : FailureCauses {
  explicit KeptCause(const ErrorTexts& system) : texts(system) {}
  int LastCause() const override { return cause; }
  std::string SystemErrorText(int code) const override { return texts.SystemErrorText(code); }
  const ErrorTexts& texts;
  int cause = 0;
};

}  // namespace mlx::kit
