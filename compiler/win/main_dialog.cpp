// The main dialog (template 1000), shown when the compiler starts without
// arguments: direction, launcher template, file name with the recent-file
// history in its list, password. Every press of Execute runs one operation;
// the dialog asks before an existing output is replaced and refuses an
// output that would carry the source's own name.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdio>

#include "compiler/dialog_ids.h"
#include "compiler/history.h"
#include "compiler/win/ansi_path.h"
#include "compiler/win/settings_file.h"
#include "compiler/win/system_libraries.h"
#include "compiler/win/windows_host.h"
#include "packaging/messages.h"
#include "packaging/operation_runner.h"

namespace mlx {
namespace {

constexpr char kHelpFile[] = "MLXKIT.HLP";
constexpr size_t kDroppedPathStore = 260;

// Open-file filters, one each: display text, pattern, and the list's final
// terminator (the literal's own).
constexpr char kScriptFilter[] = "Marlix(*.MXS;*.BAT)\0*.MXS;*.BAT\0";
constexpr char kProgramFilter[] = "ExeFile(*.EXE)\0*.EXE\0";

// The open-file record in its first, 76-byte form (OPENFILENAME_SIZE_VERSION_400W,
// up to lpTemplateName); hidden read-only box, an existing path and file only.
// The wide form, so that a file in a folder the ANSI code page cannot name
// comes back whole and can be given in its short form.
constexpr DWORD kOpenRecordSize = offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR);
static_assert(kOpenRecordSize == 76);
constexpr DWORD kOpenFlags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
static_assert(kOpenFlags == 0x1804);

Direction CheckedDirection(HWND dialog) {
  return IsDlgButtonChecked(dialog, IDC_TO_EXE) == BST_CHECKED ? Direction::kCompile
                                                               : Direction::kRecompile;
}

void CentreOnDesktop(HWND dialog) {
  RECT desktop;
  RECT own;
  GetWindowRect(GetDesktopWindow(), &desktop);
  GetWindowRect(dialog, &own);
  const int x = desktop.right / 2 - (own.right - own.left) / 2;
  const int y = desktop.bottom / 2 - (own.bottom - own.top) / 2;
  SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
}

// The history in the list of the file name field, most recent first, empty
// entries left out. Emptying the list empties the field too.
void FillHistory(HWND dialog) {
  HWND combo = GetDlgItem(dialog, IDC_FILE_NAME);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  SettingsFile profile;
  for (int n = 1; n <= kHistorySize; ++n) {
    char key[8];
    char value[kHistoryValueStore];
    HistoryKey(n, key);
    profile.Read(key, value, sizeof value);
    if (value[0] != '\0') SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(value));
  }
}

void RecordInHistory(const char* name) {
  SettingsFile profile;
  PushHistory(profile, name);
}

// "%sがすでに存在しますが実行しますか?" for an output that exists, asked
// directly (never silenced); true when there is nothing to ask or the answer
// is Yes.
bool MayWriteOutput(WindowsFiles& files, const char* output) {
  if (files.IsFileMissing(output)) return true;
  char question[kMessageStore];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The text has one %s; an output name of at most 511 bytes always fits.
  std::snprintf(question, sizeof question, MessageText(Message::kOverwriteQuestion), output);
#pragma GCC diagnostic pop
  return MessageBoxA(g_message_owner, question, kCaption, MB_YESNO) == IDYES;
}

void OnExecute(HWND dialog) {
  const Direction direction = CheckedDirection(dialog);
  const TemplateChoice template_choice =
      IsDlgButtonChecked(dialog, IDC_FORMAT_32) == BST_CHECKED ? kTemplate32 : kTemplate16;

  // The name exactly as typed: no blanks trimmed, no quotes removed.
  char source[kPathStore] = "";
  GetDlgItemTextA(dialog, IDC_FILE_NAME, source, sizeof source);
  if (source[0] == '\0') return;

  // A name whose output name would not fit is reported as the operations
  // report it, before anything is asked.
  WindowsFiles files;
  WindowsFeedback feedback;
  char output_store[kPathStore];
  const char* output = NameOutput(source, nullptr, direction, output_store, NextAnsiChar);
  if (output == nullptr) {
    feedback.ShowPathMessage(Message::kCannotCreate, source);
    return;
  }
  // Kept in this order for compatibility: the overwrite question comes
  // before the same-name refusal, so a user may answer Yes and still be
  // refused.
  if (!MayWriteOutput(files, output)) return;
  if (lstrcmpiA(output, source) == 0) {
    feedback.ShowMessage(Message::kSameName);
    return;
  }

  // At most 63 bytes; blanks around the text belong to the password.
  char password[kPasswordStore] = "";
  GetDlgItemTextA(dialog, IDC_PASSWORD, password, sizeof password);
  RunOperation(files, feedback, g_settings, {direction, template_choice, password, source, output});

  // Recorded whatever the outcome, a name that failed included.
  RecordInHistory(source);
  FillHistory(dialog);
  SetDlgItemTextA(dialog, IDC_FILE_NAME, source);
}

