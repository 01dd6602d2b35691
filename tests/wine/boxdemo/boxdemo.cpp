// boxdemo: the proof program of the Wine test bench. It shows message boxes
// whose CP932 texts hold 0x5C trail bytes (表 = 95 5C, ソ = 83 5C) and
// half-width katakana, owned and unowned, a Yes/No question that decides how
// it ends, and a small dialog; its exit code tells the test what it saw.
//
//   boxdemo.exe          intro box, dialog IDD_DEMO (its Pick button opens
//                        dialog IDD_PICK, which OK hides at once and ends a
//                        moment later; then the picked text goes into the
//                        name field),
//                        then the save question:
//                          Yes -> "saved" box, exit 10 + 2 * list index + (second radio ? 1 : 0)
//                          No  -> exit 20;  dialog cancelled -> exit 30
//   boxdemo.exe /echo    three boxes: its command line, current directory and
//                        the variable BOXDEMO_VALUE; exit 7
//   boxdemo.exe /child   starts "boxdemo.exe /echo" and ends at once; exit 9
//   boxdemo.exe /reg     one box with the default value of
//                        HKEY_CLASSES_ROOT\BoxDemo.File\shell\open\command as
//                        RegQueryValueA reads it into 1,024 bytes; exit code its
//                        size with terminator, 0 when there is none
//   boxdemo.exe /hang    never ends
//   boxdemo.exe /desktop asks for the desktop window at once (under Wine the
//                        first process to ask starts the desktop process, as
//                        a child of its own, when there is no desktop); exit 12
//   boxdemo.exe /hold <file>  opens <file> for reading, shows one box, then
//                        closes it and shows another; exit 11 (3 when the
//                        file does not open)
//   boxdemo.exe /leave   starts "boxdemo.exe /linger" and ends; exit code
//                        its own process id: the lingering process's
//                        creator has ended (as that of Wine's services.exe)
//   boxdemo.exe /linger <handle>  waits for the inherited event <handle>,
//                        two minutes at most
//   boxdemo.exe /release sets the lingering process's event; exit 0
//   boxdemo.exe /stranger <id>  starts "boxdemo.exe /echo" under the process
//                        id <id> once that id is free again; exit 13 when the
//                        echo process got it, 4 when it did not
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "resource.h"

