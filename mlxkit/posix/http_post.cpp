// PosixSystem::HttpPost through libcurl: one POST, the whole exchange bounded
// by the timeout, redirects not followed, only HTTP and HTTPS. libcurl
// (libcurl.so.4, Debian's libcurl4) is opened at the first time stamp, not
// linked: it and the libraries it pulls in would double the memory of every
// run of mlxkit, most of which post nothing.
#include <curl/curl.h>
#include <dlfcn.h>

#include <string>
#include <vector>

#include "mlxkit/posix/posix_system.h"

namespace mlx::kit {
namespace {

// The libcurl calls used, found by name once.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  bool ready = false;
};

template <typename F>
bool Find(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

const Curl& LoadCurl() {
  static const Curl calls = [] {
    Curl c;
    void* l = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    c.ready = l != nullptr && Find(l, "curl_global_init", c.global_init) &&
              Find(l, "curl_easy_init", c.easy_init) &&
              Find(l, "curl_easy_setopt", c.easy_setopt) &&
              Find(l, "curl_easy_perform", c.easy_perform) &&
              Find(l, "curl_easy_getinfo", c.easy_getinfo) &&
              Find(l, "curl_easy_cleanup", c.easy_cleanup) &&
              Find(l, "curl_easy_strerror", c.easy_strerror) &&
              Find(l, "curl_slist_append", c.slist_append) &&
              Find(l, "curl_slist_free_all", c.slist_free_all) &&
              c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return c;
  }();
  return calls;
}

size_t TakeAnswer(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<std::vector<uint8_t>*>(user);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // A time-stamp reply is a few kilobytes; far more is not one.
  constexpr size_t kMostAnswer = 1024 * 1024;
  if (answer->size() + size * count > kMostAnswer) return 0;
  answer->insert(answer->end(), bytes, bytes + size * count);
  return size * count;
}

}  // namespace

bool PosixSystem::HttpPost(const char* url, const char* content_type,
                           std::span<const uint8_t> body, long timeout_seconds,
                           std::vector<uint8_t>& answer, std::string& why) {
  const Curl& c = LoadCurl();
  if (!c.ready) {
    why = "libcurl (libcurl.so.4, Debian's libcurl4) cannot be loaded";
    return false;
  }
  CURL* curl = c.easy_init();
  if (curl == nullptr) {
    why = "the HTTP client cannot be started";
    return false;
  }
  char error[CURL_ERROR_SIZE] = "";
  const std::string header = std::string("Content-Type: ") + content_type;
  curl_slist* headers = c.slist_append(nullptr, header.c_str());
  answer.clear();
  c.easy_setopt(curl, CURLOPT_URL, url);
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(curl, CURLOPT_POST, 1L);
  c.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  c.easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeAnswer);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode result = c.easy_perform(curl);
  long status = 0;
  c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  c.slist_free_all(headers);
  c.easy_cleanup(curl);
  if (result != CURLE_OK) {
    why = error[0] != '\0' ? error : c.easy_strerror(result);
    return false;
  }
  if (status != 200) {
    why = "HTTP status " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace mlx::kit
