// WindowsSystem::DescribeGitTags: git.exe found in the folders of PATH
// alone, never in the current folder (where a project's files, or anyone's,
// could plant one), started by its full name with CreateProcessW, its
// standard output and error read through pipes.
#include <windows.h>

#include <string>

#include "mlxkit/windows/file_calls.h"
#include "mlxkit/windows/wide_text.h"
#include "mlxkit/windows/windows_system.h"

namespace mlx::kit {
namespace {

// One argument quoted as the C runtime splits a command line: backslashes
// are literal except before a quote, where they are doubled; the quote
// escaped.
//   proj\ -> "proj\\"    a"b -> "a\"b"    C:\x y -> "C:\x y"
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::string ReadToEnd(HANDLE pipe) {
  std::string text;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(pipe, block, sizeof block, &got, nullptr) && got > 0) text.append(block, got);
  return text;
}

// Both ends of a pipe whose write end the child inherits.
bool ChildPipe(HANDLE& read, HANDLE& write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

bool WindowsSystem::DescribeGitTags(const std::string& folder, std::string& output,
                                    std::string& error) {
  std::wstring where;
  if (!WideFromUtf8(folder.empty() ? std::string(".") : folder, where)) {
    error = "the project's folder is not valid UTF-8";
    return false;
  }
  const DWORD path_size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(path_size, L'\0');
  if (path_size == 0 || GetEnvironmentVariableW(L"PATH", path.data(), path_size) == 0) {
    error = "git is not installed (PATH is not set)";
    return false;
  }
  std::wstring git(32768, L'\0');
  const DWORD found = SearchPathW(path.c_str(), L"git.exe", nullptr,
                                  static_cast<DWORD>(git.size()), git.data(), nullptr);
  if (found == 0 || found >= git.size()) {
    error = "git is not installed (no git.exe on PATH)";
    return false;
  }
  git.resize(found);
  std::wstring command_line = L"git -C " + Quoted(where) + L" describe --tags --long";
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!ChildPipe(out_read, out_write)) {
    error = "cannot start git: " + SystemErrorText(CauseOf(GetLastError()));
    return false;
  }
  if (!ChildPipe(err_read, err_write)) {
    error = "cannot start git: " + SystemErrorText(CauseOf(GetLastError()));
    CloseHandle(out_read);
    CloseHandle(out_write);
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(git.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  const DWORD start_error = GetLastError();
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    error = "cannot start " + Utf8FromWide(git) + ": " + SystemErrorText(CauseOf(start_error));
    return false;
  }
  output = ReadToEnd(out_read);
  std::string messages = ReadToEnd(err_read);
  CloseHandle(out_read);
  CloseHandle(err_read);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (status == 0) return true;
  while (!messages.empty() && (messages.back() == '\n' || messages.back() == '\r'))
    messages.pop_back();
  error = messages.empty() ? std::string("git describe failed") : messages;
  return false;
}

}  // namespace mlx::kit
