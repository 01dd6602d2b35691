// The project file of mlxkit build read in process: a table of files, from
// the smallest to every key and per-program overrides, and of the faults
// with their line and column; the version from git describe's line.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mlxkit/command/project_file.h"

namespace mlx::kit {
namespace {

// Path rules for ReadProjectFile: kPosix splits only at '/', kWindows at '\', '/' and ':'; the
// other values are passed as they stand.
const PathSyntax kPosix{"/", 4095};
const PathSyntax kWindows{"\\/:", 32767, true, true};

// A row checks programs when `check` is set; otherwise reading must fail at line:column with
// `fault` inside the message.
struct ReadRow {
  const char* what;
  std::string text;
  // On success: what the programs must be.
  std::function<void(const std::vector<ProjectProgram>&)> check;
  // On a fault: its line, column and a piece of its text.
  size_t line = 0;
  // 1-based like `line`; 0 and 0 mark a fault with no place in the text.
  size_t column = 0;
  // A substring of the fault's text, not the whole message.
  const char* fault = nullptr;
};

TEST(ProjectFile, ReadsProgramsAndRefusesFaults) {
  // Faults point at the line and column of the offending key or value. A fault about a whole table
  // points at its header: the second [[program]] at 4:1, or 1:1 for two password sources. For
  // "[default]" the column is 2, the name inside the bracket.
  const ReadRow rows[] = {
      {"minimal: one script, everything else compile's default",
       "[[program]]\nscript = \"hello.mxs\"\n",
       [](const std::vector<ProjectProgram>& p) {
         ASSERT_EQ(p.size(), 1u);
         // Relative paths are joined to the folder passed to ReadProjectFile, "proj/".
         EXPECT_EQ(p[0].script, "proj/hello.mxs");
         // No output key leaves the output empty, and the Invocation gets null so compile chooses
         // the name.
         EXPECT_EQ(p[0].output, "");
         EXPECT_EQ(p[0].template_choice, kTemplate32);
         EXPECT_EQ(p[0].password_source, PasswordSource::kNone);
         // Without branding keys, the Invocation asks for no branding at all.
         EXPECT_FALSE(p[0].Invocation().branding.Any());
         EXPECT_EQ(p[0].Invocation().output, nullptr);
       }},
      {"every key",
       "[[program]]\nscript = \"a.mxs\"\noutput = \"dist/a.exe\"\ntemplate = \"32\"\n"
       "password-file = \"pw.txt\"\nicon = \"art/a.ico\"\nfile-version = \"1.2.3.4\"\n"
       "product-version = \"1.2\"\nproduct-name = \"P\"\ncompany = \"C\"\n"
       "description = \"D\"\ncopyright = \"(c)\"\noriginal-filename = \"o.exe\"\n"
       "language = \"0x0409\"\nmanifest = \"/abs/m.xml\"\n",
       [](const std::vector<ProjectProgram>& p) {
         ASSERT_EQ(p.size(), 1u);
         // The Invocation carries the program's values as C strings, compared with EXPECT_STREQ.
         const Invocation inv = p[0].Invocation();
         // Path keys are joined to "proj/"; version, name and language values are passed exactly
         // as written.
         EXPECT_STREQ(inv.input, "proj/a.mxs");
         EXPECT_STREQ(inv.output, "proj/dist/a.exe");
         EXPECT_EQ(inv.password_source, PasswordSource::kFile);
         EXPECT_STREQ(inv.password_name, "proj/pw.txt");
         EXPECT_STREQ(inv.branding.icon, "proj/art/a.ico");
         EXPECT_STREQ(inv.branding.file_version, "1.2.3.4");
         EXPECT_STREQ(inv.branding.product_version, "1.2");
         EXPECT_STREQ(inv.branding.product_name, "P");
         EXPECT_STREQ(inv.branding.company, "C");
         EXPECT_STREQ(inv.branding.description, "D");
         EXPECT_STREQ(inv.branding.copyright, "(c)");
         EXPECT_STREQ(inv.branding.original_filename, "o.exe");
         EXPECT_STREQ(inv.branding.language, "0x0409");
         EXPECT_STREQ(inv.branding.manifest, "/abs/m.xml");  // absolute: as written
       }},
      {"a program's own values over the defaults",
       "[defaults]\ncompany = \"Shared\"\npassword-env = \"PW\"\nrequire-admin = true\n"
       "template = 32\n\n"
       "[[program]]\nscript = \"a.mxs\"\n\n"
       "[[program]]\nscript = \"b.mxs\"\ncompany = \"Own\"\npassword-file = \"b.pw\"\n"
       "manifest = \"b.xml\"\n\n"
       "[[program]]\nscript = \"c.mxs\"\ntemplate = \"16\"\nrequire-admin = false\n",
       [](const std::vector<ProjectProgram>& p) {
         // [defaults] fills every program unless a program gives its own value; this file's
         // template = 32 in the defaults is an unquoted number and is accepted.
         ASSERT_EQ(p.size(), 3u);
         EXPECT_EQ(p[0].company, "Shared");
         EXPECT_EQ(p[0].password_source, PasswordSource::kEnvironment);
         EXPECT_EQ(p[0].password_name, "PW");  // a variable's name, no folder joined
         EXPECT_TRUE(p[0].require_admin);
         EXPECT_EQ(p[0].line, 7u);
         EXPECT_EQ(p[1].company, "Own");
         // b's password-file replaces the defaults' password-env instead of joining it, so it
         // keeps one source.
         EXPECT_EQ(p[1].password_source, PasswordSource::kFile);
         EXPECT_EQ(p[1].password_name, "proj/b.pw");
         EXPECT_EQ(p[1].manifest, "proj/b.xml");
         EXPECT_FALSE(p[1].require_admin);  // the program's manifest replaces it
         // c picks its own template and require-admin but still inherits company.
         EXPECT_EQ(p[2].template_choice, kTemplate16);
         EXPECT_FALSE(p[2].require_admin);
         EXPECT_EQ(p[2].company, "Shared");
       }},
      {"a program without a script", "[[program]]\nscript = \"a.mxs\"\n\n[[program]]\noutput = \"b.exe\"\n",
       nullptr, 4, 1, "this program has no script"},
      {"two programs with one output",
       "[[program]]\nscript = \"a.mxs\"\n[[program]]\nscript = \"b.mxs\"\noutput = \"a.EXE\"\n",
       nullptr, 3, 1, "a second program writes proj/a.EXE"},
      {"an unknown key in a program", "[[program]]\nscript = \"a.mxs\"\n  iconn = \"a.ico\"\n",
       nullptr, 3, 3, "unknown key 'iconn'"},
      {"an unknown table", "[[program]]\nscript = \"a.mxs\"\n[default]\nicon = \"a.ico\"\n", nullptr,
       3, 2, "unknown key 'default'"},
      {"a syntax error: a string left open", "[[program]]\nscript = \"a.mxs\ncompany = \"C\"\n",
       nullptr, 2, 16, "unescaped control characters"},
      {"a value of the wrong kind", "[[program]]\nscript = \"a.mxs\"\nrequire-admin = \"yes\"\n",
       nullptr, 3, 17, "require-admin takes true or false"},
      {"a template that is not 16 or 32", "[[program]]\nscript = \"a.mxs\"\ntemplate = 64\n", nullptr,
       3, 12, "template is \"16\" or \"32\""},
      {"two password sources in one table",
       "[[program]]\nscript = \"a.mxs\"\npassword-file = \"p\"\npassword-env = \"P\"\n", nullptr, 1, 1,
       "give one password source"},
      {"a script in the defaults", "[defaults]\nscript = \"a.mxs\"\n[[program]]\nscript = \"b.mxs\"\n",
       nullptr, 1, 1, "script and output belong to each [[program]]"},
      {"an empty value", "[[program]]\nscript = \"a.mxs\"\ncompany = \"\"\n", nullptr, 3, 11,
       "company is empty"},
      {"no programs at all", "[defaults]\ncompany = \"C\"\n", nullptr, 0, 0, "no programs"},
  };
  // Each row reads its text on its own, with fresh programs and fault.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<ProjectProgram> programs;
    ProjectFault fault;
    // The file name and folder are fixed, so expected paths all start with "proj/".
    const bool ok = ReadProjectFile(row.text, "proj/mlxkit.toml", "proj/", kPosix, programs, fault);
    if (row.check) {
      // On an unexpected failure, prints where and why so the row can be fixed.
      ASSERT_TRUE(ok) << fault.line << ":" << fault.column << ": " << fault.text;
      row.check(programs);
      continue;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(fault.line, row.line);
    EXPECT_EQ(fault.column, row.column);
    // Matching a substring lets messages add context, such as the path in the duplicate-output
    // fault.
    EXPECT_NE(fault.text.find(row.fault), std::string::npos) << "got: " << fault.text;
  }
}

TEST(ProjectFile, JoinsPathsAsTheSystemSpellsThem) {
  // With kWindows rules: a relative "src\a.mxs" is joined to "p\"; a drive path, a \\server path
  // and the drive-relative "D:a.exe" stay as written.
  const std::string text =
      "[[program]]\nscript = \"src\\\\a.mxs\"\nicon = \"C:\\\\art\\\\a.ico\"\n"
      "manifest = \"\\\\\\\\server\\\\m.xml\"\noutput = \"D:a.exe\"\n";
  std::vector<ProjectProgram> programs;
  ProjectFault fault;
  // FolderOf splits at the last '\', '/' or ':', giving "p\" here.
  ASSERT_TRUE(ReadProjectFile(text, "p\\mlxkit.toml", FolderOf("p\\mlxkit.toml", "\\/:"), kWindows,
                              programs, fault))
      << fault.text;
  EXPECT_EQ(programs[0].script, "p\\src\\a.mxs");
  EXPECT_EQ(programs[0].icon, "C:\\art\\a.ico");
  EXPECT_EQ(programs[0].manifest, "\\\\server\\m.xml");
  EXPECT_EQ(programs[0].output, "D:a.exe");
  // With no separator the folder is empty, so relative paths stay unchanged.
  EXPECT_EQ(FolderOf("mlxkit.toml", "/"), "");
  // The folder keeps its trailing separator, so joining is plain concatenation.
  EXPECT_EQ(FolderOf("/a/b/x.toml", "/"), "/a/b/");
}

// The signing keys give the program compile --sign's options: paths joined to
// the project's folder, one time-stamp address or a list of them, a
// program's own list over the defaults'.
TEST(ProjectFile, SigningKeysBecomeCompileSignOptions) {
  std::vector<ProjectProgram> programs;
  ProjectFault fault;
  // The defaults give signing, a key file, the name of a password variable and one time-stamp
  // address. a adds url and sign-description; b replaces the time stamp with a list of two.
  ASSERT_TRUE(ReadProjectFile("[defaults]\nsign = true\npfx = \"keys/signer.pfx\"\n"
                              "key-password-env = \"PFX_PW\"\ntimestamp = \"http://a/\"\n"
                              "[[program]]\nscript = \"a.mxs\"\nurl = \"https://x/\"\n"
                              "sign-description = \"Tool\"\n"
                              "[[program]]\nscript = \"b.mxs\"\n"
                              "timestamp = [\"http://b/\", \"http://c/\"]\n",
                              "mlxkit.toml", "p/", kPosix, programs, fault))
      << fault.text;
  ASSERT_EQ(programs.size(), 2u);
  const Invocation a = programs[0].Invocation();
  EXPECT_TRUE(a.signing.sign);
  // Only pfx is a path and gets "p/"; key-password-env is a variable's name and is kept as
  // written.
  EXPECT_STREQ(a.signing.pfx, "p/keys/signer.pfx");
  EXPECT_STREQ(a.signing.key_password_env, "PFX_PW");
  EXPECT_STREQ(a.signing.url, "https://x/");
  EXPECT_STREQ(a.signing.description, "Tool");
  // sign-description fills signing.description, never the version string set by description.
  EXPECT_EQ(a.branding.description, nullptr) << "the version string is another key";
  ASSERT_EQ(a.signing.timestamps.size(), 1u);
  EXPECT_STREQ(a.signing.timestamps[0], "http://a/");
  const Invocation b = programs[1].Invocation();
  ASSERT_EQ(b.signing.timestamps.size(), 2u);
  EXPECT_STREQ(b.signing.timestamps[1], "http://c/");
  // An empty string from CheckSigning means the signing options raise no complaint.
  EXPECT_EQ(CheckSigning(b), "");
  // A timestamp list must hold strings; a number inside it fails the read.
  EXPECT_FALSE(ReadProjectFile("[[program]]\nscript = \"a.mxs\"\ntimestamp = [1]\n",
                               "mlxkit.toml", "", kPosix, programs, fault));
}

// Every option of compile that --help names is a key of the project file:
// the help text is the list, the project file one of its views.
TEST(ProjectFile, TakesEveryCompileOptionOfTheHelpAsAKey) {
  // Collects every "--name" in the help text, letters, digits and dashes, and feeds each one as a
  // key with a value.
  const std::string help = HelpText();
  // Options of other commands alone (inspect, recompile, sign, verify).
  const std::set<std::string> not_keys = {"16",    "32",    "help",    "version",
                                          "json",  "force", "replace", "ca"};
  std::set<std::string> names;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-'))
      ++end;
    const std::string name = help.substr(at + 2, end - at - 2);
    // Skips an empty name from a lone "--" and the options of the other commands.
    if (!name.empty() && not_keys.count(name) == 0) names.insert(name);
  }
  // Guards the scan itself: if the help text's format changed so that few names were found, the
  // loop below would prove nothing.
  EXPECT_GE(names.size(), 13u) << "the help text's options were not found";
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // require-admin and sign take true; every other key must accept a quoted string, even "v".
    const std::string value = name == "require-admin" || name == "sign" ? "true" : "\"v\"";
    std::vector<ProjectProgram> programs;
    ProjectFault fault;
    EXPECT_TRUE(ReadProjectFile("[[program]]\nscript = \"a.mxs\"\n" + name + " = " + value + "\n",
                                "mlxkit.toml", "", kPosix, programs, fault))
        << fault.text;
  }
}

