#include "platform/secret.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <fstream>
#include <vector>

namespace vnl {
namespace {

std::string toBase64(const BYTE* data, DWORD size) {
  DWORD chars = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &chars) || chars == 0) return {};
  std::string out(chars, '\0');
  if (!CryptBinaryToStringA(data, size, flags, out.data(), &chars)) return {};
  out.resize(chars);  // without the final NUL
  return out;
}

std::optional<std::vector<BYTE>> fromBase64(std::string_view text) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                            nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<BYTE> out(size);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(),
                            &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string protectSecret(std::string_view clear) {
  DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Varnolist", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return {};  // nothing is written rather than the text in the clear
  }
  std::string text = toBase64(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return text;
}

std::optional<std::string> unprotectSecret(std::string_view stored) {
  auto bytes = fromBase64(stored);
  if (!bytes || bytes->empty()) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), bytes->data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string clear(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return clear;
}

bool writeOwnerOnlyFile(const std::filesystem::path& file, std::string_view data) {
  // The folder's rights apply (the per-user data folder, or the folder of a portable copy); the
  // password in it is protected by the user's key in any case.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace vnl
