#include "app/instance.h"

#include <curl/curl.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/json_write.h"

namespace vnl {
namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() > (1 << 20)) return 0;  // no instance answers with more than this
  body->append(data, size * n);
  return size * n;
}

// Nothing this program writes into its lock file is longer than this.
constexpr size_t kLockTextLimit = 4096;
constexpr auto kRetryPause = std::chrono::milliseconds(200);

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

std::string lockRecord(long long pid, const std::string& base) {
  std::string out = "{\"pid\":" + std::to_string(pid) + ",\"base\":";
  appendJSONString(out, base);
  out += "}\n";
  return out;
}

std::string recordedBase(std::string_view lockText) {
  nlohmann::json doc = nlohmann::json::parse(lockText, nullptr, false);
  if (!doc.is_object()) return {};
  auto it = doc.find("base");
  if (it == doc.end() || !it->is_string()) return {};
  const std::string base = it->get<std::string>();
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  std::string_view port(base);
  if (!port.starts_with(kPrefix) || !port.ends_with('/')) return {};
  port = port.substr(kPrefix.size(), port.size() - kPrefix.size() - 1);
  if (port.empty() || port.size() > 5 || port.front() == '0') return {};
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return {};
  return base;
}

FolderClaim claimDataFolder(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  const std::filesystem::path file = folder / kLockFileName;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  FolderClaim claim;
  for (;;) {
    switch (FileLock::tryTake(file, claim.lock)) {
      case FileLock::Outcome::kTaken:
        claim.kind = FolderClaim::kOwn;
        return claim;
      case FileLock::Outcome::kNoAccess:
        claim.kind = FolderClaim::kUnlocked;
        return claim;
      case FileLock::Outcome::kHeld:
        break;
    }
    if (auto text = readLockedFile(file, kLockTextLimit)) {
      std::string base = recordedBase(*text);
      if (!base.empty() && alreadyRunning(base.substr(0, base.size() - 1))) {
        claim.kind = FolderClaim::kHandOver;
        claim.base = std::move(base);
        return claim;
      }
    }
    if (std::chrono::steady_clock::now() + kRetryPause > deadline) {
      claim.kind = FolderClaim::kBusy;
      return claim;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace vnl
