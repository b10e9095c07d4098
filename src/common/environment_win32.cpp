// EnvironmentValue on Windows: the process's environment block, as
// SetEnvironmentVariableA leaves it (the C run-time's getenv keeps a copy
// made when it started).
#include "common/environment.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace ravelink {

std::optional<std::string> EnvironmentValue(const char* name) {
  std::string value(256, '\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableA(name, &value[0], static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n is the size needed, with the terminating NUL
  }
}

}  // namespace ravelink
