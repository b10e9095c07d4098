// The process environment, read where the system's settings come from. On
// Windows this is the process's own environment block (GetEnvironmentVariable),
// not the C run-time's copy that getenv reads: a host that sets a setting
// with SetEnvironmentVariable before a call, as a GUI host does, is seen, and
// so is one whose run-time library differs from ours.
#ifndef RAVELINK_COMMON_ENVIRONMENT_H_
#define RAVELINK_COMMON_ENVIRONMENT_H_

#include <optional>
#include <string>

namespace ravelink {

// The value of the variable `name` now; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// The value, or "" when it is not set.
inline std::string EnvironmentText(const char* name) {
  return EnvironmentValue(name).value_or(std::string());
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_ENVIRONMENT_H_
