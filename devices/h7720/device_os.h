// The operating-system side of the H7720 library replacement: listing the
// device directory, copying a file so that its destination is never
// half-written, deleting, and the progress bar on the terminal. One
// implementation file per OS (device_os_posix.cpp, device_os_win32.cpp),
// chosen by CMake.
#ifndef H7720_DEVICE_OS_H_
#define H7720_DEVICE_OS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace h7720 {

// Temporary files of unfinished copies start with this; they are never
// listed as handheld files.
inline constexpr char kTempPrefix[] = ".h7720-";

struct DirEntry {
  std::string name;
  uint64_t size = 0;
};

// The regular files directly in `dir` (symbolic links and directories are
// left out), in no particular order. False when `dir` cannot be read.
bool ListRegularFiles(const std::string& dir, std::vector<DirEntry>* out);

// True when `path` is a regular file (a symbolic link is not).
bool IsRegularFile(const std::string& path);

// dir + separator + name.
std::string JoinPath(const std::string& dir, const std::string& name);

// Called as a copy proceeds: bytes copied so far and the source's length.
using CopyProgress = std::function<void(uint64_t done, uint64_t total)>;

// How long a copy must last.
enum class Durability {
  kDurable,    // flushed to the disk, rename included, before the call returns
  kProcessOnly // whole under its name for every process; a power cut may lose it
};

// Copies the regular file `src` to `dst`: the bytes go to a temporary file
// beside `dst` (named kTempPrefix...), which is renamed over `dst`, after
// the data (and then the rename) are flushed when `durability` asks for it.
// On failure (missing or irregular source, unwritable directory, full disk)
// false is returned, `dst` is as it was and the temporary file is gone.
bool CopyFileAtomically(const std::string& src, const std::string& dst, Durability durability,
                        const CopyProgress& progress);

// Deletes the file at `path`; false when it could not be deleted. Not
// flushed: the deletion of a handheld file is always followed by a durable
// copy to the same directory, whose flush carries it.
bool RemoveFile(const std::string& path);

// A progress bar on standard error with a GBK caption, shown only when
// standard error is a terminal (the caption converted to the terminal's
// character set); otherwise it prints nothing. The destructor ends the line.
class ProgressBar {
 public:
  explicit ProgressBar(const char* gbk_caption);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint64_t done, uint64_t total);

 private:
  bool shown_ = false;
  int last_percent_ = -1;
  std::string caption_;  // in the terminal's character set
};

}  // namespace h7720

#endif  // H7720_DEVICE_OS_H_
