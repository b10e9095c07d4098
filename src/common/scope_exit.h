// ScopeExit: runs a clean-up when its scope ends, on every path out of it
// (returns and exceptions alike). Declare it after what the clean-up needs
// and before what must be gone first (an open file is closed by its own
// destructor before a guard declared ahead of it deletes the file).
//
//   ScopeExit remove_local([&] { DeleteIfPresent(platform, local); });
#ifndef RAVELINK_COMMON_SCOPE_EXIT_H_
#define RAVELINK_COMMON_SCOPE_EXIT_H_

#include <utility>

namespace ravelink {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The clean-up is not run after all (the work it undoes is kept).
  void Dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace ravelink

#endif  // RAVELINK_COMMON_SCOPE_EXIT_H_
