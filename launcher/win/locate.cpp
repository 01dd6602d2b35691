// Interpreter search: beside the launcher, the .MXS association, the bare
// name in the system folders and on PATH.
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
// The system directory, the Windows directory and PATH (at most 32,767
// characters), separated by semicolons.
inline constexpr DWORD kFoldersSize = 2 * MAX_PATH + 32767 + 2;
wchar_t g_folders[kFoldersSize];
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

namespace {

// The folders a bare name is looked up in, for SearchPathW: the system
// directory, the Windows directory, then PATH. Never the current directory:
// a compiled program is often started from a prompt in a folder anyone can
// write to (Downloads), where an interpreter of that name may have been
// planted. (OpenFile and a search without folders look there first; safe
// search mode only moves it behind the system folders, still ahead of PATH.)
// The buffer holds the longest PATH a process can have.
const wchar_t* SearchFolders() {
  UINT at = GetSystemDirectoryW(g_folders, MAX_PATH);
  if (at == 0 || at >= MAX_PATH) at = 0;
  g_folders[at++] = L';';
  const UINT windows = GetWindowsDirectoryW(g_folders + at, MAX_PATH);
  at += windows < MAX_PATH ? windows : 0;
  g_folders[at++] = L';';
  const DWORD room = kFoldersSize - at;
  const DWORD path = GetEnvironmentVariableW(L"PATH", g_folders + at, room);
  g_folders[path < room ? at + path : at] = L'\0';
  return g_folders;
}

}  // namespace

bool LocateInterpreter(char* command, LaunchExit& refusal) {
  CopyText(command, kCommandBufferSize, ModulePath());
  if (ReplaceBaseName(command, kCommandBufferSize, kInterpreterName, StepChar) &&
      !DiskProbe().IsFileMissing(command)) {
    return true;
  }
  ReadAssociationPath(command);
  const char* text = kTextNotFound;
  if (ContainsByte(command, '\\') || ContainsByte(command, ':')) {
    // An association that names a path: that file or none.
    if (!DiskProbe().IsFileMissing(command)) return true;
  } else {
    if (command[0] == '\0') CopyText(command, kCommandBufferSize, kInterpreterName);
    // The name is looked up with the wide call: a folder whose name the
    // code page cannot hold is found and then taken in its short form.
    text = SearchInAnsi(SearchFolders(), command);
    if (text == nullptr) return true;
  }
  ShowLauncherPathMessage(text, command);
  refusal = text == kTextNotFound ? LaunchExit::kNotFound : LaunchExit::kPathNotExpressible;
  return false;
}

}  // namespace mlx::launcher
