// EnvironmentValue on POSIX: getenv reads the process environment itself.
#include "common/environment.h"

#include <cstdlib>

namespace ravelink {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace ravelink
