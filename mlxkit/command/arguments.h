// mlxkit's command line, in Unix conventions:
//   mlxkit compile [--16|--32] [--password-file FILE | --password-env VAR] [-o OUT]
//                  [BRANDING OPTIONS] [--sign SIGNING OPTIONS] SCRIPT
//   mlxkit recompile [--password-file FILE | --password-env VAR] [-o OUT] [--force] PROGRAM
//   mlxkit inspect [--json] PROGRAM
//   mlxkit seal PROGRAM
//   mlxkit build [FILE]
//   mlxkit sign (--cert FILE (--key FILE | --pkcs11 URI) | --pfx FILE | --thumbprint HEX)
//               [--key-password-env VAR | --key-password-file FILE]
//               [--description TEXT] [--url URL] [--timestamp URL]... [--replace] PROGRAM
//   mlxkit verify [--ca FILE] PROGRAM
//   mlxkit --help | --version
// Passwords come from a file or an environment variable, never from the
// command line itself, which other users can read in the process list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packaging/settings.h"

namespace mlx::kit {

enum class Command { kCompile, kRecompile, kInspect, kSeal, kSign, kVerify, kBuild, kHelp, kVersion };

enum class PasswordSource { kNone, kFile, kEnvironment };

// compile's options for the 32-bit template's own resources (icon, version
// resource, manifest); null when not given. The values are checked when
// they are used.
struct BrandingOptions {
  const char* icon = nullptr;             // --icon FILE.ico or FILE.png
  const char* file_version = nullptr;     // --file-version A.B.C.D
  const char* product_version = nullptr;  // --product-version A.B.C.D
  const char* product_name = nullptr;     // --product-name TEXT
  const char* company = nullptr;          // --company TEXT
  const char* description = nullptr;      // --description TEXT
  const char* copyright = nullptr;        // --copyright TEXT
  const char* original_filename = nullptr;  // --original-filename TEXT
  const char* language = nullptr;         // --language LANGID
  const char* manifest = nullptr;         // --manifest FILE
  bool require_admin = false;             // --require-admin

  bool Any() const;
};

// sign's signer and texts, verify's trusted certificates; null when not given.
struct SigningOptions {
  const char* certificate = nullptr;        // --cert FILE: PEM chain, signer first
  const char* key = nullptr;                // --key FILE: PEM private key
  const char* pfx = nullptr;                // --pfx FILE: PKCS#12
  const char* pkcs11 = nullptr;             // --pkcs11 URI: the key on a token (Linux)
  const char* thumbprint = nullptr;         // --thumbprint HEX: a store certificate (Windows)
  const char* key_password_env = nullptr;   // --key-password-env VAR
  const char* key_password_file = nullptr;  // --key-password-file FILE
  const char* description = nullptr;        // sign --description TEXT
  const char* url = nullptr;                // --url URL
  const char* ca = nullptr;                 // verify --ca FILE
  bool replace = false;                     // --replace: drop an earlier signature
  bool sign = false;                        // compile --sign
  std::vector<const char*> timestamps;      // --timestamp URL, in the order given
};

struct Invocation {
  Command command = Command::kHelp;
  TemplateChoice template_choice = kTemplate32;  // compile only; the last --16/--32 counts
  PasswordSource password_source = PasswordSource::kNone;
  const char* password_name = nullptr;  // the FILE or the VAR
  const char* output = nullptr;         // -o; null: named after the input
  const char* input = nullptr;          // SCRIPT or PROGRAM
  BrandingOptions branding;             // compile only
  bool json = false;                    // inspect --json
  bool force = false;                   // recompile --force: a damaged program too
  SigningOptions signing;               // sign and verify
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
//   compile --icon a.ico --company=Me a.mxs -> 32-bit, icon "a.ico", company "Me"
//   compile --16 --icon a.ico a.mxs      -> error: branding is for the 32-bit template
//   inspect --json a.exe                 -> the report as one JSON object
//   sign --pfx s.pfx --key-password-env PW a.exe -> signed with s.pfx's key
//   sign --cert s.pem a.exe              -> error: --cert needs --key
// --help anywhere (before "--") asks for the help text.
ParsedArguments ParseArguments(int argc, const char* const* argv);

// What compile refuses in a set of resource options, as a one-line message,
// or an empty string: resources for the 16-bit template, two manifests.
std::string CheckBranding(const Invocation& inv);
// The signer options agree with each other (one signer, one key password
// source, none without --sign on compile); the error text, or empty.
std::string CheckSigning(const Invocation& inv);

// The help text, for standard output.
const char* HelpText();

}  // namespace mlx::kit
