#include "app/instance.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

namespace vnl {
namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() > (1 << 20)) return 0;  // no instance answers with more than this
  body->append(data, size * n);
  return size * n;
}

}  // namespace

bool alreadyRunning(const std::string& base) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  std::string url = base + "/api/info";
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return false;
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return false;
  auto it = doc.find("version");
  return it != doc.end() && it->is_string() && !it->get<std::string>().empty();
}

}  // namespace vnl