namespace {

// Compiled with -fexec-charset=CP932: these are the CP932 bytes.
constexpr char kIntroCaption[] = "ボックス表示";
constexpr char kIntroText[] = "表示テスト：ソフトウェア\r\nﾊﾝｶｸ ｶﾀｶﾅ ﾃｽﾄ";
constexpr char kConfirmCaption[] = "確認";
constexpr char kQuitCaption[] = "中止";
constexpr char kQuitQuestion[] = "中止しますか？";
constexpr char kSaveCaption[] = "保存";
constexpr char kSaveQuestion[] = "「%s」を保存しますか？";
constexpr char kSavedText[] = "保存しました。ﾃﾞｰﾀ表";
constexpr char kEchoCommandCaption[] = "コマンドライン";
constexpr char kEchoDirectoryCaption[] = "カレント";
constexpr char kEchoVariableCaption[] = "環境";
constexpr char kNoVariable[] = "(なし)";
constexpr char kRegistryCaption[] = "レジストリ";
constexpr char kCommandKey[] = "BoxDemo.File\\shell\\open\\command";
constexpr const char* kKinds[] = {"りんご", "表計算ソフト", "ﾊﾝｶｸｶﾅ"};

constexpr int kExitSaved = 10;
constexpr int kExitNotSaved = 20;
constexpr int kExitCancelled = 30;
constexpr int kExitEcho = 7;
constexpr int kExitChild = 9;
constexpr int kExitHeld = 11;
constexpr int kExitNoFile = 3;
constexpr char kHoldCaption[] = "ファイル";

struct Choice {
  char name[256];
  int kind;
  bool second;
};
Choice g_choice;

// The argument tail: after the program name (quoted or up to a blank or
// tab) and the blanks and tabs that follow it.
//   "C:\x y\boxdemo.exe"  /echo  ->  "/echo"
//   boxdemo.exe\t/hang           ->  "/hang"
const char* ArgumentTail(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  if (*line == '"') {
    ++line;
    while (*line && *line != '"') line = CharNextA(line);
    if (*line == '"') ++line;
  } else {
    while (*line && *line != ' ' && *line != '\t') line = CharNextA(line);
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

bool StartsWith(const char* text, const char* prefix) {
  while (*prefix)
    if (*text++ != *prefix++) return false;
  return true;
}

// The value of `name_equals` ("NAME=") in the environment block, or null.
// GetEnvironmentVariableA is not used: under Wine it cuts a double-byte value
// to its length in characters; the ANSI block has the exact bytes.
const char* FindVariable(const char* name_equals) {
  for (const char* entry = GetEnvironmentStringsA(); *entry; entry += lstrlenA(entry) + 1)
    if (StartsWith(entry, name_equals)) return entry + lstrlenA(name_equals);
  return nullptr;
}

int Echo() {
  MessageBoxA(nullptr, GetCommandLineA(), kEchoCommandCaption, MB_OK);
  char buffer[1024];
  DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  MessageBoxA(nullptr, n > 0 && n < sizeof buffer ? buffer : "?", kEchoDirectoryCaption, MB_OK);
  const char* value = FindVariable("BOXDEMO_VALUE=");
  MessageBoxA(nullptr, value ? value : kNoVariable, kEchoVariableCaption, MB_OK);
  return kExitEcho;
}

int ShowRegistryValue() {
  char value[1024];
  LONG size = sizeof value;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, kCommandKey, value, &size) != ERROR_SUCCESS) {
    MessageBoxA(nullptr, kNoVariable, kRegistryCaption, MB_OK);
    return 0;
  }
  MessageBoxA(nullptr, value, kRegistryCaption, MB_OK);
  return static_cast<int>(size);
}

// Starts this program again with `mode` ("/echo"); false when it could not.
bool StartSelf(const char* mode, DWORD flags, PROCESS_INFORMATION& info, bool inherit = false) {
  char command[MAX_PATH + 48] = "\"";
  DWORD n = GetModuleFileNameA(nullptr, command + 1, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  lstrcatA(command, "\" ");
  lstrcatA(command, mode);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  return CreateProcessA(nullptr, command, nullptr, nullptr, inherit, flags, nullptr, nullptr, &startup, &info) != 0;
}

void Close(const PROCESS_INFORMATION& info) {
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

int StartChild() {
  PROCESS_INFORMATION info{};
  if (!StartSelf("/echo", 0, info)) return 1;
  Close(info);
  return kExitChild;
}

// Wine gives process and thread ids out of one pool and takes a freed id
// back into use once a few hundred are free, the oldest freed first. A
// thread that starts and ends at once takes the next id in that order and
// puts its own at the end.
DWORD WINAPI EndAtOnce(LPVOID) { return 0; }

DWORD CycleOneId() {
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, &id);
  if (!thread) return 0;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return id;
}

// Cycles ids until `wanted` comes round; `before` is the id cycled just
// before it.
bool CycleUntil(DWORD wanted, DWORD& before) {
  for (int i = 0; i < 100000; ++i) {
    const DWORD id = CycleOneId();
    if (id == wanted) return true;
    before = id;
  }
  return false;
}

constexpr char kLingerEvent[] = "boxdemo-linger";
constexpr int kExitStranger = 13;
constexpr int kExitNoStranger = 4;

int Leave() {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE released = CreateEventA(&inherited, TRUE, FALSE, kLingerEvent);
  if (!released) return 1;
  char mode[32];
  wsprintfA(mode, "/linger %lu", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(released)));
  PROCESS_INFORMATION lingering{};
  if (!StartSelf(mode, 0, lingering, true)) return 1;
  Close(lingering);
  return static_cast<int>(GetCurrentProcessId());
}

int Linger(const char* handle) {
  WaitForSingleObject(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(StrToIntA(handle))), 120000);
  return 0;
}

int Release() {
  HANDLE released = OpenEventA(EVENT_MODIFY_STATE, FALSE, kLingerEvent);
  if (!released) return 5;
  SetEvent(released);
  CloseHandle(released);
  return 0;
}

// The id is taken by a thread once it comes round, which puts it back at the
// end of the free ids right behind the id cycled before it. When that one
// comes round again, the next process created gets `id`. Another process of
// the prefix may take an id in between; then the next round is tried.
int StartUnder(DWORD id) {
  for (int round = 0; round < 20; ++round) {
    DWORD before = 0;
    if (!CycleUntil(id, before) || before == 0) break;
    DWORD unused = 0;
    if (!CycleUntil(before, unused)) break;
    PROCESS_INFORMATION echo{};
    if (!StartSelf("/echo", CREATE_SUSPENDED, echo)) return 1;
    if (echo.dwProcessId == id) {
      ResumeThread(echo.hThread);
      WaitForSingleObject(echo.hProcess, INFINITE);
      Close(echo);
      return kExitStranger;
    }
    TerminateProcess(echo.hProcess, 1);
    Close(echo);
  }
  return kExitNoStranger;
}

int HoldFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kExitNoFile;
  MessageBoxA(nullptr, "open", kHoldCaption, MB_OK);
  CloseHandle(file);
  MessageBoxA(nullptr, "closed", kHoldCaption, MB_OK);
  return kExitHeld;
}

// OK on the pick dialog hides it at once and ends it a moment later, as a
// dialog may that still has work to do once it has gone from the screen:
// its modal loop runs on, handling what is sent to the program, until then.
constexpr UINT_PTR kPickTimer = 1;
constexpr int kPickedSize = 256;
constexpr UINT kPickEndMs = 300;

INT_PTR CALLBACK PickDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        char* picked = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
        GetDlgItemTextA(dialog, IDC_PICKED, picked, kPickedSize);
        ShowWindow(dialog, SW_HIDE);
        SetTimer(dialog, kPickTimer, kPickEndMs, nullptr);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_TIMER:
      KillTimer(dialog, kPickTimer);
      EndDialog(dialog, IDOK);
      return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK DemoDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND kinds = GetDlgItem(dialog, IDC_KIND);
      for (const char* kind : kKinds) SendMessageA(kinds, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kind));
      SendMessageA(kinds, CB_SETCURSEL, 0, 0);
      CheckRadioButton(dialog, IDC_FIRST, IDC_SECOND, IDC_FIRST);
      DragAcceptFiles(dialog, TRUE);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDC_CONFIRM: {
          char name[256];
          GetDlgItemTextA(dialog, IDC_NAME, name, sizeof name);
          MessageBoxA(dialog, name, kConfirmCaption, MB_OK);
          return TRUE;
        }
        case IDC_PICK: {
          char picked[kPickedSize] = "";
          if (DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PICK), dialog, PickDialogProc,
                              reinterpret_cast<LPARAM>(picked)) == IDOK)
            SetDlgItemTextA(dialog, IDC_NAME, picked);
          return TRUE;
        }
        case IDOK:
          GetDlgItemTextA(dialog, IDC_NAME, g_choice.name, sizeof g_choice.name);
          g_choice.kind = static_cast<int>(SendDlgItemMessageA(dialog, IDC_KIND, CB_GETCURSEL, 0, 0));
          g_choice.second = IsDlgButtonChecked(dialog, IDC_SECOND) == BST_CHECKED;
          EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          if (MessageBoxA(dialog, kQuitQuestion, kQuitCaption, MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
            EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      return FALSE;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wparam);
      char path[MAX_PATH];
      if (DragQueryFileA(drop, 0, path, sizeof path) > 0) SetDlgItemTextA(dialog, IDC_NAME, path);
      DragFinish(drop);
      return TRUE;
    }
  }
  (void)lparam;
  return FALSE;
}

int MainFlow(HINSTANCE instance) {
  MessageBoxA(nullptr, kIntroText, kIntroCaption, MB_OK | MB_ICONINFORMATION);
  if (DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_DEMO), nullptr, DemoDialogProc, 0) != IDOK)
    return kExitCancelled;
  char question[512];
  wsprintfA(question, kSaveQuestion, g_choice.name);
  if (MessageBoxA(nullptr, question, kSaveCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) return kExitNotSaved;
  MessageBoxA(nullptr, kSavedText, kSaveCaption, MB_OK);
  return kExitSaved + 2 * g_choice.kind + (g_choice.second ? 1 : 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const char* tail = ArgumentTail(GetCommandLineA());
  if (StartsWith(tail, "/echo")) return Echo();
  if (StartsWith(tail, "/child")) return StartChild();
  if (StartsWith(tail, "/reg")) return ShowRegistryValue();
  if (StartsWith(tail, "/hold ")) return HoldFile(tail + 6);
  if (StartsWith(tail, "/desktop")) return GetDesktopWindow() != nullptr ? 12 : 2;
  if (StartsWith(tail, "/stranger ")) return StartUnder(static_cast<DWORD>(StrToIntA(tail + 10)));
  if (StartsWith(tail, "/leave")) return Leave();
  if (StartsWith(tail, "/linger ")) return Linger(tail + 8);
  if (StartsWith(tail, "/release")) return Release();
  if (StartsWith(tail, "/hang")) {
    Sleep(INFINITE);
    return 1;
  }
  return MainFlow(instance);
}
