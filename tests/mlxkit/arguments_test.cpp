// mlxkit's argument grammar: commands, options in any order, values joined
// or separate, "--", and every usage error.
#include "mlxkit/command/arguments.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>
#include <string>
#include <vector>

namespace mlx::kit {
namespace {

// One accepted command line and the Invocation fields expected from it. A null in a char pointer
// field means that field must stay null.
struct Row {
  std::vector<const char*> args;  // behind the program name
  Command command;
  uint32_t template_choice;
  PasswordSource source;
  const char* password_name;  // null: none expected
  const char* output;
  const char* input;
};

// Rows cover options before and after the operand, joined `--opt=value` and `-ovalue` forms
// against separate values, `--` ending options, and `-` and the empty string as operands.
TEST(Arguments, ReadsEveryForm) {
  using enum Command;
  // Short names keep each row compact. kNone rows also expect a null password name.
  constexpr auto kNone = PasswordSource::kNone;
  constexpr auto kFile = PasswordSource::kFile;
  constexpr auto kEnv = PasswordSource::kEnvironment;
  // template_choice is 1 unless --16 comes last; with both --16 and --32 the later one wins.
  // EachCallStartsAfresh expects kTemplate32 for a plain compile, so 1 is that choice. A value for
  // -o is taken even when it starts with '-', and --help or -h after a command gives kHelp.
  const Row rows[] = {
      {{"compile", "a.mxs"}, kCompile, 1, kNone, nullptr, nullptr, "a.mxs"},
      {{"compile", "--16", "a.mxs"}, kCompile, 0, kNone, nullptr, nullptr, "a.mxs"},
      {{"compile", "--16", "--32", "a.mxs"}, kCompile, 1, kNone, nullptr, nullptr, "a.mxs"},
      {{"compile", "--32", "a.mxs", "--16"}, kCompile, 0, kNone, nullptr, nullptr, "a.mxs"},
      {{"compile", "--password-file", "pw.txt", "a.mxs"},
       kCompile,
       1,
       kFile,
       "pw.txt",
       nullptr,
       "a.mxs"},
      {{"compile", "a.mxs", "--password-file=pw.txt"},
       kCompile,
       1,
       kFile,
       "pw.txt",
       nullptr,
       "a.mxs"},
      {{"compile", "--password-env", "PW", "-o", "out.exe", "a.mxs"},
       kCompile,
       1,
       kEnv,
       "PW",
       "out.exe",
       "a.mxs"},
      {{"compile", "--password-env=PW", "-oout.exe", "a.mxs"},
       kCompile,
       1,
       kEnv,
       "PW",
       "out.exe",
       "a.mxs"},
      {{"compile", "-o", "-x.exe", "a.mxs"}, kCompile, 1, kNone, nullptr, "-x.exe", "a.mxs"},
      {{"compile", "--", "-a.mxs"}, kCompile, 1, kNone, nullptr, nullptr, "-a.mxs"},
      {{"compile", "--", "--16"}, kCompile, 1, kNone, nullptr, nullptr, "--16"},
      {{"compile", "-"}, kCompile, 1, kNone, nullptr, nullptr, "-"},
      {{"build"}, kBuild, 1, kNone, nullptr, nullptr, nullptr},
      {{"build", "ci/mlxkit.toml"}, kBuild, 1, kNone, nullptr, nullptr, "ci/mlxkit.toml"},
      {{"compile", ""}, kCompile, 1, kNone, nullptr, nullptr, ""},
      {{"recompile", "-o", "b.mxs", "a.EXE", "--password-file", "f"},
       kRecompile,
       1,
       kFile,
       "f",
       "b.mxs",
       "a.EXE"},
      {{"inspect", "a.EXE"}, kInspect, 1, kNone, nullptr, nullptr, "a.EXE"},
      {{"seal", "a.EXE"}, kSeal, 1, kNone, nullptr, nullptr, "a.EXE"},
      {{"seal", "--", "-a.EXE"}, kSeal, 1, kNone, nullptr, nullptr, "-a.EXE"},
      {{"--help"}, kHelp, 1, kNone, nullptr, nullptr, nullptr},
      {{"-h"}, kHelp, 1, kNone, nullptr, nullptr, nullptr},
      {{"compile", "--16", "--help"}, kHelp, 1, kNone, nullptr, nullptr, nullptr},
      {{"inspect", "-h"}, kHelp, 1, kNone, nullptr, nullptr, nullptr},
      {{"--version"}, kVersion, 1, kNone, nullptr, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    // Rows leave out the program name, so it is put in front to form a full argument vector.
    std::vector<const char*> argv{"mlxkit"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::string trace;
    // Builds a trace such as " [mlxkit] [compile] [a.mxs]" so a failure names its row. The
    // brackets keep an empty argument visible as [].
    for (const char* a : argv) trace += std::string(" [") + a + "]";
    SCOPED_TRACE(trace);
    // argc counts the program name too, so {"--help"} gives 2.
    const ParsedArguments p = ParseArguments(static_cast<int>(argv.size()), argv.data());
    // Uses ASSERT rather than EXPECT, so a row that fails to parse stops the test with its error
    // text instead of going on to compare fields.
    ASSERT_TRUE(p.ok) << p.error;
    const Invocation& inv = p.invocation;
    EXPECT_EQ(inv.command, row.command);
    EXPECT_EQ(inv.template_choice, row.template_choice);
    EXPECT_EQ(inv.password_source, row.source);
    // EXPECT_STREQ treats two null pointers as equal, so a null in the row checks that the field
    // stayed null.
    EXPECT_STREQ(inv.password_name, row.password_name);
    EXPECT_STREQ(inv.output, row.output);
    EXPECT_STREQ(inv.input, row.input);
  }
}

// One rejected command line and the exact error text ParseArguments must give for it.
struct ErrorRow {
  std::vector<const char*> args;
  const char* error;
};

TEST(Arguments, UsageErrors) {
  // Texts are compared whole, so any change of wording fails here. Rows cover a missing command,
  // options before the command, missing or surplus operands, options a command does not take, and
  // missing, empty or repeated values. They also cover clashing password sources, sign's signer
  // combinations, signing options on compile without --sign, and --sign with --16. An empty
  // operand is accepted, but an empty option value is not.
  const ErrorRow rows[] = {
      {{}, "no command given"},
      {{"make", "a.mxs"}, "unknown command 'make'"},
      {{"--16", "a.mxs"}, "unknown option '--16'"},
      {{"--version", "x"}, "--version takes no arguments"},
      {{"compile"}, "compile needs a SCRIPT"},
      {{"recompile", "--password-env", "PW"}, "recompile needs a PROGRAM"},
      {{"inspect"}, "inspect needs a PROGRAM"},
      {{"seal"}, "seal needs a PROGRAM"},
      {{"build", "a.toml", "b.toml"}, "build takes one FILE; 'b.toml' is one too many"},
      {{"build", "-o", "x.exe"}, "unknown option '-o' for build"},
      {{"seal", "a.EXE", "b.EXE"}, "seal takes one PROGRAM; 'b.EXE' is one too many"},
      {{"seal", "-o", "x", "a.EXE"}, "unknown option '-o' for seal"},
      {{"seal", "--password-file", "f", "a.EXE"}, "unknown option '--password-file' for seal"},
      {{"compile", "a.mxs", "b.mxs"}, "compile takes one SCRIPT; 'b.mxs' is one too many"},
      {{"inspect", "a", "--", "b"}, "inspect takes one PROGRAM; 'b' is one too many"},
      {{"compile", "--64", "a.mxs"}, "unknown option '--64' for compile"},
      {{"compile", "-x", "a.mxs"}, "unknown option '-x' for compile"},
      // Read in order: an error before --help is the one that counts.
      {{"compile", "--bogus", "--help"}, "unknown option '--bogus' for compile"},
      {{"compile", "--password", "pw", "a.mxs"}, "unknown option '--password' for compile"},
      {{"compile", "--password-filex", "a.mxs"}, "unknown option '--password-filex' for compile"},
      {{"recompile", "--16", "a.EXE"}, "unknown option '--16' for recompile"},
      {{"inspect", "-o", "x", "a.EXE"}, "unknown option '-o' for inspect"},
      {{"inspect", "--password-env", "PW", "a.EXE"}, "unknown option '--password-env' for inspect"},
      {{"compile", "a.mxs", "-o"}, "option '-o' needs a value"},
      {{"compile", "a.mxs", "--password-file"}, "option '--password-file' needs a value"},
      {{"compile", "-o", "", "a.mxs"}, "option '-o' needs a non-empty value"},
      {{"compile", "--password-env=", "a.mxs"}, "option '--password-env' needs a non-empty value"},
      {{"compile", "-o", "x", "-oy", "a.mxs"}, "option '-o' given twice"},
      {{"compile", "--password-file", "f", "--password-env", "V", "a.mxs"},
       "give one password source: --password-file or --password-env"},
      {{"recompile", "--password-env=A", "--password-env=B", "a.EXE"},
       "give one password source: --password-file or --password-env"},
      // Options in full only, one to an argument: no abbreviations, no
      // short options run together, no value for an option without one.
      {{"compile", "--comp=Me", "a.mxs"}, "unknown option '--comp=Me' for compile"},
      {{"inspect", "--js", "a.EXE"}, "unknown option '--js' for inspect"},
      {{"compile", "--password-f", "f", "a.mxs"}, "unknown option '--password-f' for compile"},
      {{"compile", "a.mxs", "--password-f"}, "unknown option '--password-f' for compile"},
      {{"compile", "-hx", "a.mxs"}, "unknown option '-hx' for compile"},
      {{"compile", "-xh", "a.mxs"}, "unknown option '-xh' for compile"},
      {{"compile", "-help", "a.mxs"}, "unknown option '-help' for compile"},
      {{"inspect", "--json=1", "a.EXE"}, "unknown option '--json=1' for inspect"},
      {{"compile", "--help=x"}, "unknown option '--help=x' for compile"},
      {{"compile", "--version", "a.mxs"}, "unknown option '--version' for compile"},
      {{"sign", "a.EXE"},
       "sign needs a signer: --cert FILE with --key FILE or --pkcs11 URI, --pfx FILE, or "
       "--thumbprint HEX"},
      {{"sign", "--cert", "c", "a.EXE"},
       "sign needs a signer: --cert FILE with --key FILE or --pkcs11 URI, --pfx FILE, or "
       "--thumbprint HEX"},
      {{"sign", "--pfx", "p", "--key", "k", "a.EXE"},
       "give --pfx, or --cert with --key or --pkcs11, not both"},
      {{"sign", "--cert", "c", "--key", "k", "--pkcs11", "pkcs11:x", "a.EXE"},
       "give --key or --pkcs11, not both"},
      {{"sign", "--pkcs11", "pkcs11:x", "a.EXE"},
       "sign needs a signer: --cert FILE with --key FILE or --pkcs11 URI, --pfx FILE, or "
       "--thumbprint HEX"},
      {{"sign", "--pfx", "p", "--key-password-env", "V", "--key-password-file", "f", "a.EXE"},
       "give one key password source: --key-password-env or --key-password-file"},
      {{"sign", "--pfx", "p", "--url", "u", "--url", "v", "a.EXE"}, "option '--url' given twice"},
      {{"sign", "--pfx", "p", "--description", "a", "--description=b", "a.EXE"},
       "option '--description' given twice"},
      {{"sign", "--pfx", "p", "--ca", "c", "a.EXE"}, "unknown option '--ca' for sign"},
      {{"sign", "--pfx", "p", "--icon", "i.ico", "a.EXE"}, "unknown option '--icon' for sign"},
      {{"sign", "--pfx", "p", "--password-env", "V", "a.EXE"},
       "unknown option '--password-env' for sign"},
      {{"verify", "--pfx", "p", "a.EXE"}, "unknown option '--pfx' for verify"},
      {{"verify"}, "verify needs a PROGRAM"},
      {{"seal", "--replace", "a.EXE"}, "unknown option '--replace' for seal"},
      {{"compile", "--cert", "c", "a.mxs"},
       "--cert, --key, --pfx, --pkcs11, --thumbprint, --key-password-env, --key-password-file, "
       "--url, --timestamp and --sign-description sign the program: give --sign too"},
      {{"compile", "--thumbprint", "00", "a.mxs"},
       "--cert, --key, --pfx, --pkcs11, --thumbprint, --key-password-env, --key-password-file, "
       "--url, --timestamp and --sign-description sign the program: give --sign too"},
      {{"sign", "--thumbprint", "00", "--cert", "c", "a.EXE"},
       "give --thumbprint alone: the store gives the certificate, its chain and its key"},
      {{"sign", "--thumbprint", "00", "--pfx", "p", "a.EXE"},
       "give --thumbprint alone: the store gives the certificate, its chain and its key"},
      {{"compile", "--sign", "--thumbprint", "00", "--key-password-env", "V", "a.mxs"},
       "--key-password-env and --key-password-file are not for --thumbprint: a key in the "
       "certificate store asks for its PIN itself"},
      {{"verify", "--thumbprint", "00", "a.EXE"}, "unknown option '--thumbprint' for verify"},
      {{"compile", "--sign", "a.mxs"},
       "--sign needs a signer: --cert FILE with --key FILE or --pkcs11 URI, --pfx FILE, or "
       "--thumbprint HEX"},
      {{"compile", "--sign", "--16", "--pfx", "p", "a.mxs"},
       "a 16-bit program cannot be signed; not --sign with --16"},
      {{"compile", "--sign", "--pfx", "p", "--replace", "a.mxs"},
       "unknown option '--replace' for compile"},
      {{"sign", "--pfx", "p", "--sign", "a.EXE"}, "unknown option '--sign' for sign"},
  };
  for (const auto& row : rows) {
    std::vector<const char*> argv{"mlxkit"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    // The expected text labels a failing row.
    SCOPED_TRACE(row.error);
    const ParsedArguments p = ParseArguments(static_cast<int>(argv.size()), argv.data());
    // Uses EXPECT, not ASSERT, so every row still runs after one is wrongly accepted.
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, row.error);
  }
}

// sign's and verify's options land in their fields; compile's --description
// stays a version string.
TEST(Arguments, SigningOptions) {
  // A sign line with a certificate and a joined --key=k.pem. It also has --description and
  // --replace, which compile treats differently: one goes to branding and the other is refused.
  const char* pem[] = {"mlxkit", "sign", "--cert", "c.pem", "--key=k.pem", "--key-password-env",
                       "PW", "--description", "Tool", "--url", "https://x.test/", "--replace",
                       "a.EXE"};
  // std::size of the array gives argc, the program name included.
  ParsedArguments p = ParseArguments(static_cast<int>(std::size(pem)), pem);
  ASSERT_TRUE(p.ok) << p.error;
  const SigningOptions& s = p.invocation.signing;
  EXPECT_EQ(p.invocation.command, Command::kSign);
  EXPECT_STREQ(s.certificate, "c.pem");
  EXPECT_STREQ(s.key, "k.pem");
  EXPECT_STREQ(s.key_password_env, "PW");
  EXPECT_STREQ(s.description, "Tool");
  EXPECT_STREQ(s.url, "https://x.test/");
  EXPECT_TRUE(s.replace);
  // Options not given stay null, and --replace, which takes no value, sets a flag.
  EXPECT_EQ(s.pfx, nullptr);
  // For sign, --description fills the signing field and leaves branding's null.
  EXPECT_EQ(p.invocation.branding.description, nullptr);
  EXPECT_STREQ(p.invocation.input, "a.EXE");

  // The operand may come before the options here too.
  const char* pfx[] = {"mlxkit", "sign", "a.EXE", "--pfx", "s.pfx", "--key-password-file", "f"};
  p = ParseArguments(static_cast<int>(std::size(pfx)), pfx);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_STREQ(p.invocation.signing.pfx, "s.pfx");
  EXPECT_STREQ(p.invocation.signing.key_password_file, "f");
  // replace stays false when --replace is absent.
  EXPECT_FALSE(p.invocation.signing.replace);

  // --timestamp may repeat in separate and joined forms, unlike --url and --description, which are
  // refused when given twice. Both values are kept in the order given.
  const char* stamped[] = {"mlxkit", "sign", "--pfx", "s.pfx", "--timestamp", "http://a.test/",
                           "--timestamp=http://b.test/", "a.EXE"};
  p = ParseArguments(static_cast<int>(std::size(stamped)), stamped);
  ASSERT_TRUE(p.ok) << p.error;
  // Checked with ASSERT first, so the two index reads below stay inside the vector.
  ASSERT_EQ(p.invocation.signing.timestamps.size(), 2u);
  EXPECT_STREQ(p.invocation.signing.timestamps[0], "http://a.test/");
  EXPECT_STREQ(p.invocation.signing.timestamps[1], "http://b.test/");

  // verify takes --ca, which sign refuses, and stores it with the signing options.
  const char* verify[] = {"mlxkit", "verify", "--ca", "root.pem", "a.EXE"};
  p = ParseArguments(static_cast<int>(std::size(verify)), verify);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.invocation.command, Command::kVerify);
  EXPECT_STREQ(p.invocation.signing.ca, "root.pem");

  // The same --description as on the sign line, but compile puts it into branding and leaves the
  // signing field null.
  const char* compile[] = {"mlxkit", "compile", "--description", "Tool", "a.mxs"};
  p = ParseArguments(static_cast<int>(std::size(compile)), compile);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_STREQ(p.invocation.branding.description, "Tool");
  EXPECT_EQ(p.invocation.signing.description, nullptr);
}

// The reader keeps no state from one call to the next: a call that stopped
// inside an argument ("-hx") or before the end leaves nothing behind, and
// POSIXLY_CORRECT does not stop options at the first operand.
TEST(Arguments, EachCallStartsAfresh) {
  // Each line fails at a different point: inside the run-together "-hx", at -o with no value at
  // the end, at an unknown option with arguments still to come, and at a surplus operand after
  // "--".
  const std::vector<std::vector<const char*>> stoppers = {
      {"mlxkit", "inspect", "-hx"}, {"mlxkit", "compile", "--16", "-o"},
      {"mlxkit", "compile", "-x", "a.mxs", "-o", "o.exe"}, {"mlxkit", "seal", "--", "a", "b"}};
  for (const auto& stopper : stoppers) {
    // Index 2 differs in each line, so it names the failing case.
    SCOPED_TRACE(stopper[2]);
    EXPECT_FALSE(ParseArguments(static_cast<int>(stopper.size()), stopper.data()).ok);
    // The same good line must parse after each failure as if it came first. Any position or option
    // state left by the failed call would shift where a.mxs and -o are read.
    const char* const argv[] = {"mlxkit", "compile", "a.mxs", "-o", "out.exe"};
    const ParsedArguments p = ParseArguments(5, argv);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_STREQ(p.invocation.input, "a.mxs");
    EXPECT_STREQ(p.invocation.output, "out.exe");
    // The second failing line gave --16, so the 32-bit default here shows that its choice did not
    // carry over.
    EXPECT_EQ(p.invocation.template_choice, kTemplate32);
  }

  // With POSIXLY_CORRECT set, a reader that stops at the first operand would take --password-env
  // after a.EXE as an operand. The test expects it to be read as an option.
  ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
  const char* const argv[] = {"mlxkit", "recompile", "a.EXE", "--password-env", "PW"};
  const ParsedArguments p = ParseArguments(5, argv);
  // Unset right after the call and before any ASSERT can return, so a failed check below cannot
  // leave the variable set for later tests.
  unsetenv("POSIXLY_CORRECT");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_STREQ(p.invocation.input, "a.EXE");
  EXPECT_STREQ(p.invocation.password_name, "PW");
}

}  // namespace
}  // namespace mlx::kit
