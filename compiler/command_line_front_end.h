// The compiler's command line: grammar and the one operation it runs.
//   mlxkit32.exe [/R] [/S] [/16,/32] filename [Password]   and /?
#pragma once

#include <cstdint>

#include "packaging/feedback.h"
#include "packaging/host.h"
#include "packaging/paths.h"
#include "packaging/settings.h"
#include "text/argument_tail.h"
#include "text/file_probe.h"

namespace mlx {

enum class CommandAction {
  kRun,              // run the operation on file_name with password
  kUsage,            // "/?" was met: show the usage text, run nothing
  kPasswordTooLong,  // more than 63 bytes after the file name
  kNameTooLong,      // the file name has more than 511 bytes; file_name holds its start
};

struct ParsedCommandLine {
  CommandAction action = CommandAction::kRun;
  bool recompile = false;
  bool silent = false;           // "/S" was met before the options ended
  bool template_given = false;   // "/16" or "/32" was met; the last one counts
  TemplateChoice template_choice = kTemplate32;
  char file_name[kPathStore] = {};
  char password[kPasswordStore] = {};
};

// Reads options, file name and password from an argument tail.
//   /r/S/16 a.mxs        -> recompile, silent, 16-bit, "a.mxs"
//   /160 a.mxs           -> 16-bit, "0 a.mxs" (probed at the blank)
//   /X a.mxs             -> "X a.mxs"; /"a b.mxs" pw -> "a b.mxs", password "pw"
//   a.mxs  pass word \t  -> "a.mxs" when it exists, password "pass word"
//   a b.mxs              -> "a" when a exists, else "a b.mxs"
// An unquoted name ends at the first blank where the text so far names an
// existing file; a tab never ends it. `probe` is asked only about names that
// fit the store, so a shortened name is never opened.
void ParseCommandLine(const char* tail, FileProbe& probe, CharStepper next,
                      ParsedCommandLine& out);

// What the command line needs of the platform: the operations' calls and the probe.
class CommandLineHost : public PackagingHost, public FileProbe {
 protected:
  ~CommandLineHost() = default;
};

// What the user is told, with /S to say nothing at all.
class CommandLineFeedback : public UserFeedback {
 public:
  virtual void SetSilent() = 0;

 protected:
  ~CommandLineFeedback() = default;
};

// Exit codes of mlxkit32.exe run with arguments, the same with /S or without.
inline constexpr int kExitDone = 0;             // the compile or recompile completed
inline constexpr int kExitRefusedOrFailed = 1;  // any refusal or failure message
inline constexpr int kExitCommandLineWrong = 2;  // the usage text, the over-long password

// Parses `tail`, names the output and runs at most one operation; returns the
// exit code. The silent flag and the template choice are only ever set,
// never reset. An output that would carry the input's own name is refused
// before anything is opened.
int RunCommandLine(const char* tail, CommandLineHost& host, CommandLineFeedback& feedback,
                   PackagingSettings& settings);

}  // namespace mlx
