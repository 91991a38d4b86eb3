// Secrets the program keeps in its settings file (the proxy password).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vnl {

// The form in which a secret is written to a file. On Windows: protected with the current user's
// data-protection key (CryptProtectData) and written in base64, so that only this user on this
// computer can read it back. On Linux the text itself: the file that holds it is readable by its
// owner only (writeOwnerOnlyFile).
std::string protectSecret(std::string_view clear);

// Reverses protectSecret. Nothing when the stored form cannot be read back: not base64, or
// protected by another user or on another computer (a portable copy moved elsewhere).
std::optional<std::string> unprotectSecret(std::string_view stored);

// Replaces the contents of file with data. On Linux the file is created with, and set to, mode
// 0600 before anything is written. False on any failure.
bool writeOwnerOnlyFile(const std::filesystem::path& file, std::string_view data);

}  // namespace vnl
