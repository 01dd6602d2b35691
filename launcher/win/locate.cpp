// Interpreter search: beside the launcher, the .MXS association, the bare name.
#include "launcher/core/association.h"
#include "launcher/core/child_command_line.h"
#include "launcher/core/sibling_path.h"
#include "launcher/core/text.h"
#include "launcher/win/launcher.h"
#include "launcher/win/texts.h"
#include "text/win/open_probe.h"

namespace mlx::launcher {
namespace {

inline constexpr LONG kClassNameLimit = 128;
inline constexpr LONG kVerbLimit = 128;
inline constexpr LONG kCommandValueLimit = 512;
// A 127-byte class name, "\shell", a backslash, a 127-byte verb, the terminator.
inline constexpr size_t kKeyPathSize = 262;

char g_key_path[kKeyPathSize];
char g_verb[kVerbLimit];
OFSTRUCT g_open_record;
const FARPROC* g_registry;  // advapi32's functions, loaded for the association only

// CharNextA's step for the ANSI code page, from kernel32 alone: a lead byte
// and the byte after it are one character; the terminator is not passed.
const char* StepChar(const char* p) {
  if (*p == '\0') return p;
  return IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != '\0' ? p + 2 : p + 1;
}

class DiskProbe final : public FileProbe {
 public:
  // Not inlined: the search beside the launcher calls it too.
  [[gnu::noinline]] bool IsFileMissing(const char* path) override { return IsMissingOnDisk(path); }
};

// Reads the default value of `subkey` below `key` (or of `key` itself) within
// `limit` bytes; a value that does not fit counts as unreadable.
bool ReadDefaultValue(HKEY key, const char* subkey, char* buffer, LONG limit) {
  LONG size = limit;
  return As<decltype(&RegQueryValueA)>(g_registry[kRegQueryValue])(key, subkey, buffer, &size) ==
         ERROR_SUCCESS;
}

bool OpenClassesKey(const char* path, HKEY* key) {
  return As<decltype(&RegOpenKeyA)>(g_registry[kRegOpenKey])(HKEY_CLASSES_ROOT, path, key) ==
         ERROR_SUCCESS;
}

void CloseKey(HKEY key) { As<decltype(&RegCloseKey)>(g_registry[kRegCloseKey])(key); }

}  // namespace

void ReadAssociationPath(char* command) {
  command[0] = '\0';
  g_registry = Advapi32();
  HKEY key;
  if (g_registry == nullptr || !OpenClassesKey(kScriptExtensionKey, &key)) return;
  if (!ReadDefaultValue(key, nullptr, g_key_path, kClassNameLimit) || g_key_path[0] == '\0') {
    CopyText(g_key_path, sizeof g_key_path, kScriptExtensionKey);
  }
  CloseKey(key);

  AppendText(g_key_path, sizeof g_key_path, kShellKey);
  if (OpenClassesKey(g_key_path, &key)) {
    if (ReadDefaultValue(key, nullptr, g_verb, kVerbLimit) && g_verb[0] != '\0') {
      AppendText(g_key_path, sizeof g_key_path, kVerbSeparator);
      AppendText(g_key_path, sizeof g_key_path, g_verb);
    } else {
      AppendText(g_key_path, sizeof g_key_path, kOpenVerb);
    }
    CloseKey(key);
  } else {
    AppendText(g_key_path, sizeof g_key_path, kOpenVerb);
  }

  if (!OpenClassesKey(g_key_path, &key)) return;
  if (ReadDefaultValue(key, kCommandKey, command, kCommandValueLimit)) {
    DiskProbe probe;
    CutAssociationPath(command, probe);
  } else {
    command[0] = '\0';
  }
  CloseKey(key);
}

bool LocateInterpreter(char* command, LaunchExit& refusal) {
  CopyText(command, kCommandBufferSize, ModulePath());
  if (!ReplaceBaseName(command, kCommandBufferSize, kInterpreterName, StepChar) ||
      DiskProbe().IsFileMissing(command)) {
    command[0] = '\0';
  }
  if (command[0] == '\0') ReadAssociationPath(command);
  if (command[0] == '\0') CopyText(command, kCommandBufferSize, kInterpreterName);

  // A folder on the search path whose name the code page cannot hold is
  // either missed by OpenFile or comes back with "?" for each lost character,
  // which no file name contains (nor any code page 932 trail byte): the name
  // is then looked up again in full.
  if (OpenFile(command, &g_open_record, OF_EXIST) == HFILE_ERROR) {
    if (SearchInAnsi(command)) return true;
    ShowLauncherPathMessage(kTextNotFound, command);
    refusal = LaunchExit::kNotFound;
    return false;
  }
  g_open_record.szPathName[sizeof g_open_record.szPathName - 1] = '\0';
  if (ContainsByte(g_open_record.szPathName, '?')) {
    if (SearchInAnsi(command)) return true;
    ShowLauncherPathMessage(kTextPathNotExpressible, g_open_record.szPathName);
    refusal = LaunchExit::kPathNotExpressible;
    return false;
  }
  CopyText(command, kCommandBufferSize, g_open_record.szPathName);
  return true;
}

}  // namespace mlx::launcher
