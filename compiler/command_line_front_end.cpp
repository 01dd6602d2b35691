// Command-line front end: grammar, same-name refusal, one operation.
#include "compiler/command_line_front_end.h"

#include <cstring>

#include "packaging/messages.h"
#include "packaging/operation_runner.h"

namespace mlx {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Collects a file name into a 512-byte store, whole characters at a time.
// Once a character does not fit, nothing more is stored and the name counts
// as too long; the store keeps the start that fitted.
struct NameCollector {
  char (&store)[kPathStore];
  size_t length = 0;
  bool too_long = false;

  void Append(const char* from, const char* to) {
    const auto size = static_cast<size_t>(to - from);
    if (too_long || length + size >= kPathStore) {
      too_long = true;
      return;
    }
    std::memcpy(store + length, from, size);
    length += size;
    store[length] = '\0';
  }
};

// Options: "/16", "/32", "/R", "/S" in any case and order, nothing needed
// between them. Returns where the file name starts; sets out.action to
// kUsage at "/?". An unknown option drops its slash only:
//   "/S/r a" -> "a"    "/1x" -> "1x"    "/ a" -> " a"    "/\"a\"" -> "\"a\""
const char* ParseOptions(const char* p, ParsedCommandLine& out) {
  for (;;) {
    p = SkipBlanks(p);
    if (*p != '/') return p;
    const char* option = p + 1;
    if (option[0] == '1' && option[1] == '6') {
      out.template_given = true;
      out.template_choice = kTemplate16;
      p = option + 2;
    } else if (option[0] == '3' && option[1] == '2') {
      out.template_given = true;
      out.template_choice = kTemplate32;
      p = option + 2;
    } else if (*option == 'R' || *option == 'r') {
      out.recompile = true;
      p = option + 1;
    } else if (*option == 'S' || *option == 's') {
      out.silent = true;
      p = option + 1;
    } else if (*option == '?') {
      out.action = CommandAction::kUsage;
      return option + 1;
    } else {
      return option;
    }
  }
}

// File name, quoted or not. Returns where the name ended.
//   "a b" pw   -> a b          "a b       -> a b (no closing quote)
//   ""         -> (empty)      a\tb c     -> a\tb when it exists
const char* ParseFileName(const char* p, FileProbe& probe, CharStepper next,
                          NameCollector& name) {
  p = SkipBlanks(p);
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') {
      const char* after = next(p);
      name.Append(p, after);
      p = after;
    }
    return *p == '"' ? p + 1 : p;
  }
  while (*p != '\0') {
    if (*p == ' ') {
      // The name ends here if what was collected so far is a file.
      if (!name.too_long && !probe.IsFileMissing(name.store)) return p;
      name.Append(p, p + 1);
      ++p;
      continue;
    }
    const char* after = next(p);
    name.Append(p, after);
    p = after;
  }
  return p;
}

}  // namespace

void ParseCommandLine(const char* tail, FileProbe& probe, CharStepper next,
                      ParsedCommandLine& out) {
  out = ParsedCommandLine{};
  const char* p = ParseOptions(tail, out);
  if (out.action == CommandAction::kUsage) return;

  NameCollector name{out.file_name};
  p = ParseFileName(p, probe, next, name);

  // Everything after the name is the password, counted before trailing
  // blanks go; blanks inside, quotes and slashes stay.
  p = SkipBlanks(p);
  const size_t length = std::strlen(p);
  if (length > kPasswordMax) {
    out.action = CommandAction::kPasswordTooLong;
    return;
  }
  std::memcpy(out.password, p, length + 1);
  size_t end = length;
  while (end > 0 && IsBlank(out.password[end - 1])) --end;
  out.password[end] = '\0';

  if (name.too_long) out.action = CommandAction::kNameTooLong;
}

int RunCommandLine(const char* tail, CommandLineHost& host, CommandLineFeedback& feedback,
                   PackagingSettings& settings) {
  ParsedCommandLine parsed;
  ParseCommandLine(tail, host, host.Stepper(), parsed);
  if (parsed.silent) feedback.SetSilent();
  if (parsed.template_given) settings.template_choice = parsed.template_choice;

  switch (parsed.action) {
    case CommandAction::kUsage:
      feedback.ShowMessage(Message::kUsage);
      return kExitCommandLineWrong;
    case CommandAction::kPasswordTooLong:
      feedback.ShowMessage(Message::kPasswordTooLong);
      return kExitCommandLineWrong;
    case CommandAction::kNameTooLong:
      // Reported as the operation would report a name it cannot open; the
      // shortened name is shown, never opened.
      feedback.ShowPathMessage(Message::kCannotOpen, parsed.file_name);
      return kExitRefusedOrFailed;
    case CommandAction::kRun:
      break;
  }

  // An output carrying the input's own name would replace the file being
  // read; refuse it as the dialog does, before anything is opened.
  const Direction direction = parsed.recompile ? Direction::kRecompile : Direction::kCompile;
  char output_store[kPathStore];
  const char* output_path =
      NameOutput(parsed.file_name, nullptr, direction, output_store, host.Stepper());
  if (output_path != nullptr && SameFileName(output_path, parsed.file_name, host.Stepper())) {
    feedback.ShowMessage(Message::kSameName);
    return kExitRefusedOrFailed;
  }

  const OperationRequest request{direction, settings.template_choice, parsed.password,
                                 parsed.file_name, output_path};
  const Outcome outcome = RunOperation(host, feedback, settings, request);
  return outcome.kind == OutcomeKind::kDone ? kExitDone : kExitRefusedOrFailed;
}

}  // namespace mlx
