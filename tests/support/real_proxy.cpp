#include "support/real_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vnl::test {
namespace {

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

int unusedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

RealProxy::RealProxy(Kind kind, const std::map<std::string, std::string>& hosts, const std::string& user,
                     const std::string& password)
    : kind_(kind) {
  const std::string program = kind == kTinyproxy ? "/usr/bin/tinyproxy" : "/usr/bin/microsocks";
  if (access(program.c_str(), X_OK) != 0) {
    problem_ = program + " is missing (scripts/install-deps.sh installs it)";
    return;
  }
  std::string hostsText = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& [name, address] : hosts) hostsText += address + " " + name + "\n";
  writeFile(dir_ / "hosts", hostsText);

  const int port = unusedLoopbackPort();
  std::string command;
  if (kind == kTinyproxy) {
    std::string conf = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 60\nMaxClients 100\nLogLevel Connect\n"
                       "LogFile \"" +
                       (dir_ / "proxy.log").string() + "\"\nDisableViaHeader Yes\n";
    if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
    writeFile(dir_ / "tinyproxy.conf", conf);
    command = "exec /usr/bin/tinyproxy -d -c '" + (dir_ / "tinyproxy.conf").string() + "'";
  } else {
    command = "exec /usr/bin/microsocks -i 127.0.0.1 -p " + std::to_string(port);
    if (!user.empty()) command += " -u '" + user + "' -P '" + password + "'";
    command += " > '" + (dir_ / "proxy.log").string() + "' 2>&1";
  }
  // The hosts file holds only for the proxy: a mount namespace of its own (which needs root, as
  // the tests run).
  const std::string script = "mount --bind '" + (dir_ / "hosts").string() + "' /etc/hosts && " + command;
  process_ = std::make_unique<Process>("/usr/bin/unshare", std::vector<std::string>{"-m", "sh", "-c", script},
                                       std::map<std::string, std::string>{}, dir_.path());
  for (int i = 0; i < 500; ++i) {
    if (accepts(port)) {
      port_ = port;
      return;
    }
    if (process_->wait(std::chrono::milliseconds(10)) != -1) break;
  }
  problem_ = std::string(name(kind)) + " did not start: " + process_->stderrText() + log();
}

RealProxy::~RealProxy() = default;  // the process ends with its Process

std::string RealProxy::url() const {
  return std::string(kind_ == kTinyproxy ? "http" : "socks5h") + "://127.0.0.1:" + std::to_string(port_);
}

std::string RealProxy::log() const {
  std::error_code ec;
  if (!std::filesystem::exists(dir_ / "proxy.log", ec)) return {};
  return readFile(dir_ / "proxy.log");
}

}  // namespace vnl::test
