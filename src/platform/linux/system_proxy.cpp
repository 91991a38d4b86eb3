#include "platform/system_proxy.h"

namespace vnl {

std::optional<UserProxyConfig> userProxyConfig() { return std::nullopt; }

std::optional<std::string> proxyForURL(const std::string&, bool, const std::string&) { return std::nullopt; }

}  // namespace vnl
