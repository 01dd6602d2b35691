// The compiler's command line over arbitrary tails and a fake set of existing
// files: the grammar against a plain model of it (options, quoted and
// unquoted file name with a probe at every blank, password), the stores'
// limits (file name at most 511 bytes, password at most 63, 64 and more
// refused), then RunCommandLine: one message, and no file but the output
// ever changed; refusals touch nothing.
//
// Input: the argument tail, then the names of the existing files, all
// separated by zero bytes. The same line is also cut as a process command line.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compiler/command_line_front_end.h"
#include "memory_host.h"
#include "operation_fixtures.h"
#include "packaging/paths.h"
#include "tests/fuzz/argument_tail_model.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using mlx::CommandAction;

struct Model {
  CommandAction action = CommandAction::kRun;
  bool recompile = false;
  bool silent = false;
  bool template_given = false;
  uint32_t template_choice = mlx::kTemplate32;
  std::string file_name;  // as stored: whole characters, at most 511 bytes
  std::string password;
  std::vector<std::string> probes;
};

// Bytes of the character at `i` in code page 932: a lead byte takes the next
// byte along unless the text ends there.
size_t CharSize(const std::string& text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  return lead && i + 1 < text.size() ? 2 : 1;
}

// The file name as collected; the store keeps whole characters up to the
// first one that does not fit.
struct Name {
  std::string text;
  std::string stored;
  bool too_long = false;

  void Add(const std::string& character) {
    text += character;
    if (!too_long && stored.size() + character.size() <= mlx::kPathStore - 1) {
      stored += character;
    } else {
      too_long = true;
    }
  }
};

Model ModelParse(const std::string& t, const std::set<std::string>& existing) {
  Model m;
  auto blank = [&](size_t i) { return i < t.size() && (t[i] == ' ' || t[i] == '\t'); };
  auto at = [&](size_t i) { return i < t.size() ? t[i] : '\0'; };
  size_t i = 0;

  // Options.
  for (;;) {
    while (blank(i)) ++i;
    if (at(i) != '/') break;
    const char a = at(i + 1);
    const char b = at(i + 2);
    if ((a == '1' && b == '6') || (a == '3' && b == '2')) {
      m.template_given = true;
      m.template_choice = a == '1' ? mlx::kTemplate16 : mlx::kTemplate32;
      i += 3;
    } else if (a == 'R' || a == 'r') {
      m.recompile = true;
      i += 2;
    } else if (a == 'S' || a == 's') {
      m.silent = true;
      i += 2;
    } else if (a == '?') {
      m.action = CommandAction::kUsage;
      return m;
    } else {
      ++i;  // the slash only
      break;
    }
  }

  // File name.
  while (blank(i)) ++i;
  Name name;
  if (at(i) == '"') {
    ++i;
    while (i < t.size() && t[i] != '"') {
      const size_t n = CharSize(t, i);
      name.Add(t.substr(i, n));
      i += n;
    }
    if (i < t.size()) ++i;
  } else {
    while (i < t.size()) {
      if (t[i] == ' ') {
        if (!name.too_long) {
          m.probes.push_back(name.text);
          if (existing.count(name.text) != 0) break;
        }
        name.Add(" ");
        ++i;
        continue;
      }
      const size_t n = CharSize(t, i);
      name.Add(t.substr(i, n));
      i += n;
    }
  }
  m.file_name = name.stored;

  // Password: all the rest, counted before the trailing blanks go.
  while (blank(i)) ++i;
  std::string rest = t.substr(i);
  if (rest.size() > mlx::kPasswordMax) {
    m.action = CommandAction::kPasswordTooLong;
    return m;
  }
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  m.password = rest;
  if (name.too_long) m.action = CommandAction::kNameTooLong;
  return m;
}

class RecordingProbe : public mlx::FileProbe {
 public:
  explicit RecordingProbe(const std::set<std::string>& existing) : existing_(existing) {}
  bool IsFileMissing(const char* path) override {
    FUZZ_CHECK(strnlen(path, mlx::kPathStore) < mlx::kPathStore);
    probes.emplace_back(path);
    return existing_.count(path) == 0;
  }
  std::vector<std::string> probes;

 private:
  const std::set<std::string>& existing_;
};

