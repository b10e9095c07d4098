// libh7720.so / H7720.dll: our replacement of the handheld's USB transfer
// library. It serves the files of one directory, named by H7720_DEVICE_DIR
// (a handheld mounted as storage, or an emulated one), through the five
// operations of the original library: the list of files, copies in both
// directions and deletion. Each returns 0 for success.
//
// The list is the directory's regular files whose names a handheld can
// carry, in the byte order of their names, so it is the same on every call
// while the directory does not change. A handheld name is refused when it is
// empty, longer than 39 bytes, or holds '/', '\\' or "..", so no name can
// reach outside the directory. Like the handheld's own file system, a name
// finds its file without regard to the case of ASCII letters. Copies never
// leave a half-written file under the real name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/environment.h"
#include "common/little_endian.h"
#include "device_os.h"
#include "h7720_api.h"
#include "calling_convention.h"

#if defined(_WIN32)
#define H7720_EXPORT
#else
#define H7720_EXPORT __attribute__((visibility("default")))
#endif

namespace h7720 {
namespace {

// Results; anything but kOk is a failure.
constexpr int32_t kOk = 0;
constexpr int32_t kNoDevice = 1;     // H7720_DEVICE_DIR unset, empty or unreadable
constexpr int32_t kBadArgument = 2;  // a null pointer or a refused name
constexpr int32_t kNoSuchFile = 3;   // the handheld has no such file
constexpr int32_t kIoError = 4;      // the copy or the deletion failed

// The device directory, or "" when none is set.
std::string DeviceDir() { return ravelink::EnvironmentText("H7720_DEVICE_DIR"); }

bool IsServableName(const std::string& name) {
  return !name.empty() && name.size() <= ravelink::kDevFileNameMax &&
         name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos;
}

bool IsTempName(const std::string& name) {
  return name.compare(0, std::strlen(kTempPrefix), kTempPrefix) == 0;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The handheld's files in list order. False when the directory cannot be
// read. Names a DevFileInfo cannot carry, files of 4 GiB or more and the
// temporaries of unfinished copies are not handheld files.
bool ListDevice(const std::string& dir, std::vector<DirEntry>* files) {
  std::vector<DirEntry> all;
  if (dir.empty() || !ListRegularFiles(dir, &all)) return false;
  files->clear();
  for (DirEntry& e : all) {
    if (IsServableName(e.name) && !IsTempName(e.name) && e.size <= UINT32_MAX)
      files->push_back(std::move(e));
  }
  // std::string compares as unsigned bytes: the byte order of the names.
  std::sort(files->begin(), files->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// The name under which `name` lies in the directory: itself when a regular
// file has exactly that name, else the first listed file whose name equals
// it ignoring ASCII case. False when there is none.
bool ResolveName(const std::string& dir, const std::string& name, std::string* actual) {
  if (IsRegularFile(JoinPath(dir, name))) {
    *actual = name;
    return true;
  }
  std::vector<DirEntry> files;
  if (!ListDevice(dir, &files)) return false;
  const std::string wanted = UpperAscii(name);
  for (const DirEntry& e : files) {
    if (UpperAscii(e.name) == wanted) {
      *actual = e.name;
      return true;
    }
  }
  return false;
}

// Checks the common arguments of the operations that take a handheld name.
int32_t CheckDevName(const char* dev_name, std::string* dir) {
  *dir = DeviceDir();
  if (dir->empty()) return kNoDevice;
  if (dev_name == nullptr || !IsServableName(dev_name)) return kBadArgument;
  return kOk;
}

int32_t Copy(const std::string& src, const std::string& dst, Durability durability,
             const char* progress) {
  ProgressBar bar(progress);
  bool ok = CopyFileAtomically(src, dst, durability,
                               [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); });
  return ok ? kOk : kIoError;
}

}  // namespace
}  // namespace h7720

extern "C" {

H7720_EXPORT int32_t RAVELINK_CALL GetFileNum(uint32_t* count) {
  if (count == nullptr) return h7720::kBadArgument;
  std::vector<h7720::DirEntry> files;
  if (!h7720::ListDevice(h7720::DeviceDir(), &files)) return h7720::kNoDevice;
  *count = static_cast<uint32_t>(files.size());
  return h7720::kOk;
}

H7720_EXPORT int32_t RAVELINK_CALL GetFileInfo(uint32_t first_index, void* entries,
                                               uint32_t* /*ignored*/) {
  if (entries == nullptr) return h7720::kBadArgument;
  std::vector<h7720::DirEntry> files;
  if (!h7720::ListDevice(h7720::DeviceDir(), &files)) return h7720::kNoDevice;
  uint8_t* out = static_cast<uint8_t*>(entries);
  for (uint32_t k = 0; k < ravelink::kDevFileInfoBlock; ++k) {
    uint64_t index = static_cast<uint64_t>(first_index) + k;
    if (index >= files.size()) break;
    uint8_t* entry = out + static_cast<size_t>(k) * ravelink::kDevFileInfoSize;
    std::memset(entry, 0, ravelink::kDevFileInfoSize);
    ravelink::SetDevFileName(entry, files[index].name);
    ravelink::PutU32(entry + ravelink::kDevFileLengthOffset,
                     static_cast<uint32_t>(files[index].size));
  }
  return h7720::kOk;
}

// `option` selects nothing in this library.
H7720_EXPORT int32_t RAVELINK_CALL DevFileCopyToPC(const char* pc_path, const char* dev_name,
                                                   int32_t /*option*/, const char* progress) {
  std::string dir;
  if (int32_t bad = h7720::CheckDevName(dev_name, &dir)) return bad;
  if (pc_path == nullptr || *pc_path == '\0') return h7720::kBadArgument;
  std::string actual;
  if (!h7720::ResolveName(dir, dev_name, &actual)) return h7720::kNoSuchFile;
  // A copy to the PC is the caller's work file: whatever of it must last,
  // the caller makes durable itself (the upload's table replacement does).
  return h7720::Copy(h7720::JoinPath(dir, actual), pc_path, h7720::Durability::kProcessOnly,
                     progress);
}

H7720_EXPORT int32_t RAVELINK_CALL PCFileCopyToDev(const char* pc_path, const char* dev_name,
                                                   int32_t /*option*/, const char* progress) {
  std::string dir;
  if (int32_t bad = h7720::CheckDevName(dev_name, &dir)) return bad;
  if (pc_path == nullptr || *pc_path == '\0') return h7720::kBadArgument;
  // An existing file of that name in another case is the one replaced.
  std::string actual;
  if (!h7720::ResolveName(dir, dev_name, &actual)) actual = dev_name;
  // The handheld is unplugged once the download returns: its files must last.
  return h7720::Copy(pc_path, h7720::JoinPath(dir, actual), h7720::Durability::kDurable, progress);
}

H7720_EXPORT int32_t RAVELINK_CALL DelDevFile(const char* dev_name) {
  std::string dir;
  if (int32_t bad = h7720::CheckDevName(dev_name, &dir)) return bad;
  std::string actual;
  if (!h7720::ResolveName(dir, dev_name, &actual)) return h7720::kNoSuchFile;
  return h7720::RemoveFile(h7720::JoinPath(dir, actual)) ? h7720::kOk : h7720::kIoError;
}

}  // extern "C"

// The exports have exactly the types the host calls them through.
static_assert(std::is_same_v<decltype(&GetFileNum), ravelink::GetFileNumFn>);
static_assert(std::is_same_v<decltype(&GetFileInfo), ravelink::GetFileInfoFn>);
static_assert(std::is_same_v<decltype(&DevFileCopyToPC), ravelink::DevFileCopyToPCFn>);
static_assert(std::is_same_v<decltype(&PCFileCopyToDev), ravelink::PCFileCopyToDevFn>);
static_assert(std::is_same_v<decltype(&DelDevFile), ravelink::DelDevFileFn>);
