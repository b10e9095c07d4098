// The real libh7720.so, opened with dlopen as a host would, and a device
// directory of its own (H7720_DEVICE_DIR set for the object's lifetime).
#ifndef RAVELINK_TESTS_DEVICES_H7720_H7720_LIBRARY_H_
#define RAVELINK_TESTS_DEVICES_H7720_H7720_LIBRARY_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "h7720_api.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace testing_support {

// Loads the library, resolves its entry points into public function pointers and points
// H7720_DEVICE_DIR at a fresh temporary directory. A failed open records a test failure and leaves
// the pointers null, so callers must check complete() before calling through them. The variable
// belongs to the whole process, so only one object may be alive at a time.
class H7720Library {
 public:
  H7720Library() {
    handle_ = ::dlopen(H7720_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      ADD_FAILURE() << "cannot open " << H7720_LIBRARY_PATH << ": " << ::dlerror();
      // On Linux a null handle equals RTLD_DEFAULT, so going on would search the whole process for
      // the names instead of failing.
      return;
    }
    get_file_num = reinterpret_cast<GetFileNumFn>(::dlsym(handle_, kGetFileNumName));
    get_file_info = reinterpret_cast<GetFileInfoFn>(::dlsym(handle_, kGetFileInfoName));
    copy_to_pc = reinterpret_cast<DevFileCopyToPCFn>(::dlsym(handle_, kDevFileCopyToPCName));
    copy_to_dev = reinterpret_cast<PCFileCopyToDevFn>(::dlsym(handle_, kPCFileCopyToDevName));
    del_dev_file = reinterpret_cast<DelDevFileFn>(::dlsym(handle_, kDelDevFileName));
    ::setenv("H7720_DEVICE_DIR", device_.path().c_str(), 1);
  }
  ~H7720Library() {
    ::unsetenv("H7720_DEVICE_DIR");
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  // A copy would close the same handle twice and unset the variable while the other object still
  // needed it.
  H7720Library(const H7720Library&) = delete;
  H7720Library& operator=(const H7720Library&) = delete;

  bool complete() const {
    return get_file_num && get_file_info && copy_to_pc && copy_to_dev && del_dev_file;
  }
  const TempDir& device() const { return device_; }

  GetFileNumFn get_file_num = nullptr;
  GetFileInfoFn get_file_info = nullptr;
  DevFileCopyToPCFn copy_to_pc = nullptr;
  PCFileCopyToDevFn copy_to_dev = nullptr;
  DelDevFileFn del_dev_file = nullptr;

 private:
  TempDir device_;
  void* handle_ = nullptr;
};

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_DEVICES_H7720_H7720_LIBRARY_H_
