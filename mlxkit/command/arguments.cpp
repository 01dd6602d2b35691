// mlxkit's command-line grammar: the command word, then options and one operand
// read by the C library's getopt_long (glibc; mingw-w64's in the Windows build).
#include "mlxkit/command/arguments.h"

#include <getopt.h>

#include <string_view>
#include <vector>

namespace mlx::kit {
namespace {

// One row per command word; each bool admits a group of options for that command, and OptionTables
// reads it through OptionInfo::allowed, so an option outside its command's groups never reaches
// getopt_long and comes back as unknown.
struct CommandInfo {
  std::string_view name;
  Command command;
  // It fills the messages, as in "compile needs a SCRIPT" or "sign takes one PROGRAM; 'b.exe' is
  // one too many".
  const char* operand;  // as the help text names it
  bool templates;       // --16/--32
  bool password;        // --password-file/--password-env
  bool output;          // -o
  bool branding;        // --icon, --file-version, ...
  bool json;            // --json
  bool force;           // --force
  // compile sets it too, which puts --cert and the rest into compile's tables; CheckSigningOptions
  // then refuses them there unless --sign is given.
  bool sign;     // --cert, --key, --pfx, --key-password-*, --url
  bool verify;   // --ca
  bool replace;  // --replace
  bool compile_sign;  // --sign, --sign-description
};

// The bools follow CommandInfo's declared order: compile's row admits templates, password, output,
// branding, sign and compile_sign; recompile's admits password, output and force; seal and build
// admit no option but --help.
constexpr CommandInfo kCommands[] = {
    {"compile", Command::kCompile, "SCRIPT", true, true, true, true, false, false, true, false,
     false, true},
    {"recompile", Command::kRecompile, "PROGRAM", false, true, true, false, false, true, false,
     false, false, false},
    {"inspect", Command::kInspect, "PROGRAM", false, false, false, false, true, false, false,
     false, false, false},
    {"seal", Command::kSeal, "PROGRAM", false, false, false, false, false, false, false, false,
     false, false},
    {"sign", Command::kSign, "PROGRAM", false, false, false, false, false, false, true, false,
     true, false},
    {"verify", Command::kVerify, "PROGRAM", false, false, false, false, false, false, false, true,
     false, false},
    {"build", Command::kBuild, "FILE", false, false, false, false, false, false, false, false,
     false, false},
};

// ok stays false, so the caller gets only the message.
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

// Exact spellings only, so "--he" or "-hx" is not taken as help here.
bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// The options, for getopt_long: codes above every character for the long
// ones; 'o' and 'h' are the short ones.
enum OptionCode : int {
  kOperand = 1,  // what getopt_long returns for an operand when it keeps their order
  kHelp = 'h',
  kOutput = 'o',
  // Long codes start at 256 so that none equals a value getopt_long returns for a character: 'h',
  // 'o', 1 for an operand, '?' or ':' for errors.
  k16 = 256,
  k32,
  kPasswordFile,
  kPasswordEnv,
  kJson,
  kForce,
  kRequireAdmin,
  kIcon,
  kFileVersion,
  kProductVersion,
  kProductName,
  kCompany,
  kDescription,
  kCopyright,
  kOriginalFilename,
  kLanguage,
  kManifest,
  kCert,
  kKey,
  kPfx,
  kKeyPasswordEnv,
  kKeyPasswordFile,
  kUrl,
  kReplace,
  kCa,
  kSign,
  kSignDescription,
  kTimestamp,
  kPkcs11,
  kThumbprint,
};

// One row per option of the grammar; the member pointers let OptionTables filter by command and
// let ParseArguments store a text value without a case of its own.
struct OptionInfo {
  const char* name;  // "--16", "-o": as the messages name it
  int code;
  // True when the option needs a value, given as the next argument or joined to it.
  bool value;
  bool CommandInfo::*allowed;                 // null: every command (--help)
  const char* BrandingOptions::*text = nullptr;  // a branding option's field
  const char* SigningOptions::*signing = nullptr;  // a signing option's field
};

// Each code appears once, as FindOption returns the first match; every option left to
// ParseArguments' default case has either a branding text or a signing field set, since that case
// stores through one of them.
constexpr OptionInfo kOptions[] = {
    {"--help", kHelp, false, nullptr},
    {"-o", kOutput, true, &CommandInfo::output},
    {"--16", k16, false, &CommandInfo::templates},
    {"--32", k32, false, &CommandInfo::templates},
    {"--password-file", kPasswordFile, true, &CommandInfo::password},
    {"--password-env", kPasswordEnv, true, &CommandInfo::password},
    {"--json", kJson, false, &CommandInfo::json},
    {"--force", kForce, false, &CommandInfo::force},
    {"--require-admin", kRequireAdmin, false, &CommandInfo::branding},
    {"--icon", kIcon, true, &CommandInfo::branding, &BrandingOptions::icon},
    {"--file-version", kFileVersion, true, &CommandInfo::branding, &BrandingOptions::file_version},
    {"--product-version", kProductVersion, true, &CommandInfo::branding,
     &BrandingOptions::product_version},
    {"--product-name", kProductName, true, &CommandInfo::branding, &BrandingOptions::product_name},
    {"--company", kCompany, true, &CommandInfo::branding, &BrandingOptions::company},
    {"--description", kDescription, true, &CommandInfo::branding, &BrandingOptions::description},
    {"--copyright", kCopyright, true, &CommandInfo::branding, &BrandingOptions::copyright},
    {"--original-filename", kOriginalFilename, true, &CommandInfo::branding,
     &BrandingOptions::original_filename},
    {"--language", kLanguage, true, &CommandInfo::branding, &BrandingOptions::language},
    {"--manifest", kManifest, true, &CommandInfo::branding, &BrandingOptions::manifest},
    {"--cert", kCert, true, &CommandInfo::sign, nullptr, &SigningOptions::certificate},
    {"--key", kKey, true, &CommandInfo::sign, nullptr, &SigningOptions::key},
    {"--pfx", kPfx, true, &CommandInfo::sign, nullptr, &SigningOptions::pfx},
    {"--pkcs11", kPkcs11, true, &CommandInfo::sign, nullptr, &SigningOptions::pkcs11},
    {"--thumbprint", kThumbprint, true, &CommandInfo::sign, nullptr, &SigningOptions::thumbprint},
    {"--key-password-env", kKeyPasswordEnv, true, &CommandInfo::sign, nullptr,
     &SigningOptions::key_password_env},
    {"--key-password-file", kKeyPasswordFile, true, &CommandInfo::sign, nullptr,
     &SigningOptions::key_password_file},
    {"--url", kUrl, true, &CommandInfo::sign, nullptr, &SigningOptions::url},
    {"--timestamp", kTimestamp, true, &CommandInfo::sign},
    {"--replace", kReplace, false, &CommandInfo::replace},
    {"--sign", kSign, false, &CommandInfo::compile_sign},
    {"--sign-description", kSignDescription, true, &CommandInfo::compile_sign, nullptr,
     &SigningOptions::description},
    {"--ca", kCa, true, &CommandInfo::verify, nullptr, &SigningOptions::ca},
};

// Long names start with "--" and short ones with a single "-": "--16" is long, "-o" is short.
bool IsLong(const OptionInfo& o) { return o.name[1] == '-'; }

// Null for a code the table lacks, which ParseArguments reports as an unknown option.
const OptionInfo* FindOption(int code) {
  for (const auto& o : kOptions) {
    if (o.code == code) return &o;
  }
  return nullptr;
}

// getopt_long's tables for one command: "-:" first, so that operands come
// back in order as they stand (whatever POSIXLY_CORRECT says) and a missing
// value is told apart from an unknown option, then the short options.
struct OptionTables {
  // 'h' stands in every command's string, so "-h" is taken whatever the command.
  std::string short_options = "-:h";
  std::vector<option> long_options;