// A git describe line and either the version it must give or a piece of the refusal.
struct DescribeRow {
  const char* describe;
  const char* version;  // null: refused
  // A substring of the error, checked only for refused lines.
  const char* error = "";
};

TEST(ProjectFile, VersionFromDescribe) {
  // The tag's three numbers, after an optional v or V, become the first three parts and the commit
  // count the fourth. Each part must fit 0 to 65535: a third number of 65536 counts as no version
  // of three numbers, and a count of 65536 fails with "at most 65535". A trailing newline is
  // accepted.
  const DescribeRow rows[] = {
      {"v1.2.3-0-g1a2b3c4\n", "1.2.3.0"},
      {"2.0.10-14-gdeadbee", "2.0.10.14"},
      {"V0.0.1-65535-gabc", "0.0.1.65535"},
      {"v1.2.3-rc1-4-gabc", nullptr, "not a version of three numbers"},
      {"v1.2-3-g1a2b3c4", nullptr, "not a version of three numbers"},
      {"release-1-g1a2b3c4", nullptr, "not a version of three numbers"},
      {"v1.2.65536-1-gabc", nullptr, "not a version of three numbers"},
      {"v1.2.3-65536-gabc", nullptr, "at most 65535"},
      {"v1.2.3", nullptr, "not TAG-COUNT-gHASH"},
      {"", nullptr, "not TAG-COUNT-gHASH"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.describe);
    std::string version;
    std::string error;
    const bool ok = VersionFromDescribe(row.describe, version, error);
    if (row.version != nullptr) {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(version, row.version);
    } else {
      ASSERT_FALSE(ok) << "got " << version;
      EXPECT_NE(error.find(row.error), std::string::npos) << "got: " << error;
    }
  }
}

TEST(ProjectFile, GitVersionsTakeTheTagsVersion) {
  // Two programs with empty fields; only fields that hold "git" are marked for the tag's version.
  std::vector<ProjectProgram> programs(2);
  programs[0].file_version = "git";
  programs[0].product_version = "9.9";
  programs[1].product_version = "git";
  EXPECT_TRUE(ProjectUsesGit(programs));
  // Replaces exactly the "git" fields, leaving 9.9 untouched.
  ApplyGitVersion(programs, "1.2.3.4");
  EXPECT_EQ(programs[0].file_version, "1.2.3.4");
  EXPECT_EQ(programs[0].product_version, "9.9");
  EXPECT_EQ(programs[1].product_version, "1.2.3.4");
  // Once applied, no "git" field remains, so a second run would not need git.
  EXPECT_FALSE(ProjectUsesGit(programs));
}

}  // namespace
}  // namespace mlx::kit