void CheckGrammar(const std::string& tail, const std::set<std::string>& existing,
                  mlx::ParsedCommandLine& parsed) {
  RecordingProbe probe(existing);
  mlx::ParseCommandLine(tail.c_str(), probe, mlx::NextCp932Char, parsed);
  const Model m = ModelParse(tail, existing);

  FUZZ_CHECK(strnlen(parsed.file_name, mlx::kPathStore) < mlx::kPathStore);
  FUZZ_CHECK(strnlen(parsed.password, mlx::kPasswordStore) < mlx::kPasswordStore);
  FUZZ_CHECK(parsed.action == m.action);
  FUZZ_CHECK(parsed.recompile == m.recompile);
  FUZZ_CHECK(parsed.silent == m.silent);
  FUZZ_CHECK(parsed.template_given == m.template_given);
  if (m.template_given) FUZZ_CHECK(parsed.template_choice == m.template_choice);
  FUZZ_CHECK(parsed.file_name == m.file_name);
  if (m.action == CommandAction::kRun) FUZZ_CHECK(parsed.password == m.password);
  FUZZ_CHECK(probe.probes == m.probes);
}

void CheckRun(const std::string& tail, const std::set<std::string>& existing,
              const mlx::ParsedCommandLine& parsed) {
  using mlx::Message;
  mlx::test::MemoryHost host;
  host.templates[5010] = mlx::test::FakeTemplate(16);
  host.templates[5000] = mlx::test::FakeTemplate(24);
  for (const auto& name : existing) host.files[name] = mlx::test::FromText("x");
  const auto before = host.files;
  mlx::PackagingSettings settings;

  const int exit_code = mlx::RunCommandLine(tail.c_str(), host, host, settings);

  FUZZ_CHECK(host.shown.size() == 1);
  // 2 for the command line itself, 0 when the operation completed, else 1.
  const mlx::test::Shown& shown = host.shown[0];
  const bool done = shown.kind != mlx::test::Shown::kCall &&
                    (shown.message == Message::kCompileDone || shown.message == Message::kRecompileDone);
  const bool wrong = parsed.action == CommandAction::kUsage ||
                     parsed.action == CommandAction::kPasswordTooLong;
  FUZZ_CHECK(exit_code == (wrong ? mlx::kExitCommandLineWrong
                                 : done ? mlx::kExitDone : mlx::kExitRefusedOrFailed));
  FUZZ_CHECK(host.silent == parsed.silent);
  FUZZ_CHECK(settings.template_choice ==
             (parsed.template_given ? parsed.template_choice : mlx::kTemplate32));
  FUZZ_CHECK(host.OpenHandles() == 0);
  FUZZ_CHECK(host.Temporaries().empty());

  char output[mlx::kPathStore];
  const bool derived = mlx::DeriveOutputName(
      parsed.file_name, parsed.recompile ? mlx::Direction::kRecompile : mlx::Direction::kCompile,
      output, mlx::NextCp932Char);
  mlx::test::Shown refusal{};
  bool refused = true;
  switch (parsed.action) {
    case CommandAction::kUsage: refusal = mlx::test::Text(Message::kUsage); break;
    case CommandAction::kPasswordTooLong:
      refusal = mlx::test::Text(Message::kPasswordTooLong);
      break;
    case CommandAction::kNameTooLong:
      refusal = mlx::test::PathMsg(Message::kCannotOpen, parsed.file_name);
      break;
    case CommandAction::kRun:
      refused = derived && mlx::SameFileName(output, parsed.file_name, mlx::NextCp932Char);
      refusal = mlx::test::Text(Message::kSameName);
      break;
  }
  if (refused) {
    FUZZ_CHECK(host.shown[0] == refusal);
    FUZZ_CHECK(host.files == before);
    FUZZ_CHECK(host.reads.empty() && host.writes.empty());
    return;
  }
  // Only the output may have been created or replaced; the input and every
  // other file are as they were.
  for (const auto& [name, bytes] : before) {
    if (derived && name == output) continue;
    const auto now = host.files.find(name);
    FUZZ_CHECK(now != host.files.end() && now->second == bytes);
  }
  for (const auto& [name, bytes] : host.files) {
    FUZZ_CHECK(before.count(name) != 0 || (derived && name == output));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  const std::string tail =
      mlx::fuzz::SplitAtZeros(std::string(reinterpret_cast<const char*>(data), size), names);
  const std::set<std::string> existing(names.begin(), names.end());

  // The tail as a process command line of its own.
  const char* cut = mlx::FindArgumentTail(tail.c_str());
  FUZZ_CHECK(static_cast<size_t>(cut - tail.c_str()) == mlx::fuzz::ModelArgumentTailStart(tail));

  mlx::ParsedCommandLine parsed;
  CheckGrammar(tail, existing, parsed);
  CheckRun(tail, existing, parsed);
  return 0;
}
