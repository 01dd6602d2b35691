// mlxkit's command-line grammar: command, options, one operand.
#include "mlxkit/command/arguments.h"

#include <string_view>

namespace mlx::kit {
namespace {

struct CommandInfo {
  std::string_view name;
  Command command;
  const char* operand;  // as the help text names it
  bool templates;       // --16/--32
  bool password;        // --password-file/--password-env
  bool output;          // -o
  bool branding;        // --icon, --file-version, ...
  bool json;            // --json
};

constexpr CommandInfo kCommands[] = {
    {"compile", Command::kCompile, "SCRIPT", true, true, true, true, false},
    {"recompile", Command::kRecompile, "PROGRAM", false, true, true, false, false},
    {"inspect", Command::kInspect, "PROGRAM", false, false, false, false, true},
    {"seal", Command::kSeal, "PROGRAM", false, false, false, false, false},
};

ParsedArguments Fail(std::string error) {
  ParsedArguments out;
  out.error = std::move(error);
  return out;
}

ParsedArguments Done(const Invocation& invocation) {
  ParsedArguments out;
  out.ok = true;
  out.invocation = invocation;
  return out;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// One option argument; a value is taken from behind "=" (or, for a short
// option, right behind it) or from the next argument.
class OptionReader {
 public:
  OptionReader(int argc, const char* const* argv, int& index)
      : argc_(argc), argv_(argv), index_(index), arg_(argv[index]) {}

  // "--name VALUE" or "--name=VALUE" (long), "-n VALUE" or "-nVALUE" (short).
  // Returns false when the argument is another option; sets `error` when the
  // value is missing or empty.
  bool Value(std::string_view name, const char*& value, std::string& error) {
    if (arg_.substr(0, name.size()) != name) return false;
    const std::string_view rest = arg_.substr(name.size());
    const bool is_long = name.substr(0, 2) == "--";
    if (rest.empty()) {
      if (index_ + 1 >= argc_) {
        error = "option '" + std::string(name) + "' needs a value";
        return true;
      }
      value = argv_[++index_];
    } else if (is_long && rest[0] == '=') {
      value = arg_.data() + name.size() + 1;
    } else if (!is_long) {
      value = arg_.data() + name.size();
    } else {
      return false;  // "--password-filex": not this option
    }
    if (*value == '\0') error = "option '" + std::string(name) + "' needs a non-empty value";
    return true;
  }

 private:
  int argc_;
  const char* const* argv_;
  int& index_;
  std::string_view arg_;
};

// The branding options of compile: true when `arg` is one of them (then
// `error` may be set).
bool ReadBrandingOption(OptionReader& reader, std::string_view arg, BrandingOptions& branding,
                        std::string& error) {
  if (arg == "--require-admin") {
    branding.require_admin = true;
    return true;
  }
  const struct {
    const char* name;
    const char* BrandingOptions::*field;
  } options[] = {
      {"--icon", &BrandingOptions::icon},
      {"--file-version", &BrandingOptions::file_version},
      {"--product-version", &BrandingOptions::product_version},
      {"--product-name", &BrandingOptions::product_name},
      {"--company", &BrandingOptions::company},
      {"--description", &BrandingOptions::description},
      {"--copyright", &BrandingOptions::copyright},
      {"--original-filename", &BrandingOptions::original_filename},
      {"--language", &BrandingOptions::language},
      {"--manifest", &BrandingOptions::manifest},
  };
  for (const auto& option : options) {
    const char* value = nullptr;
    if (!reader.Value(option.name, value, error)) continue;
    if (error.empty() && branding.*option.field != nullptr)
      error = "option '" + std::string(option.name) + "' given twice";
    branding.*option.field = value;
    return true;
  }
  return false;
}

// Branding applies to the 32-bit template alone; one manifest at most.
std::string CheckBranding(const Invocation& inv) {
  if (!inv.branding.Any()) return {};
  if (inv.template_choice == kTemplate16)
    return "--icon, --file-version and the other resource options are for the 32-bit template; "
           "not with --16";
  if (inv.branding.manifest != nullptr && inv.branding.require_admin)
    return "give one of --manifest and --require-admin";
  return {};
}

}  // namespace

bool BrandingOptions::Any() const {
  return icon != nullptr || file_version != nullptr || product_version != nullptr ||
         product_name != nullptr || company != nullptr || description != nullptr ||
         copyright != nullptr || original_filename != nullptr || language != nullptr ||
         manifest != nullptr || require_admin;
}

ParsedArguments ParseArguments(int argc, const char* const* argv) {
  if (argc < 2) return Fail("no command given");
  const std::string_view first = argv[1];
  Invocation inv;
  if (IsHelp(first)) {
    inv.command = Command::kHelp;
    return Done(inv);
  }
  if (first == "--version") {
    if (argc > 2) return Fail("--version takes no arguments");
    inv.command = Command::kVersion;
    return Done(inv);
  }
  const CommandInfo* info = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == first) info = &c;
  }
  if (info == nullptr) {
    if (!first.empty() && first[0] == '-')
      return Fail("unknown option '" + std::string(first) + "'");
    return Fail("unknown command '" + std::string(first) + "'");
  }
  inv.command = info->command;