void OnBrowse(HWND dialog) {
  const bool compile = CheckedDirection(dialog) == Direction::kCompile;
  wchar_t filter[sizeof kScriptFilter + sizeof kProgramFilter];
  if (MultiByteToWideChar(CP_ACP, 0, compile ? kScriptFilter : kProgramFilter,
                          compile ? sizeof kScriptFilter : sizeof kProgramFilter, filter,
                          sizeof filter / sizeof filter[0]) == 0) {
    return;
  }
  wchar_t file[kPathStore] = L"";
  OPENFILENAMEW record{};
  record.lStructSize = kOpenRecordSize;
  record.hwndOwner = dialog;
  record.lpstrFilter = filter;
  record.nFilterIndex = 1;
  record.lpstrFile = file;
  record.nMaxFile = kPathStore;
  record.Flags = kOpenFlags;
  if (!GetOpenFileNameWFromSystem(&record)) return;
  char path[kPathStore];
  const AnsiPathForm form = PathInAnsi(file, path, sizeof path);
  if (form == AnsiPathForm::kExact || form == AnsiPathForm::kShort) {
    SetDlgItemTextA(dialog, IDC_FILE_NAME, path);
  } else {
    ShowPathNotExpressible(file, form);
  }
}

// The first dropped file goes into the file name field; nothing runs.
void OnDropFiles(HWND dialog, HDROP drop) {
  // Kept for compatibility: the drop point is asked for and not used.
  POINT point;
  DragQueryPointFromSystem(drop, &point);
  char path[kDroppedPathStore] = "";
  DragQueryFileFromSystem(drop, 0, path, sizeof path);
  // A path the code page cannot hold goes in as its short form; one that is
  // merely long is cut to the store as always.
  wchar_t wide[kPathStore];
  const UINT length = DragQueryFileWFromSystem(drop, 0, wide, kPathStore);
  const AnsiPathForm form = length > 0 && length < kPathStore && !SurvivesInAnsi(wide)
                               ? PathInAnsi(wide, path, sizeof path)
                               : AnsiPathForm::kExact;
  if (form != AnsiPathForm::kExact && form != AnsiPathForm::kShort) {
    ShowPathNotExpressible(wide, form);
  } else {
    SetDlgItemTextA(dialog, IDC_FILE_NAME, path);
  }
  DragFinishFromSystem(drop);
}

void OnExit(HWND dialog) {
  EndDialog(dialog, 0);
  g_message_owner = nullptr;
}

void OnInitDialog(HWND dialog) {
  g_message_owner = dialog;
  CentreOnDesktop(dialog);
  CheckDlgButton(dialog, IDC_TO_EXE, BST_CHECKED);
  CheckDlgButton(dialog, IDC_FORMAT_32, BST_CHECKED);
  FillHistory(dialog);
  DragAcceptFilesFromSystem(dialog, TRUE);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM first, LPARAM /*second*/) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(dialog);
      return TRUE;  // the dialog manager sets the first focus
    case WM_COMMAND:
      switch (LOWORD(first)) {
        case IDOK:
          OnExecute(dialog);
          return TRUE;
        case IDCANCEL:
          OnExit(dialog);
          return TRUE;
        case IDC_BROWSE:
          OnBrowse(dialog);
          return TRUE;
        case IDC_HELP_BUTTON:
          WinHelpA(dialog, kHelpFile, HELP_CONTENTS, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_DROPFILES:
      OnDropFiles(dialog, reinterpret_cast<HDROP>(first));
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void RunMainDialog() {
  DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
}

}  // namespace mlx
