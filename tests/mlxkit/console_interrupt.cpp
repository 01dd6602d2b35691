// console_interrupt.exe: presses Ctrl+C in the console of a program held
// mid-way, for the command table under Wine.
//
//   console_interrupt.exe PROGRAM [ARGS...]
//
// Starts PROGRAM ARGS (the rest of this command line, verbatim) in a console
// of its own that it shares with this helper, its standard error going where
// the helper's goes. The program says "held\n" on its standard output when
// it has reached its hold point (the tests' held fixture); the helper then
// writes "held\n" to its own standard output and waits for a line on its
// standard input, so that the test can look at the files first. Then it
// sends Ctrl+C to the console's processes (ignoring it itself),
// waits for the program to end and writes "exit <code>\n". A program that
// ends without reaching the hold gives "ended before the hold\n" and then
// its exit code. The helper's own exit status is 0, or 1 when it could not
// do its part (the reason on its standard error).
//
// Ctrl+Break cannot be pressed this way under Wine 8: its console server
// passes on Ctrl+C only (GenerateConsoleCtrlEvent fails for the other).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

HANDLE saved_in, saved_out, saved_err;

void Say(HANDLE to, const char* text) {
  DWORD wrote = 0;
  WriteFile(to, text, static_cast<DWORD>(std::strlen(text)), &wrote, nullptr);
}

int Fail(const char* what) {
  char line[160];
  std::snprintf(line, sizeof line, "console_interrupt: %s (error %lu)\n", what, GetLastError());
  Say(saved_err, line);
  return 1;
}

// The command line after this program's own name: "a b" c -> c.
const wchar_t* AfterOwnName(const wchar_t* line) {
  bool quoted = false;
  while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// Reads `in` up to and with a newline; false at its end first.
bool ReadLine(HANDLE in) {
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) return false;
    if (c == '\n') return true;
  }
}

}  // namespace

int wmain(int argc, wchar_t**) {
  saved_in = GetStdHandle(STD_INPUT_HANDLE);
  saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
  saved_err = GetStdHandle(STD_ERROR_HANDLE);
  if (argc < 2) {
    Say(saved_err, "usage: console_interrupt.exe PROGRAM [ARGS...]\n");
    return 1;
  }

  // A console of our own: wine gives a program started from Unix with its
  // output redirected a console that takes no events. The program started
  // below shares the new one.
  FreeConsole();
  if (!AllocConsole()) return Fail("cannot make a console");

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE child_in_read, child_in_write, child_out_read, child_out_write, child_err;
  if (!CreatePipe(&child_in_read, &child_in_write, &inheritable, 0) ||
      !CreatePipe(&child_out_read, &child_out_write, &inheritable, 0) ||
      !SetHandleInformation(child_in_write, HANDLE_FLAG_INHERIT, 0) ||
      !SetHandleInformation(child_out_read, HANDLE_FLAG_INHERIT, 0) ||
      !DuplicateHandle(GetCurrentProcess(), saved_err, GetCurrentProcess(), &child_err, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Fail("cannot make the program's standard handles");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in_read;
  startup.hStdOutput = child_out_write;
  startup.hStdError = child_err;
  PROCESS_INFORMATION process{};
  static wchar_t command_line[32768];
  const wchar_t* tail = AfterOwnName(GetCommandLineW());
  if (std::wcslen(tail) >= sizeof command_line / sizeof command_line[0]) {
    return Fail("command line too long");
  }
  std::wcscpy(command_line, tail);
  if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return Fail("cannot start the program");
  }
  CloseHandle(child_in_read);
  CloseHandle(child_out_write);
  CloseHandle(child_err);

  if (ReadLine(child_out_read)) {
    Say(saved_out, "held\n");
    if (!ReadLine(saved_in)) return Fail("no go-ahead from the test");
    // The event goes to every process of the console: this one lets it pass.
    SetConsoleCtrlHandler(nullptr, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return Fail("cannot press Ctrl+C");
  } else {
    Say(saved_out, "ended before the hold\n");
  }
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
    return Fail("cannot wait for the program");
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  char line[40];
  std::snprintf(line, sizeof line, "exit %lu\n", code);
  Say(saved_out, line);
  return 0;
}