  const std::string command_name(info->name);
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool is_option = !options_end && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      if (inv.input != nullptr) {
        return Fail(command_name + " takes one " + info->operand + "; '" + std::string(arg) +
                    "' is one too many");
      }
      inv.input = argv[i];
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (IsHelp(arg)) {
      inv = Invocation{};
      inv.command = Command::kHelp;
      return Done(inv);
    }

    OptionReader reader(argc, argv, i);
    std::string error;
    const char* value = nullptr;
    if (info->templates && (arg == "--16" || arg == "--32")) {
      inv.template_choice = arg == "--16" ? kTemplate16 : kTemplate32;
    } else if (info->password && reader.Value("--password-file", value, error)) {
      if (error.empty() && inv.password_source != PasswordSource::kNone) {
        error = "give one password source: --password-file or --password-env";
      }
      inv.password_source = PasswordSource::kFile;
      inv.password_name = value;
    } else if (info->password && reader.Value("--password-env", value, error)) {
      if (error.empty() && inv.password_source != PasswordSource::kNone) {
        error = "give one password source: --password-file or --password-env";
      }
      inv.password_source = PasswordSource::kEnvironment;
      inv.password_name = value;
    } else if (info->output && reader.Value("-o", value, error)) {
      if (error.empty() && inv.output != nullptr) error = "option '-o' given twice";
      inv.output = value;
    } else if (info->branding && ReadBrandingOption(reader, arg, inv.branding, error)) {
    } else if (info->json && arg == "--json") {
      inv.json = true;
    } else {
      return Fail("unknown option '" + std::string(arg) + "' for " + command_name);
    }
    if (!error.empty()) return Fail(error);
  }
  if (inv.input == nullptr) return Fail(command_name + " needs a " + info->operand);
  if (const std::string error = CheckBranding(inv); !error.empty()) return Fail(error);
  return Done(inv);
}

const char* HelpText() {
  return "Usage: mlxkit compile [--16|--32] [--password-file FILE | --password-env VAR]\n"
         "                      [-o OUT] [RESOURCE OPTIONS] SCRIPT\n"
         "       mlxkit recompile [--password-file FILE | --password-env VAR] [-o OUT] PROGRAM\n"
         "       mlxkit inspect [--json] PROGRAM\n"
         "       mlxkit seal PROGRAM\n"
         "       mlxkit --help | --version\n"
         "\n"
         "Turns a Marlixen script into a stand-alone Windows program and back, with the\n"
         "same bytes as mlxkit32.exe.\n"
         "\n"
         "  compile    SCRIPT -> program: launcher template, script (scrambled when a\n"
         "             password is given), trailer. Written to SCRIPT's name with\n"
         "             everything from the first dot of its base name replaced by .EXE.\n"
         "  recompile  PROGRAM -> script, after the trailer and password checks; written\n"
         "             to PROGRAM's name with .MXS in the same way.\n"
         "  inspect    Shows PROGRAM's trailer, which launcher template heads it, its\n"
         "             icons, version strings and manifest execution level, and\n"
         "             whether it is signed and sealed; --json prints all of it as\n"
         "             one JSON object.\n"
         "  seal       After signing PROGRAM (Authenticode): copies its trailer to the\n"
         "             end of the file, inside the signature, so that the launcher and\n"
         "             recompile find it again. The signature stays valid.\n"
         "\n"
         "  --16, --32            16-bit or 32-bit launcher template (default --32)\n"
         "  --password-file FILE  the password is FILE's bytes, without one trailing\n"
         "                        newline (\\n or \\r\\n); /dev/stdin reads a pipe\n"
         "  --password-env VAR    the password is the value of environment variable VAR\n"
         "  -o OUT                write OUT instead of the name derived from the input\n"
         "\n"
         "Resource options (compile, 32-bit template only):\n"
         "  --icon FILE.ico               the program's icon, every image of the file\n"
         "  --file-version A.B.C.D        file version (number and string)\n"
         "  --product-version A.B.C.D     product version (number and string)\n"
         "  --product-name, --company, --description, --copyright,\n"
         "  --original-filename TEXT      version strings, UTF-8\n"
         "  --language LANGID             language of the version strings (default 0x0411)\n"
         "  --manifest FILE               the program's manifest instead of the default\n"
         "  --require-admin               the default manifest with requireAdministrator\n"
         "\n"
         "A password has at most 63 bytes, taken as they are (no conversion). The output\n"
         "is written to a temporary file beside it and renamed into place when complete,\n"
         "so a failure leaves an existing file of that name as it was.\n"
         "\n"
         "Exit status: 0 success (inspect: the file is consistent), 1 refusal or\n"
         "failure, 2 usage error.\n";
}

}  // namespace mlx::kit
