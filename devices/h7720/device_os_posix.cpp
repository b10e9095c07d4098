// The POSIX side of the H7720 library replacement.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/locale_text.h"
#include "common/stale_entries.h"
#include "common/write_back.h"
#include "device_os.h"
#include "progress_text.h"

namespace h7720 {
namespace {

constexpr size_t kCopyChunk = 64 * 1024;
// What one kernel copy call moves (the progress moves between calls).
constexpr size_t kKernelChunk = 8 * 1024 * 1024;

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// For a copy that is to be flushed, starts the write of the bytes just
// copied to the disk, so the disk works while the copy goes on.
void StartWriteBack(int fd, uint64_t offset, uint64_t length, bool durable) {
  if (durable) ravelink::StartWriteBack(fd, offset, length);
}

// Copies from `in` to `out` in the kernel (no trip of the bytes through
// user space), kKernelChunk at a time so the progress still moves (and, for
// a durable copy, each chunk's write to the disk starts at once); *done
// counts what was copied. Stops without failing where the kernel cannot
// copy between these files (the caller then copies the rest through a
// buffer; *at_end stays false), or at the end of `in` (*at_end true).
// False on a read or write error.
bool CopyInKernel(int in, int out, bool durable, uint64_t total, const CopyProgress& progress,
                  uint64_t* done, bool* at_end) {
#if defined(__linux__)
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing was copied by a call that failed, so a buffered copy can go on.
      return errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
    }
    if (n == 0) {
      *at_end = true;
      return true;
    }
    StartWriteBack(out, *done, static_cast<uint64_t>(n), durable);
    *done += static_cast<uint64_t>(n);
    if (progress) progress(*done, total);
  }
#else
  (void)in, (void)out, (void)durable, (void)total, (void)progress, (void)done, (void)at_end;
  return true;
#endif
}

// Makes a rename in `dir` durable; a directory that cannot be synced (some
// file systems refuse) does not fail the copy, the data itself is synced.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// While it lives, holds an exclusive flock on a directory (when it can be
// had within kTurnWaitMs) and has removed the temporaries in it.
class DirectoryTurn {
 public:
  explicit DirectoryTurn(const std::string& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    for (int waited = 0;; waited += kTurnPollMs) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (waited >= kTurnWaitMs) return;  // copy anyway; only the cleaning waits its turn
      ::usleep(kTurnPollMs * 1000);
    }
    ravelink::RemoveEntries(fd_, kTempPrefix, 0);
  }
  ~DirectoryTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryTurn(const DirectoryTurn&) = delete;
  DirectoryTurn& operator=(const DirectoryTurn&) = delete;

 private:
  static constexpr int kTurnWaitMs = 60000;
  static constexpr int kTurnPollMs = 20;

  int fd_;
};

}  // namespace

bool ListRegularFiles(const std::string& dir, std::vector<DirEntry>* out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  out->clear();
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    out->push_back(DirEntry{name, static_cast<uint64_t>(st.st_size)});
  }
  ::closedir(d);
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool CopyFileAtomically(const std::string& src, const std::string& dst, Durability durability,
                        const CopyProgress& progress) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  const uint64_t total = static_cast<uint64_t>(st.st_size);

  // Copies into one directory take turns (a lock on the directory itself,
  // held until this copy is done), so any temporary found there meanwhile
  // was left by a copy that died, and is removed.
  const std::string dir = DirectoryOf(dst);
  DirectoryTurn turn(dir);
  std::string temp = JoinPath(dir, std::string(kTempPrefix) + "XXXXXX");
  int out = ::mkostemp(&temp[0], O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  const bool durable = durability == Durability::kDurable;
  bool ok = ::fchmod(out, 0644) == 0;
  uint64_t done = 0;
  if (progress) progress(0, total);
  bool at_end = false;
  if (ok) ok = CopyInKernel(in, out, durable, total, progress, &done, &at_end);
  std::vector<char> buf(at_end ? 0 : kCopyChunk);
  uint64_t started = done;  // the bytes whose write to the disk has started
  while (ok && !at_end) {
    ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    ok = WriteAll(out, buf.data(), static_cast<size_t>(r));
    done += static_cast<uint64_t>(r);
    if (ok && done - started >= kKernelChunk) {
      StartWriteBack(out, started, done - started, durable);
      started = done;
    }
    if (ok && progress) progress(done, total);
  }
  ::close(in);
  // Guards the handheld's file: after a power cut it is the old file or the
  // whole new one, never a renamed file whose data did not reach the disk.
  ok = ok && (!durable || ::fsync(out) == 0);
  ok = (::close(out) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), dst.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Guards the rename: the new file is still there after a power cut.
  if (durable) SyncDirectory(DirectoryOf(dst));
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

ProgressBar::ProgressBar(const char* gbk_caption) {
  shown_ = ::isatty(STDERR_FILENO) == 1;
  if (shown_ && gbk_caption != nullptr) caption_ = ravelink::GbkToLocale(gbk_caption);
}

ProgressBar::~ProgressBar() {
  if (shown_ && last_percent_ >= 0) std::fputc('\n', stderr);
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
  if (!shown_) return;
  int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  std::fputs(ProgressText(caption_, percent).c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace h7720
