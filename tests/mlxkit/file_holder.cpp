// file_holder.exe: holds a file open as a virus scanner or an indexer does,
// then lets go when told to, for the tests of replacing a held output.
//
//   file_holder.exe FILE PROGRAM [ARGS...]
//
// Opens FILE for reading and shares it with nobody (no other program may
// open, rename or replace it), says "held\n" on its standard output and
// waits for a line on its standard input. Then it starts PROGRAM ARGS (the
// rest of this command line, verbatim), whose standard output and error go
// where the helper's standard error goes, and waits for either the program
// to end or a second line on its standard input: on that line it closes FILE
// and says "released\n". Once the program has ended it says "exit <code>\n"
// and closes FILE if it still held it. Its own exit status is 0, or 1 when it
// could not do its part (the reason on its standard error).
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

HANDLE g_in, g_out, g_err;
HANDLE g_line_read;  // set when the second line came in

void Say(HANDLE to, const char* text) {
  DWORD wrote = 0;
  WriteFile(to, text, static_cast<DWORD>(std::strlen(text)), &wrote, nullptr);
}

int Fail(const char* what) {
  char line[160];
  std::snprintf(line, sizeof line, "file_holder: %s (error %lu)\n", what, GetLastError());
  Say(g_err, line);
  return 1;
}

// "a b" c d -> c d: the command line after the given number of arguments.
const wchar_t* After(const wchar_t* line, int arguments) {
  for (int i = 0; i < arguments; ++i) {
    bool quoted = false;
    while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
      if (*line == L'"') quoted = !quoted;
      ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
  }
  return line;
}

// Reads up to and with a newline; false at the end of the input first.
bool ReadLine() {
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadFile(g_in, &c, 1, &got, nullptr) || got == 0) return false;
    if (c == '\n') return true;
  }
}

DWORD WINAPI WaitForRelease(void*) {
  if (ReadLine()) SetEvent(g_line_read);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  g_in = GetStdHandle(STD_INPUT_HANDLE);
  g_out = GetStdHandle(STD_OUTPUT_HANDLE);
  g_err = GetStdHandle(STD_ERROR_HANDLE);
  if (argc < 3) {
    Say(g_err, "usage: file_holder.exe FILE PROGRAM [ARGS...]\n");
    return 1;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail("cannot open the file");
  Say(g_out, "held\n");
  if (!ReadLine()) return Fail("no line to start on");

  SetHandleInformation(g_err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = g_err;
  startup.hStdError = g_err;
  static wchar_t command[32768];
  lstrcpynW(command, After(GetCommandLineW(), 2), sizeof command / sizeof command[0]);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return Fail("cannot start the program");
  }
  CloseHandle(process.hThread);

  g_line_read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE reader = CreateThread(nullptr, 0, WaitForRelease, nullptr, 0, nullptr);
  if (g_line_read == nullptr || reader == nullptr) return Fail("cannot wait for the line");
  const HANDLE waits[] = {process.hProcess, g_line_read};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    Say(g_out, "released\n");
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  char line[32];
  std::snprintf(line, sizeof line, "exit %lu\n", code);
  Say(g_out, line);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // The reader may still wait for a line that never comes.
  ExitProcess(0);
}
