// Reads mlxkit.toml with toml++ (Debian's header-only library), without
// exceptions: a fault comes back with its line and column.
#include "mlxkit/command/project_file.h"

// Turns the text of an mlxkit.toml into one ProjectProgram per [[program]] table. Each program
// starts as a copy of the [defaults] table, and its own keys then overwrite that copy one by one.
// The kKeys table gives every accepted key a kind and, for most kinds, a member pointer into
// ProjectProgram, so ReadValue fills fields without a case per key. Every fault goes through
// Reader::Fail into the caller's ProjectFault, and reading stops at the first one. Versions
// written as "git" stay as they are until VersionFromDescribe and ApplyGitVersion replace them.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml.h>

#include <charconv>
#include <set>

namespace mlx::kit {
namespace {

// A key's kind of value and where it goes.
enum class KeyKind {
  // kPath and kText keys reach their member through `field`, and kFlag keys through `flag`; every
  // other kind has its own case in ReadValue and leaves both pointers null.
  kPath, kText, kFlag, kTemplate, kPasswordFile, kPasswordEnv, kScript, kOutput, kTimestamps
};

struct ProjectKey {
  std::string_view name;
  KeyKind kind;
  // Non-null only for kPath and kText entries, so ReadValue writes through it only in those
  // branches.
  std::optional<std::string> ProjectProgram::*field = nullptr;
  bool ProjectProgram::*flag = nullptr;  // kFlag
};

// Looked up by exact, case-sensitive name; a key not listed here makes ReadTable fail with
// "unknown key".
constexpr ProjectKey kKeys[] = {
    {"script", KeyKind::kScript},
    {"output", KeyKind::kOutput},
    {"template", KeyKind::kTemplate},
    {"password-file", KeyKind::kPasswordFile},
    {"password-env", KeyKind::kPasswordEnv},
    {"icon", KeyKind::kPath, &ProjectProgram::icon},
    {"file-version", KeyKind::kText, &ProjectProgram::file_version},
    {"product-version", KeyKind::kText, &ProjectProgram::product_version},
    {"product-name", KeyKind::kText, &ProjectProgram::product_name},
    {"company", KeyKind::kText, &ProjectProgram::company},
    {"description", KeyKind::kText, &ProjectProgram::description},
    {"copyright", KeyKind::kText, &ProjectProgram::copyright},
    {"original-filename", KeyKind::kText, &ProjectProgram::original_filename},
    {"language", KeyKind::kText, &ProjectProgram::language},
    {"manifest", KeyKind::kPath, &ProjectProgram::manifest},
    {"require-admin", KeyKind::kFlag, nullptr, &ProjectProgram::require_admin},
    {"sign", KeyKind::kFlag, nullptr, &ProjectProgram::sign},
    {"cert", KeyKind::kPath, &ProjectProgram::certificate},
    {"key", KeyKind::kPath, &ProjectProgram::key},
    {"pfx", KeyKind::kPath, &ProjectProgram::pfx},
    {"pkcs11", KeyKind::kText, &ProjectProgram::pkcs11},
    {"thumbprint", KeyKind::kText, &ProjectProgram::thumbprint},
    {"key-password-env", KeyKind::kText, &ProjectProgram::key_password_env},
    {"key-password-file", KeyKind::kPath, &ProjectProgram::key_password_file},
    {"sign-description", KeyKind::kText, &ProjectProgram::sign_description},
    {"url", KeyKind::kText, &ProjectProgram::url},
    {"timestamp", KeyKind::kTimestamps},
};

// Linear search; null for a name not in kKeys.
const ProjectKey* FindKey(std::string_view name) {
  for (const auto& k : kKeys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// With separators "/" only, "/x" is absolute and "C:x" is not; when ':' is one of the separators,
// "C:x" and "C:\x" are absolute too.
bool IsAbsolute(std::string_view path, const PathSyntax& syntax) {
  if (path.empty()) return false;
  if (syntax.separators.find(path[0]) != std::string_view::npos) return true;
  // A drive ("C:\x", "C:x") on systems where ':' ends a drive's name.
  return path.size() >= 2 && path[1] == ':' && syntax.separators.find(':') != std::string_view::npos;
}

class Reader {
 public:
  Reader(std::string_view folder, const PathSyntax& syntax, ProjectFault& fault)
      : folder_(folder), syntax_(syntax), fault_(fault) {}

  // Fills `program` from one table (the defaults or a program's own).
  bool ReadTable(const toml::table& table, ProjectProgram& program, bool& has_script) {
    // Stops at the first unknown key or bad value; on false the caller discards `program`, so
    // fields already written do not matter.
    for (auto&& [key, node] : table) {
      const ProjectKey* k = FindKey(key.str());
      if (k == nullptr) {
        return Fail(key.source(), "unknown key '" + std::string(key.str()) +
                                      "' (the keys are compile's long option names, with "
                                      "script, output and template)");
      }
      if (!ReadValue(*k, node, program)) return false;
      // Presence of the key is tracked, not the value; the caller uses it to refuse a script in
      // [defaults] and a [[program]] without one.
      if (k->kind == KeyKind::kScript) has_script = true;
    }
    return true;
  }

  // Always returns false so callers can write `return Fail(...)`; line and column are the start of
  // the key, node or table given.
  bool Fail(const toml::source_region& where, std::string text) {
    fault_.line = where.begin.line;
    fault_.column = where.begin.column;
    fault_.text = std::move(text);
    return false;
  }

 private:
  // Joined as text, with no separator added and nothing normalised: folder "dir/" and
  // "art/app.ico" give "dir/art/app.ico", and an empty folder leaves the value as written.
  std::string Path(std::string_view value) const {
    if (IsAbsolute(value, syntax_)) return std::string(value);
    return std::string(folder_) + std::string(value);
  }

  // Used by every key that takes text, including each item of a timestamp list; a zero character
  // would cut the value short at the c_str() pointers that Invocation() hands on.
  bool Text(const ProjectKey& k, const toml::node& node, std::string& out) {
    const auto* text = node.as_string();
    if (text == nullptr) return Fail(node.source(), std::string(k.name) + " takes a string");
    if (text->get().empty()) return Fail(node.source(), std::string(k.name) + " is empty");
    if (text->get().find('\0') != std::string::npos)
      return Fail(node.source(), std::string(k.name) + " holds a zero character");
    out = text->get();
    return true;
  }

  bool ReadValue(const ProjectKey& k, const toml::node& node, ProjectProgram& program) {
    std::string text;
    switch (k.kind) {
      case KeyKind::kFlag: {
        const auto* flag = node.as_boolean();
        if (flag == nullptr) return Fail(node.source(), std::string(k.name) + " takes true or false");
        program.*k.flag = flag->get();
        // Runs after any flag, not only require-admin: once require_admin is true, a manifest
        // inherited from [defaults] is dropped, so a program's require-admin = true overrides the
        // defaults' manifest.
        if (program.require_admin) program.manifest.reset();
        return true;
      }
      case KeyKind::kTimestamps: {
        // One address, or a list of them tried in order; a program's own
        // list replaces the defaults'.
        program.timestamps.clear();
        // Each item passes through Text; an empty list leaves no timestamps, which also clears
        // those of the defaults.
        if (const auto* list = node.as_array()) {
          for (const toml::node& item : *list) {
            if (!Text(k, item, text)) return false;
            program.timestamps.push_back(text);
          }
          return true;
        }
        if (!Text(k, node, text)) return false;
        program.timestamps.push_back(text);
        return true;
      }
      case KeyKind::kTemplate: {
        // "16" or "32", or the number.
        if (const auto* number = node.as_integer()) {
          // The integer 32 becomes "32"; any other integer fails the test below, and a value that
          // is neither integer nor string leaves `text` empty and fails as well.
          text = std::to_string(number->get());
        } else if (const auto* string = node.as_string()) {
          text = string->get();
        }
        if (text != "16" && text != "32")
          return Fail(node.source(), "template is \"16\" or \"32\"");
        program.template_choice = text == "16" ? kTemplate16 : kTemplate32;
        return true;
      }
      default:
        break;
    }
    // From here on, every remaining kind takes a non-empty string without zero characters.
    if (!Text(k, node, text)) return false;
    switch (k.kind) {
      case KeyKind::kScript:
        program.script = Path(text);
        break;
      case KeyKind::kOutput:
        program.output = Path(text);
        break;
      case KeyKind::kPasswordFile:
        // One password source: a program's own replaces the defaults'.
        program.password_source = PasswordSource::kFile;
        // A password file is a path joined to the folder, while an environment variable's name is
        // kept as written.
        program.password_name = Path(text);
        break;
      case KeyKind::kPasswordEnv:
        program.password_source = PasswordSource::kEnvironment;
        program.password_name = text;
        break;
      case KeyKind::kPath:
        program.*k.field = Path(text);
        // The counterpart of the flag case: a program's own manifest clears a require-admin
        // inherited from [defaults].
        if (k.field == &ProjectProgram::manifest) program.require_admin = false;
        break;
      default:
        // Only kText keys reach this branch, and each of them has a non-null `field` in kKeys.
        program.*k.field = text;
    }
    return true;
  }

  // Views and references only: the Reader must not outlive the folder, syntax and fault passed in,
  // which ReadProjectFile keeps for the whole read.
  std::string_view folder_;
  const PathSyntax& syntax_;
  ProjectFault& fault_;
};

// Both password keys in one table are one too many.
bool OnePasswordSource(Reader& reader, const toml::table& table) {
  // Checked on the table before ReadTable, because ReadValue alone would let the later of the two
  // keys win. The defaults and a program may still each name a different one, and the program's
  // key then replaces the defaults'.
  if (table.contains("password-file") && table.contains("password-env"))
    return reader.Fail(table.source(), "give one password source: password-file or password-env");
  if (table.contains("manifest") && table.contains("require-admin"))
    return reader.Fail(table.source(), "give one of manifest and require-admin");
  return true;
}

}  // namespace

// The result holds c_str() pointers into this object's strings and its timestamps, so it is valid
// only while this ProjectProgram exists and its strings are unchanged.
kit::Invocation ProjectProgram::Invocation() const {
  kit::Invocation inv;
  inv.command = Command::kCompile;
  inv.template_choice = template_choice;
  inv.password_source = password_source;
  // A null name means no password, and a null output lets compile name the file after the script.
  inv.password_name = password_source != PasswordSource::kNone ? password_name.c_str() : nullptr;
  inv.output = output.empty() ? nullptr : output.c_str();
  inv.input = script.c_str();
  // An unset optional becomes null, so compile sees the option as not given; a set value is never
  // empty, because Text refuses empty strings.
  const auto c_str = [](const std::optional<std::string>& v) {
    return v.has_value() ? v->c_str() : nullptr;
  };
  inv.branding.icon = c_str(icon);
  inv.branding.file_version = c_str(file_version);
  inv.branding.product_version = c_str(product_version);
  inv.branding.product_name = c_str(product_name);
  inv.branding.company = c_str(company);
  inv.branding.description = c_str(description);
  inv.branding.copyright = c_str(copyright);
  inv.branding.original_filename = c_str(original_filename);
  inv.branding.language = c_str(language);
  inv.branding.manifest = c_str(manifest);
  inv.branding.require_admin = require_admin;
  inv.signing.sign = sign;
  inv.signing.certificate = c_str(certificate);
  inv.signing.key = c_str(key);
  inv.signing.pfx = c_str(pfx);
  inv.signing.pkcs11 = c_str(pkcs11);
  inv.signing.thumbprint = c_str(thumbprint);
  inv.signing.key_password_env = c_str(key_password_env);
  inv.signing.key_password_file = c_str(key_password_file);
  inv.signing.description = c_str(sign_description);
  inv.signing.url = c_str(url);
  for (const auto& t : timestamps) inv.signing.timestamps.push_back(t.c_str());
  return inv;
}

bool ReadProjectFile(std::string_view text, std::string_view name, std::string_view folder,
                     const PathSyntax& syntax, std::vector<ProjectProgram>& programs,
                     ProjectFault& fault) {
  // Programs are pushed one by one, so on false the vector may hold those read before the fault.
  programs.clear();
  Reader reader(folder, syntax, fault);
  // `name` only labels source regions in errors; with exceptions off, the result holds either the
  // root table or the error.
  toml::parse_result parsed = toml::parse(text, name);
  if (!parsed) {
    const auto& error = parsed.error();
    return reader.Fail(error.source(), std::string(error.description()));
  }
  const toml::table& root = parsed.table();
  for (auto&& [key, node] : root) {
    // Only these two top-level keys are allowed, and they are checked before either is read.
    if (key.str() != "defaults" && key.str() != "program") {
      return reader.Fail(key.source(), "unknown key '" + std::string(key.str()) +
                                           "' (the project file has a [defaults] table and "
                                           "[[program]] tables)");
    }
  }
  ProjectProgram defaults;
  bool defaults_script = false;
  if (const toml::node* node = root.get("defaults")) {
    const toml::table* table = node->as_table();
    if (table == nullptr) return reader.Fail(node->source(), "defaults is a table: [defaults]");
    if (!OnePasswordSource(reader, *table) || !reader.ReadTable(*table, defaults, defaults_script))
      return false;
    // Output is checked by value because ReadTable reports only whether a script was given;
    // otherwise a script or output in [defaults] would be copied into every program.
    if (defaults_script || !defaults.output.empty())
      return reader.Fail(table->source(), "script and output belong to each [[program]], not to [defaults]");
  }
  const toml::node* list = root.get("program");
  const toml::array* array = list != nullptr ? list->as_array() : nullptr;
  // Refuses a plain value or an array that is not all tables; after this every element is a table,
  // which the dereference of as_table() below relies on.
  if (list != nullptr && (array == nullptr || !array->is_array_of_tables()))
    return reader.Fail(list->source(), "program is a list of tables: [[program]]");
  if (array == nullptr || array->empty()) {
    fault = {0, 0, "no programs: add a [[program]] table with a script"};
    return false;
  }
  std::set<std::string> outputs;
  for (const toml::node& node : *array) {
    const toml::table& table = *node.as_table();
    // Keys missing from the program's own table keep the defaults' values.
    ProjectProgram program = defaults;
    program.line = table.source().begin.line;
    bool has_script = false;
    if (!OnePasswordSource(reader, table) || !reader.ReadTable(table, program, has_script))
      return false;
    if (!has_script) return reader.Fail(table.source(), "this program has no script");
    // The output is named as compile would name it, so a program without an output clashes with
    // another whose output equals that derived name.
    const std::string output = NameOutputPath(program.script.c_str(),
                                              program.output.empty() ? nullptr : program.output.c_str(),
                                              Direction::kCompile, syntax.separators);
    // Compared as written: two spellings of one file are found when it is written.
    if (!outputs.insert(output).second)
      return reader.Fail(table.source(), "a second program writes " + output);
    programs.push_back(std::move(program));
  }
  return true;
}

// Any of the separators ends the folder: "a\\b/c.toml" with separators "/\\" gives "a\\b/".
std::string FolderOf(std::string_view path, std::string_view separators) {
  const size_t last = path.find_last_of(separators);
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

bool ProjectUsesGit(const std::vector<ProjectProgram>& programs) {
  for (const auto& p : programs) {
    if (p.file_version == kVersionFromGit || p.product_version == kVersionFromGit) return true;
  }
  return false;
}

bool VersionFromDescribe(std::string_view describe, std::string& version, std::string& error) {
  // Trailing newlines from git's output are dropped before the dashes are searched.
  while (!describe.empty() && (describe.back() == '\n' || describe.back() == '\r'))
    describe.remove_suffix(1);
  // TAG-COUNT-gHASH, the tag itself possibly holding dashes.
  const size_t hash = describe.rfind('-');
  // The last dash begins the hash and the one before it the count, so dashes inside the tag stay
  // in it: for "v1.2.3-0-g1a2b3c4", hash is 8, count is 6, the tag is "v1.2.3" and the commits are
  // "0".
  const size_t count = hash == std::string_view::npos ? hash : describe.rfind('-', hash - 1);
  // A count of 0 means an empty tag, as in "-3-gabc".
  if (count == std::string_view::npos || count == 0) {
    error = "git describe gave '" + std::string(describe) + "', not TAG-COUNT-gHASH";
    return false;
  }
  std::string_view tag = describe.substr(0, count);
  const std::string_view commits = describe.substr(count + 1, hash - count - 1);
  const std::string shown(tag);
  if (tag.starts_with('v') || tag.starts_with('V')) tag.remove_prefix(1);
  const auto refuse = [&] {
    error = "the latest tag, " + shown + ", is not a version of three numbers such as v1.2.3";
    return false;
  };
  unsigned parts[4] = {};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? tag.find('.') : tag.size();
    if (dot == std::string_view::npos || dot == 0) return refuse();
    const std::string_view digits = tag.substr(0, dot);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    // The end test refuses trailing non-digits, and the error code covers a sign, an empty part
    // and values beyond unsigned's range.
    if (ec != std::errc() || end != digits.data() + digits.size() || parts[i] > 65535)
      return refuse();
    tag.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  const auto [end, ec] =
      std::from_chars(commits.data(), commits.data() + commits.size(), parts[3]);
  // An empty count, non-digits or one beyond unsigned's range gives the format message; the hash
  // after the last dash is not checked.
  if (commits.empty() || ec != std::errc() || end != commits.data() + commits.size()) {
    error = "git describe gave '" + std::string(describe) + "', not TAG-COUNT-gHASH";
    return false;
  }
  if (parts[3] > 65535) {
    error = std::to_string(parts[3]) + " commits since the tag " + shown +
            "; the fourth number of a version holds at most 65535";
    return false;
  }
  version = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
            std::to_string(parts[2]) + "." + std::to_string(parts[3]);
  return true;
}

// Only values equal to "git" are replaced; this must run before Invocation(), whose pointers would
// otherwise point at the old strings.
void ApplyGitVersion(std::vector<ProjectProgram>& programs, const std::string& version) {
  for (auto& p : programs) {
    if (p.file_version == kVersionFromGit) p.file_version = version;
    if (p.product_version == kVersionFromGit) p.product_version = version;
  }
}

}  // namespace mlx::kit