  // For compile, every option except --json, --force, --replace and --ca goes in; for seal and
  // build only --help does.
  explicit OptionTables(const CommandInfo& info) {
    for (const auto& o : kOptions) {
      // Skips an option its command does not admit; --description is kept for sign as well, whose
      // row has no branding, and there it sets the signed description.
      if (o.allowed != nullptr && !(info.*o.allowed) && !(o.code == kDescription && info.sign))
      continue;
      if (!IsLong(o)) {
        // A short option's code is its letter: 'o' with its value mark turns "-:h" into "-:ho:".
        short_options += static_cast<char>(o.code);
        if (o.value) short_options += ':';
        continue;
      }
      // name + 2 drops the leading "--"; with a null flag pointer getopt_long returns o.code
      // itself.
      long_options.push_back({o.name + 2, o.value ? required_argument : no_argument, nullptr, o.code});
    }
    // The all-zero entry ends the array for getopt_long.
    long_options.push_back({nullptr, 0, nullptr, 0});
  }
};

// Whether `arg`, the argument getopt_long took option `o` from, spells it
// in full: getopt_long also takes an unambiguous abbreviation ("--comp") and
// short options run together ("-hx"), which this grammar refuses.
bool SpelledInFull(std::string_view arg, const OptionInfo& o) {
  const std::string_view name = o.name;
  // Only "--help" and "-h" as whole arguments count.
  if (o.code == kHelp) return IsHelp(arg);
  // A cluster such as "-ho" is caught at its first letter, since "-ho" is not a spelling of help.
  if (!IsLong(o)) return arg.starts_with(name);  // "-o", its value joined or not
  if (arg == name) return true;
  // A value may also be joined by '=': "--company=Me" has '=' right after the nine characters of
  // "--company", while "--comp=Me" fails both tests and is reported as unknown.
  return o.value && arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=';
}

// The option whose value is missing, when `arg` names one in full.
const OptionInfo* ValueOptionNamed(std::string_view arg) {
  for (const auto& o : kOptions) {
    // Exact names only, so a value missing after an abbreviation such as "--comp" is reported as
    // an unknown option instead.
    if (o.value && arg == o.name) return &o;
  }
  return nullptr;
}

// sign takes one signer: a PEM certificate and key (or token key), a .pfx,
// or a certificate in the Windows store; one password source.
std::string CheckSigningOptions(const Invocation& inv) {
  const SigningOptions& s = inv.signing;
  // compile without --sign takes no signer option at all; --ca and --replace are not in compile's
  // tables, so they are not listed.
  if (inv.command == Command::kCompile && !s.sign) {
    if (s.certificate != nullptr || s.key != nullptr || s.pfx != nullptr ||
        s.key_password_env != nullptr || s.key_password_file != nullptr || s.url != nullptr ||
        s.description != nullptr || !s.timestamps.empty() || s.pkcs11 != nullptr ||
        s.thumbprint != nullptr)
      return "--cert, --key, --pfx, --pkcs11, --thumbprint, --key-password-env, "
             "--key-password-file, --url, --timestamp and --sign-description sign the program: "
             "give --sign too";
    return {};
  }
  // Reached only with --sign, as the branch above returns otherwise.
  if (inv.command == Command::kCompile && inv.template_choice == kTemplate16)
    return "a 16-bit program cannot be signed; not --sign with --16";
  // verify's --ca and the other commands need no check here.
  if (inv.command != Command::kSign && inv.command != Command::kCompile) return {};
  // The store signer excludes every other signer and both key password options.
  if (s.thumbprint != nullptr) {
    if (s.certificate != nullptr || s.key != nullptr || s.pfx != nullptr || s.pkcs11 != nullptr)
      return "give --thumbprint alone: the store gives the certificate, its chain and its key";
    if (s.key_password_env != nullptr || s.key_password_file != nullptr)
      return "--key-password-env and --key-password-file are not for --thumbprint: a key in the "
             "certificate store asks for its PIN itself";
    return {};
  }
  // What passes from here is a .pfx alone, or --cert with exactly one of --key and --pkcs11; "sign
  // --cert s.pem a.exe" has no .pfx and no key, so it fails at the signer check below with sign's
  // wording.
  if (s.pfx != nullptr && (s.certificate != nullptr || s.key != nullptr || s.pkcs11 != nullptr))
    return "give --pfx, or --cert with --key or --pkcs11, not both";
  if (s.key != nullptr && s.pkcs11 != nullptr) return "give --key or --pkcs11, not both";
  if (s.pfx == nullptr && (s.certificate == nullptr || (s.key == nullptr && s.pkcs11 == nullptr)))
    return inv.command == Command::kSign
               ? "sign needs a signer: --cert FILE with --key FILE or --pkcs11 URI, --pfx FILE, "
                 "or --thumbprint HEX"
               : "--sign needs a signer: --cert FILE with --key FILE or --pkcs11 URI, --pfx "
                 "FILE, or --thumbprint HEX";
  // Reached only once a signer is complete, so a missing signer is reported before a doubled
  // password source.
  if (s.key_password_env != nullptr && s.key_password_file != nullptr)
    return "give one key password source: --key-password-env or --key-password-file";
  return {};
}

}  // namespace

// Branding applies to the 32-bit template alone; one manifest at most.
std::string CheckSigning(const Invocation& inv) { return CheckSigningOptions(inv); }

std::string CheckBranding(const Invocation& inv) {
  // With no resource option at all, --16 is accepted; require_admin counts as one, as Any shows.
  if (!inv.branding.Any()) return {};
  if (inv.template_choice == kTemplate16)
    return "--icon, --file-version and the other resource options are for the 32-bit template; "
           "not with --16";
  // The given file and the default manifest with requireAdministrator would be two manifests.
  if (inv.branding.manifest != nullptr && inv.branding.require_admin)
    return "give one of --manifest and --require-admin";
  return {};
}

// True when any resource option was given; description here is the version string, not sign's
// signed description.
bool BrandingOptions::Any() const {
  return icon != nullptr || file_version != nullptr || product_version != nullptr ||
         product_name != nullptr || company != nullptr || description != nullptr ||
         copyright != nullptr || original_filename != nullptr || language != nullptr ||
         manifest != nullptr || require_admin;
}

ParsedArguments ParseArguments(int argc, const char* const* argv) {
  // argv[0] alone means there is no command word.
  if (argc < 2) return Fail("no command given");
  const std::string_view first = argv[1];
  Invocation inv;
  // Help as the first word is honoured before the command lookup, and whatever follows it is
  // ignored, while "--version" must stand alone.
  if (IsHelp(first)) {
    inv.command = Command::kHelp;
    return Done(inv);
  }
  if (first == "--version") {
    if (argc > 2) return Fail("--version takes no arguments");
    inv.command = Command::kVersion;
    return Done(inv);
  }
  // Exact match only, so a command word cannot be abbreviated.
  const CommandInfo* info = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == first) info = &c;
  }
  if (info == nullptr) {
    // A leading '-' that is neither help nor version is reported as an option, not as a command.
    if (!first.empty() && first[0] == '-')
      return Fail("unknown option '" + std::string(first) + "'");
    return Fail("unknown command '" + std::string(first) + "'");
  }
  inv.command = info->command;
  const std::string command_name(info->name);
  // The message names the command word, for example "unknown option '--json' for compile".
  const auto unknown = [&](std::string_view arg) {
    return Fail("unknown option '" + std::string(arg) + "' for " + command_name);
  };
  // Keeps the first operand; a second makes the caller fail through one_too_many, so each command
  // takes at most one.
  const auto take_operand = [&](const char* arg) {
    if (inv.input == nullptr) {
      inv.input = arg;
      return true;
    }
    return false;
  };
  const auto one_too_many = [&](const char* arg) {
    return Fail(command_name + " takes one " + info->operand + "; '" + arg + "' is one too many");
  };

  // getopt_long over the arguments behind the command word (which stands in
  // argv[0]'s place): a copy of the pointers, as getopt_long may reorder
  // them, and its state reset (optind 0, in glibc and mingw-w64 alike) with
  // its own messages off.
  const OptionTables tables(*info);
  std::vector<char*> args;
  // args[0] is the command word, which getopt_long skips as it would a program name; the trailing
  // null keeps argv's shape.
  for (int i = 1; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
  args.push_back(nullptr);
  const int count = argc - 1;
  opterr = 0;
  optind = 0;
  for (;;) {
    // Every option this grammar takes starts its argument (see SpelledInFull),
    // so the one read next is the one at optind (1 before the first call).
    const int at = optind > 0 ? optind : 1;
    const int code = getopt_long(count, args.data(), tables.short_options.c_str(),
                                 tables.long_options.data(), nullptr);
    // -1 comes at the end or at "--", with optind then pointing just behind it.
    if (code == -1) break;
    // With '-' leading the short string, each operand comes back as code 1 in its place, its text
    // in optarg.
    if (code == kOperand) {
      if (!take_operand(optarg)) return one_too_many(optarg);
      continue;
    }
    // `at` was read before the call moved optind, so this is the argument the option came from.
    const std::string_view arg = args[static_cast<size_t>(at)];
    if (code == '?' || code == ':') {
      // ':' is a missing value in glibc, and in mingw-w64 also a value given
      // to an option that takes none ("--json=1").
      const OptionInfo* missing = code == ':' ? ValueOptionNamed(arg) : nullptr;
      // A '?' covers unknown, ambiguous and not-admitted options alike, and all get the same
      // message.
      if (missing == nullptr) return unknown(arg);
      return Fail("option '" + std::string(missing->name) + "' needs a value");
    }
    const OptionInfo* o = FindOption(code);
    if (o == nullptr || !SpelledInFull(arg, *o)) return unknown(arg);
    // "--icon=" gives optarg "" and the message "option '--icon' needs a non-empty value".
    if (o->value && *optarg == '\0')
      return Fail("option '" + std::string(o->name) + "' needs a non-empty value");
    switch (code) {
      case kHelp:
        // Help discards everything read before it, and the arguments after it are not read, so no
        // later error is reported; errors met earlier have already returned.
        inv = Invocation{};
        inv.command = Command::kHelp;
        return Done(inv);
      case k16:
      case k32:
        // When both are given, the last one counts.
        inv.template_choice = code == k16 ? kTemplate16 : kTemplate32;
        break;
      case kPasswordFile:
      case kPasswordEnv:
        // A second source is refused, even one of the same kind.
        if (inv.password_source != PasswordSource::kNone)
          return Fail("give one password source: --password-file or --password-env");
        inv.password_source =
            code == kPasswordFile ? PasswordSource::kFile : PasswordSource::kEnvironment;
        inv.password_name = optarg;
        break;
      case kOutput:
        // Unlike --16/--32, a repeated -o is an error, not a replacement.
        if (inv.output != nullptr) return Fail("option '-o' given twice");
        inv.output = optarg;
        break;
      case kJson:
        inv.json = true;
        break;
      case kForce:
        inv.force = true;
        break;
      case kRequireAdmin:
        inv.branding.require_admin = true;
        break;
      case kReplace:
        inv.signing.replace = true;
        break;
      case kSign:
        inv.signing.sign = true;
        break;
      case kTimestamp:
        // Each --timestamp adds a server in the order given; repeats are kept.
        inv.signing.timestamps.push_back(optarg);
        break;
      case kDescription:
        // For sign, --description is the signed description; compile's falls through to the
        // default case and lands in branding.description, since its row has no signing field.
        if (inv.command == Command::kSign) {
          if (inv.signing.description != nullptr) return Fail("option '--description' given twice");
          inv.signing.description = optarg;
          break;
        }
        [[fallthrough]];
      default:
        // A signer option given twice is refused instead of replaced.
        if (o->signing != nullptr) {
          if (inv.signing.*o->signing != nullptr)
            return Fail("option '" + std::string(o->name) + "' given twice");
          inv.signing.*o->signing = optarg;
          break;
        }
        // Every option reaching this point without a signing field has a branding text field, as
        // kOptions shows.
        if (inv.branding.*o->text != nullptr)
          return Fail("option '" + std::string(o->name) + "' given twice");
        inv.branding.*o->text = optarg;
    }
  }
  // Behind "--": operands only.
  for (int i = optind; i < count; ++i) {
    if (!take_operand(args[static_cast<size_t>(i)])) return one_too_many(args[static_cast<size_t>(i)]);
  }
  // build's FILE may be left out: mlxkit.toml in the current folder.
  if (inv.input == nullptr && inv.command != Command::kBuild)
    return Fail(command_name + " needs a " + info->operand);
  // Branding is checked first, so "compile --16 --icon a.ico --sign" reports the branding message,
  // not the 16-bit signing one.
  if (const std::string error = CheckBranding(inv); !error.empty()) return Fail(error);
  if (const std::string error = CheckSigning(inv); !error.empty()) return Fail(error);
  return Done(inv);
}

