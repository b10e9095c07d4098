// ScopedEnv: sets one environment variable (or unsets it, for a null value)
// for a scope and puts back what was there before.
#ifndef RAVELINK_TESTS_SUPPORT_SCOPED_ENV_H_
#define RAVELINK_TESTS_SUPPORT_SCOPED_ENV_H_

#include <stdlib.h>

#include <string>

namespace ravelink {
namespace testing_support {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(name_, value);
  }
  ~ScopedEnv() { Set(name_, had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }

  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_SUPPORT_SCOPED_ENV_H_
