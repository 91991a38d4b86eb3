#include "platform/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vnl {

std::string protectSecret(std::string_view clear) { return std::string(clear); }

std::optional<std::string> unprotectSecret(std::string_view stored) { return std::string(stored); }

bool writeOwnerOnlyFile(const std::filesystem::path& file, std::string_view data) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A file made earlier with wider rights keeps them through open; narrow them before writing.
  bool ok = fchmod(fd, 0600) == 0;
  const char* p = data.data();
  size_t left = data.size();
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return close(fd) == 0 && ok;
}

}  // namespace vnl
