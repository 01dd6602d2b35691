// The mlxkit command over POSIX: reads the password, names and checks the
// output, runs the operation through PosixHost and maps its outcome to an
// exit status.
#include "mlxkit/command/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mlxkit/command/arguments.h"
#include "mlxkit/command/branding.h"
#include "mlxkit/posix/interrupt_cleanup.h"
#include "mlxkit/command/message_lines.h"
#include "mlxkit/command/naming.h"
#include "mlxkit/command/password.h"
#include "mlxkit/posix/posix_host.h"
#include "mlxkit/command/program_report.h"
#include "mlxkit/command/seal_command.h"
#include "mlxkit/posix/small_file.h"
#include "packaging/operation_runner.h"
#include "packaging/format.h"

namespace mlx::kit {
namespace {

int Failure(const std::string& text) {
  std::fprintf(stderr, "mlxkit: %s\n", text.c_str());
  return kExitFailure;
}

const char* TemplateLabel(uint16_t id) { return id == kTemplate16ResourceId ? "16-bit" : "32-bit"; }

int PrintVersion(std::span<const LauncherTemplate> templates) {
  std::printf("mlxkit %s\n", MLX_VERSION);
  for (const auto& t : templates) {
    if (t.bytes != nullptr) {
      std::printf("template %u (%s, %s): %zu bytes\n", t.id, TemplateLabel(t.id), t.file, t.size);
    } else {
      std::printf("template %u (%s, %s): not in this build\n", t.id, TemplateLabel(t.id), t.file);
    }
  }
  return kExitSuccess;
}

// Fills the password text; on failure reports and returns false.
bool TakePasswordText(const Invocation& inv, UserFeedback& feedback,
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
      if (!ReadSmallFile(inv.password_name, kPasswordMax + 3, true, bytes, cause)) {
        Failure(std::string("cannot read the password file ") + inv.password_name + ": " +
                CauseText(cause));
        return false;
      }
      from_file = true;
      break;
    }
    case PasswordSource::kEnvironment: {
      const char* value = std::getenv(inv.password_name);
      if (value == nullptr) {
        Failure(std::string("environment variable ") + inv.password_name + " is not set");
        return false;
      }
      bytes = value;
      break;
    }
  }
  switch (TakePassword(bytes, from_file, password)) {
    case PasswordText::kTaken:
      return true;
    case PasswordText::kTooLong:
      feedback.ShowMessage(Message::kPasswordTooLong);
      return false;
    case PasswordText::kHasNul:
      Failure(std::string("the password file ") + inv.password_name + " holds a zero byte");
      return false;
  }
  return false;
}

// Two names of one file: the same path written otherwise, a hard link, a
// symbolic link.
bool SameFile(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int PathTooLong(const char* path) {
  return Failure(std::string(path) + ": the path is " + std::to_string(std::strlen(path)) +
                 " bytes long; this system takes paths of up to " +
                 std::to_string(PATH_MAX - 1) + " bytes");
}

// The refusals that come before the operation opens anything: a path longer
// than the system takes, an output carrying the input's name or being the
// input.
bool OutputNameAllowed(const Invocation& inv, const char* output, UserFeedback& feedback) {
  switch (CheckOutputName(inv.input, output)) {
    case OutputCheck::kSameName:
      feedback.ShowMessage(Message::kSameName);
      return false;
    case OutputCheck::kInputTooLong:
      PathTooLong(inv.input);
      return false;
    case OutputCheck::kOutputTooLong:
      PathTooLong(output);
      return false;
    case OutputCheck::kFine:
      break;
  }
  if (SameFile(inv.input, output)) {
    feedback.ShowMessage(Message::kSameName);
    return false;
  }
  return true;
}

// The format records a body's length in 32 bits: a script of 4 GiB or more
// is refused before anything is opened for writing. A script that cannot be
// looked at is the operation's to report.
bool ScriptFitsTheFormat(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0 || static_cast<uint64_t>(st.st_size) <= UINT32_MAX) return true;
  Failure(std::string(path) + ": the script is " + std::to_string(st.st_size) +
          " bytes long; a compiled program holds at most " + std::to_string(UINT32_MAX) +
          " bytes (4 GiB - 1)");
  return false;
}

