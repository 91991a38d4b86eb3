// The program's name and version, as shown to users and sent in its own User-Agent.
#pragma once

namespace vnl {

inline constexpr const char* kAppName = "Varnolist";
inline constexpr const char* kAppVersion = "1.9.1";

}  // namespace vnl
