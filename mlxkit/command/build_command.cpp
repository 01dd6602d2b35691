// mlxkit build: reads the project file, takes the version from git when asked,
// and runs compile's own path (RunPackagingCommand) for each program, its
// messages kept apart and shown when it ends.
#include "mlxkit/command/build_command.h"

#include <string>
#include <vector>

#include "mlxkit/command/arguments.h"
#include "mlxkit/command/cli.h"
#include "mlxkit/command/message_lines.h"
#include "mlxkit/command/naming.h"
#include "mlxkit/command/program_report.h"
#include "mlxkit/command/project_file.h"

namespace mlx::kit {
namespace {

// The largest project file read; a larger one is refused.
constexpr size_t kProjectFileMax = 4 * 1024 * 1024;

// The system as one program's compile sees it: its output and messages kept
// for the build to show when the program ends, the rest the system's own.
class ProgramSystem final : public CommandSystem {
 public:
  explicit ProgramSystem(CommandSystem& system) : system_(system) {}

  const std::string& Messages() const { return messages_; }

  void Out(std::string_view text) override { messages_ += text; }
  void Err(std::string_view text) override { messages_ += text; }
  PathSyntax Paths() const override { return system_.Paths(); }
  EnvironmentValue PasswordFromEnvironment(const char* name, std::string& bytes) override {
    return system_.PasswordFromEnvironment(name, bytes);
  }
  bool ReadSmallFile(const char* path, size_t limit, bool streams_too, std::string& bytes,
                     int& cause) override {
    return system_.ReadSmallFile(path, limit, streams_too, bytes, cause);
  }
  bool SameFile(const char* a, const char* b) override { return system_.SameFile(a, b); }
  bool SizeOf(const char* path, uint64_t& size) override { return system_.SizeOf(path, size); }
  std::unique_ptr<InputFile> OpenInput(const char* path, int& cause) override {
    return system_.OpenInput(path, cause);
  }
  std::unique_ptr<OperationHost> MakeOperationHost(
      std::span<const LauncherTemplate> templates) override {
    return system_.MakeOperationHost(templates);
  }
  // The build has asked for it once, before the first program.
  void CleanUpOnInterrupt() override {}
  std::string SystemErrorText(int code) const override { return system_.SystemErrorText(code); }

 private:
  CommandSystem& system_;
  std::string messages_;
};

int RefuseProject(CommandSystem& system, const char* file, size_t line, size_t column,
                 const std::string& text) {
  std::string where = file;
  if (line > 0) {
    where.push_back(':');
    where.append(std::to_string(line));
    where.push_back(':');
    where.append(std::to_string(column));
  }
  where.append(": ");
  ShowError(system, where.append(text));
  return kExitUsage;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunBuild(CommandSystem& system, const char* project_file,
             std::span<const LauncherTemplate> templates) {
  if (PathTooLong(project_file, system.Paths()))
    return RefuseProject(system, project_file, 0, 0, "the path is too long for this system");
  std::string text;
  int cause = 0;
  if (!system.ReadSmallFile(project_file, kProjectFileMax + 1, false, text, cause)) {
    return RefuseProject(system, project_file, 0, 0,
                        "cannot read the project file: " + CauseText(cause, system));
  }
  if (text.size() > kProjectFileMax) {
    return RefuseProject(system, project_file, 0, 0,
                        "a project file holds at most " + std::to_string(kProjectFileMax) + " bytes");
  }
  const PathSyntax syntax = system.Paths();
  const std::string folder = FolderOf(project_file, syntax.separators);
  std::vector<ProjectProgram> programs;
  ProjectFault fault;
  if (!ReadProjectFile(text, project_file, folder, syntax, programs, fault))
    return RefuseProject(system, project_file, fault.line, fault.column, fault.text);
  for (const auto& program : programs) {
    const Invocation inv = program.Invocation();
    std::string error = CheckBranding(inv);
    if (error.empty()) error = CheckSigning(inv);
    if (!error.empty()) return RefuseProject(system, project_file, program.line, 1, error);
    // The project file is one of the files the build reads: never an output.
    const std::string output = NameOutputPath(inv.input, inv.output, Direction::kCompile,
                                              system.Paths().separators);
    if (system.SameFile(project_file, output.c_str()))
      return RefuseProject(system, project_file, program.line, 1,
                           "the output " + output + " is this project file");
  }

  if (ProjectUsesGit(programs)) {
    std::string describe;
    std::string error;
    std::string version;
    if (!system.DescribeGitTags(folder, describe, error) ||
        !VersionFromDescribe(describe, version, error)) {
      ShowError(system, std::string(project_file) + ": a version is \"git\", but " +
                            "git gives no version of a tag here: " + error);
      return kExitFailure;
    }
    ApplyGitVersion(programs, version);
  }

  system.CleanUpOnInterrupt();
  std::vector<int> status(programs.size(), kExitFailure);
  std::vector<std::string> messages(programs.size());
  size_t built = 0;
  size_t failed = 0;
  // On a terminal one line, rewritten as each program ends, and a failure's
  // messages above it; elsewhere (a log) each program's own lines.
  const bool terminal = system.ErrIsTerminal();
  size_t progress_width = 0;
  const auto clear_progress = [&] {
    if (progress_width == 0) return;
    std::string wipe(1, '\r');
    wipe.append(progress_width, ' ').push_back('\r');
    system.Err(wipe);
    progress_width = 0;
  };
  system.RunJobs(
      programs.size(),
      [&](size_t i) {
        ProgramSystem program_system(system);
        status[i] = RunPackagingCommand(program_system, programs[i].Invocation(), templates);
        messages[i] = program_system.Messages();
      },
      [&](size_t i) {
        const ProjectProgram& p = programs[i];
        const std::string output =
            NameOutputPath(p.script.c_str(), p.output.empty() ? nullptr : p.output.c_str(),
                           Direction::kCompile, syntax.separators);
        clear_progress();
        if (status[i] == kExitSuccess) {
          ++built;
          // A program's own messages (compile's line when it is done).
          if (!terminal) system.Err(messages[i]);
        } else {
          ++failed;
          system.Err(messages[i]);
          ShowError(system, "failed: " + output + " (from " + p.script + ")");
        }
        if (terminal) {
          std::string line(1, '[');
          line.append(std::to_string(built + failed)).push_back('/');
          line.append(std::to_string(programs.size())).append("] ");
          line.append(ReportText(output, Backslashes::kKept));
          system.Err(line);
          progress_width = line.size();
        }
      });
  clear_progress();
  std::string summary = Plural(programs.size(), "program", "programs") + ": " +
                        std::to_string(built) + " built";
  if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
  system.Out(summary + "\n");
  return failed > 0 ? kExitFailure : kExitSuccess;
}

}  // namespace mlx::kit
