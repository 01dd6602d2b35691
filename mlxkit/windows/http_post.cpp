// WindowsSystem::HttpPost through WinHTTP, the system's HTTP client (proxy
// settings and certificate store as the system has them). winhttp.dll is
// loaded from the system folder at the first time stamp, not at start: most
// runs of mlxkit.exe never post anything.
#include <windows.h>
#include <winhttp.h>

#include <string>
#include <vector>

#include "mlxkit/windows/wide_text.h"
#include "mlxkit/windows/windows_system.h"

namespace mlx::kit {
namespace {

// The WinHTTP calls used, found by name once.
struct WinHttp {
  // Each pointer takes its type from the WinHTTP declaration, so calls through it are checked
  // against the header's signature; all stay null until LoadWinHttp finds them.
  decltype(&WinHttpCrackUrl) crack_url = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpSetTimeouts) set_timeouts = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) open_request = nullptr;
  decltype(&WinHttpSendRequest) send_request = nullptr;
  decltype(&WinHttpReceiveResponse) receive_response = nullptr;
  decltype(&WinHttpQueryHeaders) query_headers = nullptr;
  decltype(&WinHttpReadData) read_data = nullptr;
  decltype(&WinHttpCloseHandle) close_handle = nullptr;
  // True only when winhttp.dll loaded and every one of the ten names was found; HttpPost tests it
  // before calling any pointer.
  bool loaded = false;
};

// GetProcAddress gives a generic function pointer; the cast through void* turns it into the typed
// pointer F, left null when the name is not exported.
template <typename F>
bool Find(HMODULE module, const char* name, F& f) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return f != nullptr;
}

const WinHttp& LoadWinHttp() {
  // A function-local static is built once, on the first call; a failed load is kept and not
  // retried, and the module is never freed, so the pointers stay valid for the process.
  static const WinHttp calls = [] {
    WinHttp w;
    const HMODULE m = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The && chain stops at the first missing name, leaving loaded false and the rest of the
    // pointers null.
    w.loaded = m != nullptr && Find(m, "WinHttpCrackUrl", w.crack_url) &&
               Find(m, "WinHttpOpen", w.open) && Find(m, "WinHttpSetTimeouts", w.set_timeouts) &&
               Find(m, "WinHttpConnect", w.connect) &&
               Find(m, "WinHttpOpenRequest", w.open_request) &&
               Find(m, "WinHttpSendRequest", w.send_request) &&
               Find(m, "WinHttpReceiveResponse", w.receive_response) &&
               Find(m, "WinHttpQueryHeaders", w.query_headers) &&
               Find(m, "WinHttpReadData", w.read_data) &&
               Find(m, "WinHttpCloseHandle", w.close_handle);
    return w;
  }();
  return calls;
}

// The reason of a failed WinHTTP call, in words for the common ones.
std::string Reason(DWORD code) {
  // Takes the GetLastError value of a failed WinHTTP call; a code not listed comes back as its
  // number, e.g. "WinHTTP error 12175".
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the server did not answer in time";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the connection ended without a valid answer";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name cannot be resolved";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "not an http or https address";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

// One handle, closed at the end of the scope.
class Handle {
 public:
  Handle(const WinHttp& w, HINTERNET h) : w_(w), h_(h) {}
  ~Handle() {
    // A failed open gives a null handle, which is not passed to close_handle.
    if (h_ != nullptr) w_.close_handle(h_);
  }
  // Not copyable, so each handle is closed exactly once.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }

 private:
  const WinHttp& w_;
  HINTERNET h_;
};

}  // namespace

bool WindowsSystem::HttpPost(const char* url, const char* content_type,
                             std::span<const uint8_t> body, long timeout_seconds,
                             std::vector<uint8_t>& answer, std::string& why) {
  const WinHttp& w = LoadWinHttp();
  if (!w.loaded) {
    why = "WinHTTP (winhttp.dll) cannot be loaded";
    return false;
  }
  std::wstring wide_url;
  std::wstring header;
  if (!WideFromUtf8(url, wide_url) ||
      !WideFromUtf8(std::string("Content-Type: ") + content_type, header)) {
    why = "not an http or https address";
    return false;
  }
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer makes WinHttpCrackUrl point the field into wide_url instead
  // of copying, so host and path are copied out below while wide_url still lives.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!w.crack_url(wide_url.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    why = "not an http or https address";
    return false;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // Locals are destroyed in reverse, so on every return below the request closes first, then the
  // connection, then the session.
  const Handle session(w, w.open(L"mlxkit", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  // One timeout for resolving, connecting, sending and receiving: 30 seconds becomes 30000 ms for
  // each.
  const int ms = static_cast<int>(timeout_seconds * 1000);
  if (session.get() == nullptr || !w.set_timeouts(session.get(), ms, ms, ms, ms)) {
    why = Reason(GetLastError());
    return false;
  }
  // A failed connect leaves request null without calling open_request, so the check below still
  // reads connect's last error.
  const Handle connection(w, w.connect(session.get(), host.c_str(), parts.nPort, 0));
  const Handle request(
      w, connection.get() == nullptr
             ? nullptr
             : w.open_request(connection.get(), L"POST", path.c_str(), nullptr,
                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                              parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  // The same size as both the optional data and the total length sends the whole body in the one
  // WinHttpSendRequest call.
  const auto size = static_cast<DWORD>(body.size());
  if (request.get() == nullptr ||
      !w.send_request(request.get(), header.c_str(), static_cast<DWORD>(-1),
                      const_cast<uint8_t*>(body.data()), size, size, 0) ||
      !w.receive_response(request.get(), nullptr)) {
    why = Reason(GetLastError());
    return false;
  }
  DWORD status = 0;
  DWORD status_size = sizeof status;
  // WINHTTP_QUERY_FLAG_NUMBER returns the status as a DWORD in status instead of as text.
  if (!w.query_headers(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                       WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                       WINHTTP_NO_HEADER_INDEX)) {
    why = Reason(GetLastError());
    return false;
  }
  // Any other status fails with its number, e.g. "HTTP status 404".
  if (status != 200) {
    why = "HTTP status " + std::to_string(status);
    return false;
  }
  // A time-stamp reply is a few kilobytes; far more is not one.
  constexpr size_t kMostAnswer = 1024 * 1024;
  // Emptied first so nothing from an earlier call remains; after a failure below it can hold part
  // of the body.
  answer.clear();
  for (;;) {
    uint8_t block[8192];
    DWORD got = 0;
    if (!w.read_data(request.get(), block, sizeof block, &got)) {
      why = Reason(GetLastError());
      return false;
    }
    // Zero bytes read marks the end of the body.
    if (got == 0) break;
    // Checked before appending: with 1048000 bytes held, 8192 more would pass 1048576, and the
    // call fails.
    if (answer.size() + got > kMostAnswer) {
      why = "the answer is too large for a time-stamp reply";
      return false;
    }
    answer.insert(answer.end(), block, block + got);
  }
  return true;
}

}  // namespace mlx::kit
