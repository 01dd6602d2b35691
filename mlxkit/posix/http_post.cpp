// PosixSystem::HttpPost through libcurl: one POST, the whole exchange bounded
// by the timeout, redirects not followed, only HTTP and HTTPS.
#include <curl/curl.h>

#include <string>
#include <vector>

#include "mlxkit/posix/posix_system.h"

namespace mlx::kit {
namespace {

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
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* curl = ready ? curl_easy_init() : nullptr;
  if (curl == nullptr) {
    why = "the HTTP client cannot be started";
    return false;
  }
  char error[CURL_ERROR_SIZE] = "";
  const std::string header = std::string("Content-Type: ") + content_type;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  answer.clear();
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) {
    why = error[0] != '\0' ? error : curl_easy_strerror(result);
    return false;
  }
  if (status != 200) {
    why = "HTTP status " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace mlx::kit