// A string literal, so the pointer stays valid for the whole run.
const char* HelpText() {
  return "Usage: mlxkit compile [--16|--32] [--password-file FILE | --password-env VAR]\n"
         "                      [-o OUT] [RESOURCE OPTIONS] [--sign SIGNING OPTIONS]\n"
         "                      SCRIPT\n"
         "       mlxkit recompile [--password-file FILE | --password-env VAR] [-o OUT]\n"
         "                        [--force] PROGRAM\n"
         "       mlxkit inspect [--json] PROGRAM\n"
         "       mlxkit seal PROGRAM\n"
         "       mlxkit build [FILE]\n"
         "       mlxkit sign (--cert FILE (--key FILE | --pkcs11 URI) | --pfx FILE |\n"
         "                    --thumbprint HEX)\n"
         "                   [--key-password-env VAR | --key-password-file FILE]\n"
         "                   [--description TEXT] [--url URL] [--timestamp URL]...\n"
         "                   [--replace] PROGRAM\n"
         "       mlxkit verify [--ca FILE] PROGRAM\n"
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
         "  build      Compiles every program of the project file FILE (default\n"
         "             mlxkit.toml): a [defaults] table and one [[program]] table\n"
         "             per program, with the long option names of compile as keys\n"
         "             plus script, output and template (\"16\" or \"32\"); paths\n"
         "             relative to FILE's folder; file-version = \"git\" (and\n"
         "             product-version) takes A.B.C.N from the latest tag vA.B.C and\n"
         "             the N commits since it. The programs are built in parallel,\n"
         "             a line for each as it ends (on a terminal, one progress line\n"
         "             and the failures); one that fails stops no other.\n"
         "  sign       Signs PROGRAM (Authenticode, SHA-256) with the trailer sealed\n"
         "             inside the signature, in one write, and verifies the result\n"
         "             before it replaces PROGRAM. A signed PROGRAM is refused unless\n"
         "             --replace, which drops its signature first.\n"
         "  verify     Checks PROGRAM's signature, image hash, checksum and seal;\n"
         "             with --ca also the signer's chain up to a certificate in FILE.\n"
         "\n"
         "  --16, --32            16-bit or 32-bit launcher template (default --32)\n"
         "  --password-file FILE  the password is FILE's bytes, without one trailing\n"
         "                        newline (\\n or \\r\\n); FILE may also be a pipe:\n"
         "                        /dev/stdin on Linux, \\\\.\\pipe\\NAME on Windows\n"
         "  --password-env VAR    the password is the value of environment variable VAR\n"
         "  -o OUT                write OUT instead of the name derived from the input\n"
         "  --force               recompile: also a program whose script does not end\n"
         "                        where its trailer starts (inspect says \"consistent:\n"
         "                        no\"), taking what the trailer says, as mlxkit32.exe does\n"
         "\n"
         "Signing options (sign, and compile with --sign, which signs the output as\n"
         "sign does before it is put in place; there --sign-description TEXT gives the\n"
         "signed description, as --description stays the version string):\n"
         "  --cert FILE                   the signer's certificate chain, PEM, signer first\n"
         "  --key FILE                    the signer's private key, PEM\n"
         "  --pfx FILE                    certificate, chain and key in a PKCS#12 file\n"
         "  --pkcs11 URI                  with --cert: the key on a token or HSM (RFC 7512\n"
         "                                URI), through OpenSSL's pkcs11 engine (Linux)\n"
         "  --thumbprint HEX              mlxkit.exe: the certificate with this SHA-1\n"
         "                                thumbprint in the current user's personal (MY)\n"
         "                                store, else the local machine's; its chain from\n"
         "                                the store, its key used where it lies (CNG or\n"
         "                                CryptoAPI: smart cards and tokens too)\n"
         "  --key-password-env VAR        the key's or .pfx's password (a token's PIN) from VAR\n"
         "  --key-password-file FILE      ... from FILE (one trailing newline dropped)\n"
         "  --description TEXT            the signed description (SpcSpOpusInfo), UTF-8\n"
         "  --url URL                     the signed link for more information\n"
         "  --timestamp URL               an RFC 3161 time-stamp server (SHA-256); give it\n"
         "                                again for servers tried in turn when one fails;\n"
         "                                no time stamp from any of them fails the sign\n"
         "  --replace                     sign: sign a signed PROGRAM anew\n"
         "  --ca FILE                     verify: trusted certificates, PEM\n"
         "\n"
         "Resource options (compile, 32-bit template only):\n"
         "  --icon FILE                   the program's icon: every image of an .ico, or\n"
         "                                a square PNG of 256 px or more, made into\n"
         "                                16 to 256 px images\n"
         "  --file-version A.B.C.D        file version (number and string)\n"
         "  --product-version A.B.C.D     product version (number and string)\n"
         "  --product-name, --company, --description, --copyright,\n"
         "  --original-filename TEXT      version strings, UTF-8\n"
         "  --language LANGID             language of the version strings (default 0x0411)\n"
         "  --manifest FILE               the program's manifest instead of the default\n"
         "  --require-admin               the default manifest with requireAdministrator\n"
         "\n"
         "A password has 1 to 63 bytes; for none, leave the password options out (an\n"
         "empty one is refused). A file's bytes are taken as they are; so is a\n"
         "variable's value on Linux, while on Windows it is converted to the ANSI code\n"
         "page, as mlxkit32.exe takes a typed password. The output is written to a\n"
         "temporary file beside it and renamed into place when complete, so a failure\n"
         "leaves an existing file of that name as it was; it is never one of the files\n"
         "the command reads.\n"
         "\n"
         "Exit status: 0 success (inspect: the file is consistent), 1 refusal or\n"
         "failure (build: any program failed), 2 usage error (build: a fault in the\n"
         "project file, reported with its line and column).\n";
}

}  // namespace mlx::kit
