// mlxkit_pipe_feeder.exe, a test helper: serves bytes through a named pipe to
// the one program it starts, as a build tool hands mlxkit.exe a password
// with --password-file \\.\pipe\NAME.
//
//   mlxkit_pipe_feeder NAME HEX COMMAND-LINE
//     NAME          the pipe is \\.\pipe\NAME
//     HEX           the bytes to serve, two hex digits each ("" serves none:
//                   the pipe is closed at once after the connection)
//     COMMAND-LINE  the child's whole command line, one argument
// Ends with the child's exit status; 90 and up are its own failures. It never
// waits for a connection the child will not make: a child that ends first
// ends the wait.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

bool BytesFromHex(const wchar_t* hex, std::string& bytes) {
  const size_t length = std::wcslen(hex);
  if (length % 2 != 0) return false;
  for (size_t i = 0; i < length; i += 2) {
    const wchar_t pair[3] = {hex[i], hex[i + 1], L'\0'};
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(pair, &end, 16);
    if (end != pair + 2) return false;
    bytes.push_back(static_cast<char>(value));
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string bytes;
  if (argc != 4 || !BytesFromHex(argv[2], bytes)) return 90;
  const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 91;

  std::wstring command_line = argv[3];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child))
    return 92;

  OVERLAPPED connection{};
  connection.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool connected = ConnectNamedPipe(pipe, &connection) != 0;
  if (!connected) {
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (error == ERROR_IO_PENDING) {
      const HANDLE events[] = {connection.hEvent, child.hProcess};
      DWORD ignored = 0;
      connected = WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 &&
                  GetOverlappedResult(pipe, &connection, &ignored, FALSE);
      if (!connected) CancelIo(pipe);
    }
  }
  if (connected && !bytes.empty()) {
    OVERLAPPED write{};
    write.hEvent = connection.hEvent;
    ResetEvent(write.hEvent);
    DWORD wrote = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write) &&
        GetLastError() == ERROR_IO_PENDING)
      GetOverlappedResult(pipe, &write, &wrote, TRUE);
    FlushFileBuffers(pipe);
  }
  CloseHandle(pipe);

  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 93;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(connection.hEvent);
  return static_cast<int>(status);
}
