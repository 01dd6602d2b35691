// The mlxkit command: reads the password, names and checks the output, runs
// the operation through the system's host and maps its outcome to an exit
// status.
#include "mlxkit/command/cli.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mlxkit/command/arguments.h"
#include "mlxkit/command/branding.h"
#include "mlxkit/command/build_command.h"
#include "mlxkit/command/message_lines.h"
#include "mlxkit/command/naming.h"
#include "mlxkit/command/password.h"
#include "mlxkit/command/program_report.h"
#include "mlxkit/command/seal_command.h"
#include "mlxkit/command/sign_command.h"
#include "packaging/operation_runner.h"
#include "packaging/format.h"

namespace mlx::kit {
namespace {

int Failure(CommandSystem& system, const std::string& text) {
  ShowError(system, text);
  return kExitFailure;
}

const char* TemplateLabel(uint16_t id) { return id == kTemplate16ResourceId ? "16-bit" : "32-bit"; }

int PrintVersion(CommandSystem& system, std::span<const LauncherTemplate> templates) {
  std::string text = std::string("mlxkit ") + MLX_VERSION + "\n";
  for (const auto& t : templates) {
    text += "template " + std::to_string(t.id) + " (" + TemplateLabel(t.id) + ", " + t.file + "): ";
    text += t.bytes != nullptr ? std::to_string(t.size) + " bytes\n" : "not in this build\n";
  }
  system.Out(text);
  return kExitSuccess;
}

// Fills the password text; on failure reports and returns false.
bool TakePasswordText(CommandSystem& system, const Invocation& inv, UserFeedback& feedback,
                      char (&password)[kPasswordStore]) {
  std::string bytes;
  bool from_file = false;
  switch (inv.password_source) {
    case PasswordSource::kNone:
      return true;
    case PasswordSource::kFile: {
      // Anything over 63 bytes and a CRLF is too long; reading one more
      // byte than that is enough to know. /dev/stdin and other pipes are
      // welcome here (see --help).
      int cause = 0;
      if (!system.ReadSmallFile(inv.password_name, kPasswordMax + 3, true, bytes, cause)) {
        Failure(system, std::string("cannot read the password file ") + inv.password_name + ": " +
                            CauseText(cause, system));
        return false;
      }
      from_file = true;
      break;
    }
    case PasswordSource::kEnvironment:
      switch (system.PasswordFromEnvironment(inv.password_name, bytes)) {
        case EnvironmentValue::kTaken:
          break;
        case EnvironmentValue::kMissing:
          Failure(system, std::string("environment variable ") + inv.password_name + " is not set");
          return false;
        case EnvironmentValue::kNotExpressible:
          Failure(system, std::string("environment variable ") + inv.password_name +
                              " holds a character that the system's ANSI code page cannot "
                              "express, so no password typed into mlxkit32.exe could match it");
          return false;
      }
      break;
  }
  switch (TakePassword(bytes, from_file, password)) {
    case PasswordText::kTaken:
      return true;
    case PasswordText::kEmpty:
      // What a CI secret that is not set expands to: never a program
      // without a password that was meant to have one.
      Failure(system, from_file ? std::string("the password file ") + inv.password_name +
                                      " holds no password (it is empty, or a line break alone); "
                                      "to go without a password, leave out --password-file"
                                : std::string("environment variable ") + inv.password_name +
                                      " is empty; to go without a password, leave out "
                                      "--password-env");
      return false;
    case PasswordText::kTooLong:
      feedback.ShowMessage(Message::kPasswordTooLong);
      return false;
    case PasswordText::kHasNul:
      Failure(system, std::string("the password file ") + inv.password_name + " holds a zero byte");
      return false;
  }
  return false;
}

int RefuseLongPath(CommandSystem& system, const char* path) {
  return Failure(system, std::string(path) + ": the path is " + std::to_string(std::strlen(path)) +
                             " bytes long; this system takes paths of up to " +
                             std::to_string(system.Paths().longest_path) + " bytes");
}

// The refusals that come before the operation opens anything: a path longer
// than the system takes, an output carrying the input's name, a device's name,
// or being any file the command reads (the input, the password file, the
// icon, the manifest), which it would destroy.
bool OutputNameAllowed(CommandSystem& system, const Invocation& inv, const char* output,
                       UserFeedback& feedback) {
  switch (CheckOutputName(inv.input, output, system.Paths())) {
    case OutputCheck::kSameName:
      feedback.ShowMessage(Message::kSameName);
      return false;
    case OutputCheck::kInputTooLong:
      RefuseLongPath(system, inv.input);
      return false;
    case OutputCheck::kOutputTooLong:
      RefuseLongPath(system, output);
      return false;
    case OutputCheck::kDeviceName:
      Failure(system, std::string(output) + ": the name stands for the device " +
                          DeviceNameOf(output, system.Paths().separators) +
                          " on Windows, whatever its folder and extension; choose another name");
      return false;
    case OutputCheck::kFine:
      break;
  }
  const char* const read[] = {
      inv.input,
      inv.password_source == PasswordSource::kFile ? inv.password_name : nullptr,
      inv.branding.icon,
      inv.branding.manifest,
      inv.signing.certificate,
      inv.signing.key,
      inv.signing.pfx,
      inv.signing.key_password_file,
  };
  for (const char* path : read) {
    if (path != nullptr && system.SameFile(path, output)) {
      feedback.ShowMessage(Message::kSameName);
      return false;
    }
  }
  return true;
}

// A program whose body does not end where its trailer starts is damaged:
// recompiling it would write whatever the trailer's numbers point at. It is
// refused unless --force asks for what the trailer says, as mlxkit32.exe
// recompiles it. A file that cannot be read, or has no trailer, is left to
// the operation, which reports it as it always has.
bool BodyAddsUp(CommandSystem& system, const Invocation& inv,
                std::span<const LauncherTemplate> templates) {
  if (inv.force) return true;
  InspectReport report;
  int cause = 0;
  if (!ReadProgramReport(system, inv.input, templates, report, cause) || !report.has_trailer ||
      report.consistent)
    return true;
  const uint64_t end = uint64_t{report.body_offset} + report.body_length;
  const bool sealed = report.signing.sealed;
  const uint64_t trailer = sealed ? report.signing.trailer_offset : report.file_size - kTrailerSize;
  Failure(system, std::string(inv.input) + " is damaged: its trailer says the script is " +
                      std::to_string(report.body_length) + " bytes at offset " +
                      std::to_string(report.body_offset) + ", ending at " + std::to_string(end) +
                      ", but the trailer" + (sealed ? " in front of the signature" : "") +
                      " starts at " + std::to_string(trailer) +
                      "; --force recompiles what the trailer says");
  return false;
}

// The format records a body's length in 32 bits: a script of 4 GiB or more
// is refused before anything is opened for writing. A script that cannot be
// looked at is the operation's to report.
bool ScriptFitsTheFormat(CommandSystem& system, const char* path) {
  uint64_t size = 0;
  if (!system.SizeOf(path, size) || size <= UINT32_MAX) return true;
  Failure(system, std::string(path) + ": the script is " + std::to_string(size) +
                      " bytes long; a compiled program holds at most " +
                      std::to_string(UINT32_MAX) + " bytes (4 GiB - 1)");
  return false;
}

}  // namespace

int RunPackagingCommand(CommandSystem& system, const Invocation& inv,
                        std::span<const LauncherTemplate> templates) {
  // compile's resource options: the 32-bit template with its new resources
  // takes the built one's place, before anything is opened or written.
  BrandedTemplates branded;
  if (inv.command == Command::kCompile && inv.branding.Any()) {
    std::string error;
    if (!branded.Make(system, inv.branding, templates, error)) return Failure(system, error);
    templates = branded.templates();
  }
  if (inv.command == Command::kCompile) {
    const uint16_t id =
        inv.template_choice == kTemplate16 ? kTemplate16ResourceId : kTemplate32ResourceId;
    if (FindTemplate(templates, id) == nullptr) {
      return Failure(system, std::string("the ") + TemplateLabel(id) +
                                 " launcher template is not available in this build (the " +
                                 "cross build had not made it)");
    }
  }
  std::unique_ptr<OperationHost> host = system.MakeOperationHost(templates);
  if (inv.command == Command::kCompile && inv.signing.sign) {
    host = MakeSigningHost(system, std::move(host), inv.signing, SignedOutput::kCompiled);
    if (host == nullptr) return kExitFailure;
  }
  ErrorLines feedback(system, host.get());
  char password[kPasswordStore] = "";
  if (!TakePasswordText(system, inv, feedback, password)) return kExitFailure;

  const Direction direction =
      inv.command == Command::kCompile ? Direction::kCompile : Direction::kRecompile;
  const std::string output_path =
      NameOutputPath(inv.input, inv.output, direction, system.Paths().separators);
  const char* output = output_path.c_str();
  if (!OutputNameAllowed(system, inv, output, feedback)) return kExitFailure;
  if (direction == Direction::kCompile && !ScriptFitsTheFormat(system, inv.input))
    return kExitFailure;
  if (direction == Direction::kRecompile && !BodyAddsUp(system, inv, templates))
    return kExitFailure;

  system.CleanUpOnInterrupt();
  PackagingSettings settings;
  const Outcome outcome = RunOperation(
      *host, feedback, settings, {direction, inv.template_choice, password, inv.input, output});
  return outcome.kind == OutcomeKind::kDone ? kExitSuccess : kExitFailure;
}

namespace {

int RunInspect(CommandSystem& system, const char* path, bool json,
               std::span<const LauncherTemplate> templates) {
  KeptCause kept(system);
  ErrorLines lines(system, &kept);
  InspectReport report;
  bool opened = true;
  if (!ReadProgramReport(system, path, templates, report, kept.cause, &opened)) {
    lines.ShowPathMessage(opened ? Message::kCannotRead : Message::kCannotOpen, path);
    return kExitFailure;
  }
  system.Out(json ? FormatReportJson(path, report) : FormatReport(path, report));
  return report.consistent ? kExitSuccess : kExitFailure;
}

}  // namespace

void ErrorLines::Show(const std::string& line) { ShowError(system_, line); }

void ShowError(CommandSystem& system, std::string_view text) {
  system.Err("mlxkit: " + ReportText(text, Backslashes::kKept) + "\n");
}

// The most of a file's head that inspect reads.
constexpr uint32_t kInspectHeadMax = 64 * 1024 * 1024;

bool ReadProgramReport(CommandSystem& system, const char* path,
                       std::span<const LauncherTemplate> templates, InspectReport& report,
                       int& cause, bool* opened) {
  const std::unique_ptr<InputFile> file = system.OpenInput(path, cause);
  if (opened != nullptr) *opened = file != nullptr;
  if (file == nullptr) return false;
  const uint64_t size = file->Size();
  uint8_t last[kTrailerSize];
  const bool has_last = size >= kTrailerSize;
  if (has_last && !file->ReadAt(last, kTrailerSize, size - kTrailerSize, cause)) return false;
  const SigningFacts signing = ReadSigningFacts(*file).value_or(SigningFacts{});
  // The head: the largest template, or the launcher part up to the body when
  // a trailer says it is longer (a template with resources of its own). In a
  // signed program not sealed yet the last 64 bytes are the signature's, and
  // the trailer that says so is the one in front of the certificate table.
  size_t head_size = 0;
  for (const auto& t : templates) head_size = std::max(head_size, t.size);
  const uint8_t* trailer = nullptr;
  if (has_last && HasTrailerMagic(last)) {
    trailer = last;
  } else if (signing.has_front_trailer) {
    trailer = signing.trailer;
  }
  if (trailer != nullptr)
    head_size = std::max<size_t>(head_size, std::min(TrailerBodyOffset(trailer), kInspectHeadMax));
  head_size = static_cast<size_t>(std::min<uint64_t>(head_size, size));
  std::vector<uint8_t> head(head_size);
  if (!file->ReadAt(head.data(), head.size(), 0, cause)) return false;
  report = InspectProgram(size, head, has_last ? last : nullptr, templates, signing);
  return true;
}

int RunMlxkit(CommandSystem& system, int argc, const char* const* argv,
              std::span<const LauncherTemplate> templates) {
  const ParsedArguments parsed = ParseArguments(argc, argv);
  if (!parsed.ok) {
    ShowError(system, parsed.error);
    system.Err("Try 'mlxkit --help'.\n");
    return kExitUsage;
  }
  const Invocation& inv = parsed.invocation;
  switch (inv.command) {
    case Command::kHelp:
      system.Out(HelpText());
      return kExitSuccess;
    case Command::kVersion:
      return PrintVersion(system, templates);
    case Command::kCompile:
    case Command::kRecompile:
      return RunPackagingCommand(system, inv, templates);
    case Command::kBuild:
      return RunBuild(system, inv.input != nullptr ? inv.input : kDefaultProjectFile, templates);
    case Command::kInspect:
    case Command::kSeal:
    case Command::kSign:
    case Command::kVerify:
      break;
  }
  // compile and recompile check their paths along with the output's.
  if (PathTooLong(inv.input, system.Paths())) return RefuseLongPath(system, inv.input);
  if (inv.command == Command::kInspect) return RunInspect(system, inv.input, inv.json, templates);
  if (inv.command == Command::kVerify) return RunVerify(system, inv.input, inv.signing.ca);
  system.CleanUpOnInterrupt();
  if (inv.command == Command::kSign) return RunSign(system, inv.input, inv.signing);
  return RunSeal(system, inv.input);
}

}  // namespace mlx::kit
