// mlxkit's command line, in Unix conventions:
//   mlxkit compile [--16|--32] [--password-file FILE | --password-env VAR] [-o OUT] SCRIPT
//   mlxkit recompile [--password-file FILE | --password-env VAR] [-o OUT] PROGRAM
//   mlxkit inspect PROGRAM
//   mlxkit seal PROGRAM
//   mlxkit --help | --version
// Passwords come from a file or an environment variable, never from the
// command line itself, which other users can read in the process list.
#pragma once

#include <cstdint>
#include <string>

#include "packaging/settings.h"

namespace mlx::kit {

enum class Command { kCompile, kRecompile, kInspect, kSeal, kHelp, kVersion };

enum class PasswordSource { kNone, kFile, kEnvironment };

struct Invocation {
  Command command = Command::kHelp;
  TemplateChoice template_choice = kTemplate32;  // compile only; the last --16/--32 counts
  PasswordSource password_source = PasswordSource::kNone;
  const char* password_name = nullptr;  // the FILE or the VAR
  const char* output = nullptr;         // -o; null: named after the input
  const char* input = nullptr;          // SCRIPT or PROGRAM
};

struct ParsedArguments {
  bool ok = false;
  Invocation invocation;
  std::string error;  // when !ok: one line for "mlxkit: <error>", a usage error
};

// Reads argv (argv[0] is the program). Options and the operand may come in
// any order after the command; "--" ends the options; a value follows its
// option as the next argument or joined to it:
//   compile --16 -o out.exe a.mxs        -> 16-bit, output "out.exe", input "a.mxs"
//   compile a.mxs --password-env=PW      -> password from $PW
//   compile -oout.exe -- -a.mxs          -> output "out.exe", input "-a.mxs"
//   recompile --16 a.exe                 -> error: --16 is compile's alone
//   compile --password-file f --password-env V a.mxs -> error: one password source
// --help anywhere (before "--") asks for the help text.
ParsedArguments ParseArguments(int argc, const char* const* argv);

// The help text, for standard output.
const char* HelpText();

}  // namespace mlx::kit