int RunPackagingCommand(const Invocation& inv, std::span<const LauncherTemplate> templates) {
  // compile's resource options: the 32-bit template with its new resources
  // takes the built one's place, before anything is opened or written.
  BrandedTemplates branded;
  if (inv.command == Command::kCompile && inv.branding.Any()) {
    std::string error;
    if (!branded.Make(inv.branding, templates, error)) return Failure(error);
    templates = branded.templates();
  }
  if (inv.command == Command::kCompile) {
    const uint16_t id =
        inv.template_choice == kTemplate16 ? kTemplate16ResourceId : kTemplate32ResourceId;
    if (FindTemplate(templates, id) == nullptr) {
      return Failure(std::string("the ") + TemplateLabel(id) + " launcher template is not " +
                     "available in this build (the cross build had not made it)");
    }
  }
  PosixHost host(templates);
  StderrLines feedback(&host);
  char password[kPasswordStore] = "";
  if (!TakePasswordText(inv, feedback, password)) return kExitFailure;

  const Direction direction =
      inv.command == Command::kCompile ? Direction::kCompile : Direction::kRecompile;
  const std::string output_path = NameOutputPath(inv.input, inv.output, direction);
  const char* output = output_path.c_str();
  if (!OutputNameAllowed(inv, output, feedback)) return kExitFailure;
  if (direction == Direction::kCompile && !ScriptFitsTheFormat(inv.input)) return kExitFailure;

  RemoveTemporaryOnInterrupt();
  PackagingSettings settings;
  const Outcome outcome = RunOperation(
      host, feedback, settings, {direction, inv.template_choice, password, inv.input, output});
  return outcome.kind == OutcomeKind::kDone ? kExitSuccess : kExitFailure;
}

// The most of a file's head that inspect reads.
constexpr uint32_t kInspectHeadMax = 64 * 1024 * 1024;

// Reads exactly `size` bytes at `offset` through the host; false otherwise.
bool ReadAt(PosixHost& host, FileHandle file, uint8_t* to, uint32_t size, int32_t offset,
            SeekOrigin origin) {
  return host.Seek(file, offset, origin) != kFileError &&
         host.Read(file, to, size) == static_cast<int32_t>(size);
}

int RunInspect(const char* path, bool json, std::span<const LauncherTemplate> templates) {
  PosixHost host(templates);
  StderrLines feedback(&host);
  const FileHandle file = host.OpenForReading(path);
  struct stat st {};
  if (file == kNoFile || fstat(file, &st) != 0) {
    if (file != kNoFile) host.Close(file);
    feedback.ShowPathMessage(Message::kCannotOpen, path);
    return kExitFailure;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  uint8_t last[kTrailerSize];
  const bool has_last = size >= kTrailerSize;
  bool read_all = !has_last || ReadAt(host, file, last, kTrailerSize,
                                      -static_cast<int32_t>(kTrailerSize), SeekOrigin::kEnd);
  const SigningFacts signing = ReadSigningFactsOf(path).value_or(SigningFacts{});
  // The head: the largest template, or the launcher part up to the body when
  // a trailer says it is longer (a template with resources of its own). In a
  // signed program not sealed yet the last 64 bytes are the signature's, and
  // the trailer that says so is the one in front of the certificate table.
  size_t head_size = 0;
  for (const auto& t : templates) head_size = std::max(head_size, t.size);
  const uint8_t* trailer = nullptr;
  if (read_all && has_last && HasTrailerMagic(last)) {
    trailer = last;
  } else if (signing.has_front_trailer) {
    trailer = signing.trailer;
  }
  if (trailer != nullptr)
    head_size = std::max<size_t>(head_size, std::min(TrailerBodyOffset(trailer), kInspectHeadMax));
  head_size = static_cast<size_t>(std::min<uint64_t>(head_size, size));
  std::vector<uint8_t> head(head_size);
  read_all = read_all && ReadAt(host, file, head.data(), static_cast<uint32_t>(head.size()), 0,
                                SeekOrigin::kStart);
  host.Close(file);
  if (!read_all) {
    feedback.ShowPathMessage(Message::kCannotRead, path);
    return kExitFailure;
  }
  const InspectReport report =
      InspectProgram(size, head, has_last ? last : nullptr, templates, signing);
  std::fputs((json ? FormatReportJson(path, report) : FormatReport(path, report)).c_str(), stdout);
  return report.consistent ? kExitSuccess : kExitFailure;
}

}  // namespace

int RunMlxkit(int argc, const char* const* argv, std::span<const LauncherTemplate> templates) {
  const ParsedArguments parsed = ParseArguments(argc, argv);
  if (!parsed.ok) {
    std::fprintf(stderr, "mlxkit: %s\nTry 'mlxkit --help'.\n", parsed.error.c_str());
    return kExitUsage;
  }
  const Invocation& inv = parsed.invocation;
  switch (inv.command) {
    case Command::kHelp:
      std::fputs(HelpText(), stdout);
      return kExitSuccess;
    case Command::kVersion:
      return PrintVersion(templates);
    case Command::kInspect:
      return RunInspect(inv.input, inv.json, templates);
    case Command::kSeal:
      RemoveTemporaryOnInterrupt();
      return RunSeal(inv.input);
    case Command::kCompile:
    case Command::kRecompile:
      break;
  }
  return RunPackagingCommand(inv, templates);
}

}  // namespace mlx::kit
