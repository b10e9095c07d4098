// TempDir: a fresh directory under the system's temporary directory,
// removed with everything in it when the object goes away. Also small file
// helpers for tests.
#ifndef RAVELINK_TESTS_SUPPORT_TEMP_DIR_H_
#define RAVELINK_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ravelink {
namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers; ReadFileBytes returns "" for a missing file.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
// Runs a shell command; returns its exit status (or -1).
int RunCommand(const std::string& command);
// The names in a directory, hidden ones too, sorted; none for a missing one.
std::vector<std::string> ListDir(const std::string& path);
// Runs `fn` with files limited to `room` bytes: a write beyond fails with
// EFBIG (SIGXFSZ ignored), as one fails on a full disk.
void WithFileSizeLimit(uint64_t room, const std::function<void()>& fn);

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_SUPPORT_TEMP_DIR_H_
