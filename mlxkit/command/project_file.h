// The project file of `mlxkit build` (mlxkit.toml): a [defaults] table, then
// one [[program]] table per program, with compile's long option names as keys
// plus script, output and template:
//   [defaults]
//   icon = "art/app.ico"
//   file-version = "git"            # from `git describe --tags`: v1.2.3 -> 1.2.3.N
//   company = "Example Ltd"
//   [[program]]
//   script = "src/tool.mxs"         # output "src/tool.EXE", as compile names it
//   [[program]]
//   script = "src/admin.mxs"
//   output = "dist/admin.exe"
//   require-admin = true            # a program's own values over the defaults
// Paths are relative to the project file's folder, whatever the current one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mlxkit/command/arguments.h"
#include "mlxkit/command/naming.h"

namespace mlx::kit {

// The value of a version key that asks for the version of the repository's
// latest tag.
inline constexpr std::string_view kVersionFromGit = "git";

// One program of the project, its paths joined to the project's folder, its
// strings owned here; Invocation() points into them.
struct ProjectProgram {
  size_t line = 0;  // of its [[program]] table, for messages
  std::string script;
  std::string output;  // empty: named after the script, as compile names it
  TemplateChoice template_choice = kTemplate32;
  PasswordSource password_source = PasswordSource::kNone;
  std::string password_name;
  std::optional<std::string> icon, file_version, product_version, product_name, company,
      description, copyright, original_filename, language, manifest;
  bool require_admin = false;
  // Signing, as compile --sign takes it.
  bool sign = false;
  std::optional<std::string> certificate, key, pfx, pkcs11, thumbprint, key_password_env,
      key_password_file, sign_description, url;
  std::vector<std::string> timestamps;

  // The compile command line this program stands for.
  kit::Invocation Invocation() const;
};

struct ProjectFault {
  size_t line = 0;  // 0: the file as a whole
  size_t column = 0;
  std::string text;
};

// Reads the project file's text. `name` is the file as given (for messages);
// `folder` is its folder as a prefix that paths are joined to ("" or "dir/").
// False with the first fault found: a syntax error, an unknown key, a value of
// the wrong kind, a program without a script, two programs with one output.
// Versions given as "git" are left as they are (ProjectUsesGit).
bool ReadProjectFile(std::string_view text, std::string_view name, std::string_view folder,
                     const PathSyntax& syntax, std::vector<ProjectProgram>& programs,
                     ProjectFault& fault);

// The folder part of the project file's path, as a prefix: "a/b/mlxkit.toml" -> "a/b/",
// "mlxkit.toml" -> "".
std::string FolderOf(std::string_view path, std::string_view separators);

// Whether any program takes a version from git.
bool ProjectUsesGit(const std::vector<ProjectProgram>& programs);

// The version that `git describe --tags --long` gives, as four numbers: the
// tag's three (a leading "v" allowed) and the commits since it.
//   "v1.2.3-0-g1a2b3c4" -> "1.2.3.0"    "2.0.10-14-gdeadbee\n" -> "2.0.10.14"
//   "release-1-g1a2b3c4" -> refused     "v1.2-3-g1a2b3c4" -> refused
// False with the reason when the tag is not of that form or a number is over 65535.
bool VersionFromDescribe(std::string_view describe, std::string& version, std::string& error);

// Puts `version` in place of every "git" version.
void ApplyGitVersion(std::vector<ProjectProgram>& programs, const std::string& version);

}  // namespace mlx::kit
