// Request and report files exchanged between the test library and mlxauto.exe.
//
// Both are plain text, one record per line, every string written as "x" and
// the hex of its exact bytes (so tabs, quotes, blanks, empty strings and CP932
// bytes pass unchanged). Both sides build this file, so the format lives here.
//
//   request                               report
//   mlxauto-request 1                     mlxauto-report 1
//   reg set HKCR x2E6D7873 x x6D7866696C65  regvalue x6D7866696C65 | regvalue -
//   application x5A3A5C...                started 1
//   command x22...                        box 0 0 1 x2333... x... x... x... 6,7 6 1 6
//   directory x5A3A5C...                  value x...
//   env x4E414D45 x56414C5545             problem x...
//   answer 6                              exit 0
//   timeout 60000                         timedout 0
//   pause 0                               open 0 x5A3A5C...  (after its box)
//   openfiles 1                           running 1 x73657276...  (at the time limit)
//   step wait 101 x
//   step settext 101 x955C
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mlxauto {

// Message-box button ids (IDOK, IDCANCEL, ...); also what a test answers.
enum class Button : int {
  Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7,
  TryAgain = 10, Continue = 11,
};

enum class Root { ClassesRoot, CurrentUser, LocalMachine };

// One registry change or read, applied before the program starts.
struct RegOp {
  enum class Kind { Set, Delete, Get };
  Kind kind = Kind::Set;
  Root root = Root::ClassesRoot;
  std::string key;   // CP932, below root, e.g. "MXSFile\\shell\\open\\command"
  std::string name;  // value name; empty = the key's default value
  std::string data;  // Set: REG_SZ text without its terminator
};

// One action on a dialog of the program, executed in order.
struct Step {
  enum class Kind {
    Wait,         // wait for a top-level window with control `control` (and caption `text` if not empty)
                  // whose presses have all been handled
    SetText,      // WM_SETTEXT `text` on `control`
    Click,        // BM_CLICK on `control`, returns when the click has been handled
    GetText,      // value: text of `control`
    Checked,      // value: "1" when `control` is checked, "0" otherwise
    Items,        // value: the items of combo box `control`, each followed by "\n"
    Select,       // CB_SETCURSEL `index` on combo box `control`
    Drop,         // WM_DROPFILES of `files` on the dialog
    Close,        // BM_CLICK on `control`, then wait until the dialog is gone
    CloseWindow,  // WM_CLOSE to the dialog, then wait until it is gone
    Press,        // BM_CLICK sent to `control`; does not wait (the handler may open a modal dialog)
    Controls,     // value: a line per control of the dialog, in Z order (see winetest.h)
  };
  Kind kind = Kind::Wait;
  int control = 0;
  std::string text;
  int index = 0;
  std::vector<std::string> files;
};

struct Request {
  std::vector<RegOp> registry;
  bool run = false;              // false: registry work only
  std::string application;       // CreateProcessA application name; empty = none
  std::string command_line;      // exact command line
  std::string directory;         // current directory; empty = mlxauto's own
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;  // nullopt = remove
  std::vector<int> answers;      // button ids, one per box in order
  std::vector<Step> steps;
  int timeout_ms = 60000;
  bool follow_children = false;  // also watch processes started by the program
  int pause_ms = 0;              // wait before each look at the windows (a helper slowed down by load)
  bool list_open_files = false;  // at each box, list the files the watched processes hold open
};

// A file a watched process held open when a box appeared.
struct OpenFile {
  int process = 0;   // as Box::process
  std::string path;  // CP932, e.g. "Z:\\tmp\\a.mxs"
};

struct Box {
  int process = 0;           // 0 = the started program, 1.. = its descendants in order of discovery
  int step = 0;              // number of steps finished when the box appeared
  bool owned = false;        // GW_OWNER is set
  std::string owner_class;   // class name of the owner, e.g. "#32770"
  std::string owner_caption; // CP932
  std::string caption;       // CP932
  std::string text;          // CP932, exact bytes of the static text control
  std::vector<int> buttons;  // ids of the visible buttons, ascending
  int default_button = 0;    // id of the BS_DEFPUSHBUTTON button, 0 if none
  bool icon = false;         // an icon is shown
  int pressed = 0;           // id of the button the bench pressed
  std::vector<OpenFile> open_files;  // with Request::list_open_files: files (not directories) held open
};

struct Report {
  bool started = false;
  std::uint32_t exit_code = 0;
  bool timed_out = false;
  std::vector<Box> boxes;
  std::vector<std::string> values;                     // from read steps, in order
  std::vector<std::optional<std::string>> reg_values;  // from RegOp::Kind::Get, in order
  std::vector<std::string> problems;                   // what went wrong in the bench itself
  std::vector<std::pair<int, std::string>> left_running;  // at the time limit: process index, executable
};

std::string Hex(std::string_view bytes);  // "x" + hex digits

std::string FormatRequest(const Request& request);
bool ParseRequest(std::string_view text, Request& request, std::string& error);
std::string FormatReport(const Report& report);
bool ParseReport(std::string_view text, Report& report, std::string& error);

}  // namespace mlxauto
