// Finding the device library a call would load.
#include "cli_support/device_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "h7720_api.h"

namespace ravelink {
namespace tools {
namespace {

// The canonical form of `path`, or "" when it does not resolve.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The directory of the running program.
std::string ProgramDirectory() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return DirectoryOf(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace

std::vector<std::string> OurLibraryDirectories(const std::string& library_dir) {
  const std::string program = ProgramDirectory();
  std::vector<std::string> dirs = {program};
  if (!library_dir.empty()) {
    const std::string below = RealPath(program + "/" + library_dir);
    dirs.push_back(below.empty() ? program + "/" + library_dir : below);
  }
  return dirs;
}

std::vector<const char*> HandheldLibraryOperations() {
  return {kGetFileNumName, kGetFileInfoName, kDevFileCopyToPCName, kPCFileCopyToDevName,
          kDelDevFileName};
}

DeviceLibrary ProbeDeviceLibrary(Platform* platform, const std::string& name,
                                 const std::vector<const char*>& operations,
                                 const std::string& library_dir) {
  DeviceLibrary result;
  ::dlerror();  // drop an earlier reason
  std::unique_ptr<Library> library = platform->LoadLibrary(name);
  if (!library) {
    const char* reason = ::dlerror();  // of the platform's last attempt
    if (reason != nullptr) result.error = reason;
    return result;
  }
  result.loaded = true;
  for (const char* op : operations) {
    void* address = library->Find(op);
    if (address == nullptr) {
      result.missing.push_back(op);
      continue;
    }
    Dl_info info;
    if (result.path.empty() && ::dladdr(address, &info) != 0 && info.dli_fname != nullptr)
      result.path = info.dli_fname;
  }
  if (!result.path.empty()) {
    const std::string dir = RealPath(DirectoryOf(result.path));
    const std::string program = ProgramDirectory();
    if (!dir.empty() && !program.empty()) {
      result.ours = dir == RealPath(program) ||
                    (!library_dir.empty() && dir == RealPath(program + "/" + library_dir));
    }
  }
  return result;
}

}  // namespace tools
}  // namespace ravelink
