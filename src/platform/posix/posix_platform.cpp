// PosixPlatform: the platform layer over POSIX (files, dlopen, mmap, a work
// directory standing for drive C:, messages on standard error).
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/locale_text.h"
#include "common/control_bytes.h"
#include "common/stale_entries.h"
#include "common/write_back.h"
#include "platform/system_platform.h"

namespace ravelink {
namespace {

// Retries a system call interrupted by a signal.
template <typename F>
auto RetryOnEintr(F f) -> decltype(f()) {
  decltype(f()) r;
  do {
    r = f();
  } while (r == -1 && errno == EINTR);
  return r;
}

// Temporary files of this platform start with this in the work directory;
// beside a replaced file they are "." + its name + kTempInfix + 6 letters.
constexpr char kWorkTempPrefix[] = ".ravelink-";
constexpr char kTempInfix[] = ".ravelink-";
// Temporaries that the device library leaves in the work directory when its
// copy to the PC dies halfway.
constexpr char kDeviceTempPrefix[] = ".h7720-";
// The lock file in the work directory, and the one beside a table.
constexpr char kLockFileName[] = "ravelink.lock";
constexpr char kTableLockSuffix[] = ".ravelink-lock";
// The size of a huge page, from which a region asks for them.
constexpr size_t kHugePageBytes = 2 * 1024 * 1024;
// How often a busy lock is tried again while waiting.
constexpr int kLockPollMs = 20;
// The longest wait for the lock of a table's directory (another call
// replacing a table in the same directory holds it for one copy).
constexpr uint32_t kTableDirLockWaitMs = 60000;

// Where the latest failure's cause is kept; shared by the platform and its
// open files.
using CauseSlot = std::shared_ptr<std::string>;

std::string ErrorText(int err) { return std::error_code(err, std::generic_category()).message(); }

void SetCause(const CauseSlot& slot, const std::string& what, const std::string& path,
              int err) {
  *slot = what + " " + path + ": " + ErrorText(err);
}

// What a file of mode `mode` is, for a cause ("a FIFO").
const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

// Closes a descriptor when the scope ends.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now; false (errno set) when the close reported an error.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// realpath() as a string; empty (errno set) when it fails.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::string();
  return buf;
}

// The path that `path` stands for once every link is resolved: for an
// existing file its real path; for a missing one the real path of its
// directory and its name, following a dangling link to where it points.
// Empty (errno set) when the directory cannot be resolved.
std::string ResolvedPath(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::string real = RealPath(path);
    if (!real.empty()) return real;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      if (n < 0) return std::string();
      std::string to(target, static_cast<size_t>(n));
      path = (!to.empty() && to[0] == '/') ? to : DirectoryOf(path) + "/" + to;
      continue;
    }
    std::string dir = RealPath(DirectoryOf(path));
    if (dir.empty()) return std::string();
    return (dir == "/" ? dir : dir + "/") + BaseOf(path);
  }
  errno = ELOOP;
  return std::string();
}

// Takes an exclusive flock on `fd`, trying again until wait_ms have passed.
// False (errno EWOULDBLOCK) when it stayed busy.
bool FlockWithin(int fd, uint32_t wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    struct timespec ts = {0, kLockPollMs * 1000000L};
    ::nanosleep(&ts, nullptr);
  }
}

// Holds the flock of a lock file (the work directory's, or a table's). Letting go removes
// the file first, while still holding it, so the directory is left as it
// was found; a waiter that locked the removed file sees that and opens the
// path again.
class PosixWorkDirLock final : public WorkDirLock {
 public:
  PosixWorkDirLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWorkDirLock() override {
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFileView final : public FileView {
 public:
  PosixFileView(void* base, size_t size, size_t skip)
      : base_(base), size_(size), skip_(skip) {}
  ~PosixFileView() override { ::munmap(base_, size_); }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(base_) + skip_; }

 private:
  void* base_;
  size_t size_;
  size_t skip_;  // bytes mapped before the range asked for (page alignment)
};

// File systems whose pages come over a network or from a user process: a
// page that cannot be had there would be a SIGBUS, not an error, so their
// files are read instead of mapped.
bool IsRemoteFileSystem(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
      return true;
    default:
      return false;
  }
}

// What one kernel copy moves; with write-behind, the part whose write to
// the disk is started at once.
constexpr size_t kKernelCopyChunk = 8 << 20;

// Written bytes gathered before their write to the disk is started, for a
// file with write-behind (PosixFile): small enough that the disk starts
// soon after the first records are written and has little left at the
// flush.
constexpr uint64_t kWriteBehindBytes = 1 << 20;

class PosixFile final : public File {
 public:
  // With `write_behind` (a file that is flushed soon after it is written)
  // the written parts' write to the disk starts as they are written.
  PosixFile(int fd, std::string path, CauseSlot cause, bool write_behind = false)
      : fd_(fd), path_(std::move(path)), cause_(std::move(cause)),
        write_behind_(write_behind) {}
  ~PosixFile() override { Close(); }

  bool Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      ssize_t r = RetryOnEintr([&] { return ::read(fd_, p + *got, n - *got); });
      if (r < 0) {
        SetCause(cause_, "cannot read", path_, errno);
        position_ = kUnknownPosition;
        return false;
      }
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    if (position_ != kUnknownPosition) position_ += *got;
    return true;
  }
  bool Write(const void* buf, size_t n) override {
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      ssize_t r = RetryOnEintr([&] { return ::write(fd_, p + done, n - done); });
      if (r <= 0) {
        SetCause(cause_, "cannot write", path_, r < 0 ? errno : ENOSPC);
        position_ = kUnknownPosition;
        return false;
      }
      done += static_cast<size_t>(r);
    }
    if (write_behind_) NoteWritten(n);
    return true;
  }
  bool Seek(uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) {
      position_ = offset;
      return true;
    }
    position_ = kUnknownPosition;
    return false;
  }
  bool Length(uint64_t* length) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *length = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool Sync() override {
    unstarted_lo_ = unstarted_hi_ = 0;
    if (::fsync(fd_) == 0) return true;
    SetCause(cause_, "cannot flush", path_, errno);
    return false;
  }
  bool Close() override {
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0) return true;
    SetCause(cause_, "cannot close", path_, errno);
    return false;
  }
  std::unique_ptr<FileView> Map(uint64_t offset, size_t length) override {
    if (fd_ < 0 || length == 0) return nullptr;
    if (remote_ < 0) remote_ = IsRemoteFileSystem(fd_) ? 1 : 0;
    if (remote_ == 1) return nullptr;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;
    const size_t skip = static_cast<size_t>(offset - start);
    void* base =
        ::mmap(nullptr, length + skip, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(start));
    if (base == MAP_FAILED) return nullptr;
    return std::make_unique<PosixFileView>(base, length + skip, skip);
  }

 private:
  int fd_;
  std::string path_;
  CauseSlot cause_;
  // Widens the range of written bytes whose write to the disk has not been
  // started by the `n` bytes just written before the position, and starts
  // it once it holds kWriteBehindBytes. Writes elsewhere start the range
  // gathered so far first.
  void NoteWritten(size_t n) {
    if (position_ == kUnknownPosition) {
      const off_t at = ::lseek(fd_, 0, SEEK_CUR);
      if (at < 0) return;
      position_ = static_cast<uint64_t>(at);
    } else {
      position_ += n;
    }
    const uint64_t hi = position_, lo = hi - n;
    if (unstarted_hi_ > unstarted_lo_ && (lo > unstarted_hi_ || hi < unstarted_lo_)) {
      StartWriteBack(fd_, unstarted_lo_, unstarted_hi_ - unstarted_lo_);
      unstarted_lo_ = unstarted_hi_ = 0;
    }
    if (unstarted_hi_ == unstarted_lo_) {
      unstarted_lo_ = lo;
      unstarted_hi_ = hi;
    } else {
      unstarted_lo_ = std::min(unstarted_lo_, lo);
      unstarted_hi_ = std::max(unstarted_hi_, hi);
    }
    if (unstarted_hi_ - unstarted_lo_ >= kWriteBehindBytes) {
      StartWriteBack(fd_, unstarted_lo_, unstarted_hi_ - unstarted_lo_);
      unstarted_lo_ = unstarted_hi_ = 0;
    }
  }

  int remote_ = -1;  // on a remote file system: unknown (-1), no (0), yes (1)
  bool write_behind_;
  // The file position as the calls moved it (a file opens at 0), for the
  // write-behind; kUnknownPosition after a failed move or read.
  static constexpr uint64_t kUnknownPosition = ~uint64_t{0};
  uint64_t position_ = 0;
  uint64_t unstarted_lo_ = 0;  // written bytes whose write to the disk is not started
  uint64_t unstarted_hi_ = 0;
};

class PosixLibrary final : public Library {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { ::dlclose(handle_); }
  void* Find(const char* name) override { return ::dlsym(handle_, name); }

 private:
  void* handle_;
};

// The directory of the module that holds this code (libravelink.so, a tool
// or a test), with a trailing slash; empty when it cannot be told.
std::string OwnModuleDirectory() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&OwnModuleDirectory), &info) == 0 ||
      info.dli_fname == nullptr)
    return std::string();
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

// The work directory when none is set: $XDG_STATE_HOME/ravelink, else
// ~/.local/state/ravelink (/tmp standing for a missing home).
std::string DefaultWorkDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state != '\0') return std::string(state) + "/ravelink";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && *home != '\0' ? home : "/tmp";
  return base + "/.local/state/ravelink";
}

// "H7720.dll" -> "libh7720.so"; a name that is not a DLL name stays as it is.
std::string PosixLibraryName(const std::string& name) {
  if (name.size() > 4) {
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".dll") {
      std::string base = name.substr(0, name.size() - 4);
      for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return "lib" + base + ".so";
    }
  }
  return name;
}

// Copies the rest of `in` to `out`; false (errno set) on a read or write
// error. The kernel copies where it can (no trip through user space). With
// `write_behind` (a copy that is flushed right after) each part's write to
// the disk starts once it is copied, so the flush waits only for the last.
bool CopyContents(int in, int out, bool write_behind = false) {
#if defined(__linux__)
  uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr,
                                  write_behind ? kKernelCopyChunk : size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) {
      if (write_behind) StartWriteBack(out, copied, static_cast<uint64_t>(n));
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;  // not between these files: copy through a buffer
  }
#endif
  char buf[1 << 16];
  for (;;) {
    ssize_t r = RetryOnEintr([&] { return ::read(in, buf, sizeof buf); });
    if (r < 0) return false;
    if (r == 0) return true;
    size_t done = 0;
    while (done < static_cast<size_t>(r)) {
      ssize_t w = RetryOnEintr(
          [&] { return ::write(out, buf + done, static_cast<size_t>(r) - done); });
      if (w == 0) errno = ENOSPC;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
  }
}

class PosixPlatform;

// A replacement prepared by PosixPlatform::PrepareReplacement. It holds the
// flock of the directory (dir_fd_) and the temporary's descriptor until it
// is committed or dropped.
class PosixReplacement final : public PendingReplacement {
 public:
  PosixReplacement(PosixPlatform* platform, int dir_fd, std::string target)
      : platform_(platform), dir_fd_(dir_fd), target_(std::move(target)) {}
  ~PosixReplacement() override;
  const std::string& path() const override { return tmp_; }
  bool Commit() override;

 private:
  friend class PosixPlatform;
  PosixPlatform* platform_;
  int dir_fd_;
  std::string target_;
  std::string tmp_;        // the temporary file
  bool owns_tmp_ = false;  // the temporary is there and is removed when dropped
  std::string backup_;   // the backup's name in dir_fd_; empty: none kept
  int out_fd_ = -1;      // the temporary, open for writing
  bool exists_ = false;  // a file was there to replace
  bool backup_is_table_ = false;
  bool registered_ = false;  // tmp_ is among the platform's pending paths
  bool done_ = false;
  bool committed_ = false;
};

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(const SystemPlatformOptions& options)
      : options_(options), cause_(std::make_shared<std::string>()) {
    if (options_.work_dir.empty()) options_.work_dir = DefaultWorkDir();
  }

  std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    const char* what = "cannot open";
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      case OpenMode::kReadRegular:
        // A FIFO would block the open until a writer came; a device could
        // become the controlling terminal.
        flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY;
        break;
      case OpenMode::kCreate:
        // Whatever is at the path goes, a planted link included (unlink
        // never follows one); the new file is ours alone.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
          SetCause(cause_, "cannot replace", path, errno);
          return nullptr;
        }
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        what = "cannot create";
        break;
    }
    int fd = RetryOnEintr([&] { return ::open(path.c_str(), flags, 0644); });
    if (fd < 0) {
      SetCause(cause_, what, path, errno);
      return nullptr;
    }
    if (mode == OpenMode::kReadRegular && !KeepRegular(fd, path)) return nullptr;
    // A replacement's temporary is flushed when it is committed, and a file
    // updated in place (a table) when it is closed after a write, soon after
    // whatever is written into it now: start those writes to the disk early.
    const bool write_behind =
        mode == OpenMode::kReadWrite || (mode == OpenMode::kCreate && IsPendingPath(path));
    return std::make_unique<PosixFile>(fd, path, cause_, write_behind);
  }

  // The copy is made in a new temporary file beside dst and renamed over
  // it, so dst is never half-written and a link planted at dst is replaced,
  // not followed. Not synced: a caller whose copy must outlast a power cut
  // flushes it itself (KeepBackup does).
  bool CopyFile(const std::string& src, const std::string& dst) override {
    int in = RetryOnEintr([&] { return ::open(src.c_str(), O_RDONLY | O_CLOEXEC); });
    if (in < 0) {
      SetCause(cause_, "cannot open", src, errno);
      return false;
    }
    FdCloser in_fd(in);
    std::string tmp = DirectoryOf(dst) + "/" + kWorkTempPrefix + "XXXXXX";
    int out = ::mkostemp(&tmp[0], O_CLOEXEC);
    if (out < 0) {
      SetCause(cause_, "cannot create a file in", DirectoryOf(dst), errno);
      return false;
    }
    FdCloser out_fd(out);
    bool ok = ::fchmod(out, 0644) == 0 && CopyContents(in, out);
    if (!ok) SetCause(cause_, "cannot copy to", dst, errno);
    if (!out_fd.Close() && ok) {
      SetCause(cause_, "cannot write", dst, errno);
      ok = false;
    }
    if (ok && ::rename(tmp.c_str(), dst.c_str()) != 0) {
      SetCause(cause_, "cannot rename to", dst, errno);
      ok = false;
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
  }

  bool ReplaceFile(const std::string& src, const std::string& dst) override {
    return ReplaceWithBackup(src, dst, std::string()) == ReplaceStatus::kReplaced;
  }

  // Prepared and committed at once; the copy's write to the disk starts
  // while it is made, since it is flushed right after.
  ReplaceStatus ReplaceWithBackup(const std::string& src, const std::string& dst,
                                  const std::string& backup_suffix) override {
    std::unique_ptr<PendingReplacement> replacement;
    const ReplaceStatus status = Prepare(src, dst, backup_suffix, true, &replacement);
    if (status != ReplaceStatus::kReplaced) return status;
    return replacement->Commit() ? ReplaceStatus::kReplaced : ReplaceStatus::kFailed;
  }

  ReplaceStatus PrepareReplacement(const std::string& src, const std::string& dst,
                                   const std::string& backup_suffix,
                                   std::unique_ptr<PendingReplacement>* replacement) override {
    return Prepare(src, dst, backup_suffix, false, replacement);
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
      return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const std::string ra = ResolvedPath(a);
    return !ra.empty() && ra == ResolvedPath(b);
  }

  bool DeleteFile(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return true;
    SetCause(cause_, "cannot delete", path, errno);
    return false;
  }

  // A link counts as present (lstat), so a planted one is still removed.
  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  // A bare name ("H7720.dll" becomes libh7720.so) is looked for beside this
  // module first, then in the options' library_dir relative to it, then
  // where dlopen looks.
  std::unique_ptr<Library> LoadLibrary(const std::string& name) override {
    std::string file = PosixLibraryName(name);
    void* handle = nullptr;
    if (file.find('/') == std::string::npos) {
      std::string beside = OwnModuleDirectory();
      if (!beside.empty())
        handle = ::dlopen((beside + file).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr && !beside.empty() && !options_.library_dir.empty())
        handle = ::dlopen((beside + options_.library_dir + "/" + file).c_str(),
                          RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    return std::make_unique<PosixLibrary>(handle);
  }

  void Sleep(uint32_t milliseconds) override {
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  void LocalDate(int* year, int* month, int* day) override {
    time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon + 1;
    *day = tm.tm_mday;
  }

  void* AllocateRegion(size_t size) override {
    if (size == 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // A large region (the download's records and column area) is written
    // from end to end: huge pages spare most of its page faults. A hint
    // only; its failure changes nothing.
    if (size >= kHugePageBytes) ::madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
  }

  void FreeRegion(void* region, size_t size) override {
    if (region != nullptr) ::munmap(region, size);
  }

  std::string WorkFilePath(const std::string& fixed_name) override {
    std::string name = fixed_name;
    if (name.size() >= 3 && (name[0] == 'c' || name[0] == 'C') && name[1] == ':' &&
        (name[2] == '\\' || name[2] == '/'))
      name = name.substr(3);
    EnsureWorkDir();
    return WorkDirPrefix() + name;
  }

  LockStatus LockWorkDir(uint32_t wait_ms, std::unique_ptr<WorkDirLock>* lock) override {
    lock->reset();
    EnsureWorkDir();
    const std::string dir = options_.work_dir.empty() ? std::string(".") : options_.work_dir;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
      SetCause(cause_, "cannot use work directory", dir, errno);
      return LockStatus::kUnusable;
    }
    if (!S_ISDIR(st.st_mode)) {
      SetCause(cause_, "cannot use work directory", dir, ENOTDIR);
      return LockStatus::kUnusable;
    }
    // As ssh treats its key files: another user, or anyone who may write
    // the directory, could plant or swap the fixed work files.
    if (st.st_uid != ::geteuid()) {
      *cause_ = "work directory " + dir + " is owned by uid " + std::to_string(st.st_uid) +
                ", not by this user (uid " + std::to_string(::geteuid()) + ")";
      return LockStatus::kUnusable;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      *cause_ = "work directory " + dir + " is writable by " +
                ((st.st_mode & S_IWOTH) ? "others" : "its group") + " (mode " + mode + ")";
      return LockStatus::kUnusable;
    }
    const std::string path = WorkDirPrefix() + kLockFileName;
    int fd = -1;
    const int err = LockFileAt(path, wait_ms, &fd);
    if (err == EWOULDBLOCK) {
      *cause_ = "work directory " + dir + " stayed in use by another call for " +
                std::to_string(wait_ms) + " ms";
      return LockStatus::kBusy;
    }
    if (err != 0) {
      SetCause(cause_, fd == -2 ? "cannot lock" : "cannot create", path, err);
      return LockStatus::kUnusable;
    }
    auto held = std::make_unique<PosixWorkDirLock>(fd, path);
    // Temporaries of calls that died: nobody else can be writing them now.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      RemoveEntries(dfd, kWorkTempPrefix, 0);
      RemoveEntries(dfd, kDeviceTempPrefix, 0);
      ::close(dfd);
    }
    *lock = std::move(held);
    return LockStatus::kLocked;
  }

  // The lock file is "." + the table's name + kTableLockSuffix beside the
  // file the path resolves to. A directory that takes no new file holds no
  // lock: nothing can replace a table there, so the call goes on unlocked.
  LockStatus LockTable(const std::string& table_path, uint32_t wait_ms,
                       std::unique_ptr<WorkDirLock>* lock) override {
    lock->reset();
    const std::string target = ResolvedPath(table_path);
    if (target.empty()) return LockStatus::kLocked;  // the open will say why
    const std::string path = DirectoryOf(target) + "/." + BaseOf(target) + kTableLockSuffix;
    int fd = -1;
    const int err = LockFileAt(path, wait_ms, &fd);
    if (err == 0) {
      *lock = std::make_unique<PosixWorkDirLock>(fd, path);
      return LockStatus::kLocked;
    }
    if (err == EWOULDBLOCK) {
      *cause_ = "table " + target + " stayed in use by another call for " +
                std::to_string(wait_ms) + " ms";
      return LockStatus::kBusy;
    }
    if (fd == -1 && (err == EACCES || err == EPERM || err == EROFS)) return LockStatus::kLocked;
    SetCause(cause_, fd == -2 ? "cannot lock" : "cannot create", path, err);
    return LockStatus::kUnusable;
  }

  std::string TakeFailureCause() override {
    std::string cause;
    cause.swap(*cause_);
    return cause;
  }

  Answer ShowMessage(const std::string& text, MessageKind kind) override {
    std::string line = "Ravelink: " + EscapeControlBytes(GbkToLocale(text)) + "\n";
    if (options_.show_causes && !cause_->empty())
      line += "Ravelink: " + EscapeControlBytes(TakeFailureCause()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (kind == MessageKind::kWarning) return Answer::kOk;
    if (options_.unattended) return *options_.unattended;
    if (!::isatty(STDIN_FILENO)) return Answer::kAbort;
    for (;;) {
      std::fputs("Ravelink: [A]bort, [R]etry, [I]gnore? ", stderr);
      std::fflush(stderr);
      char buf[64];
      if (std::fgets(buf, sizeof buf, stdin) == nullptr) return Answer::kAbort;
      switch (std::tolower(static_cast<unsigned char>(buf[0]))) {
        case 'a': return Answer::kAbort;
        case 'r': return Answer::kRetry;
        case 'i': return Answer::kIgnore;
        default: break;
      }
    }
  }

 private:
  // For OpenMode::kReadRegular: keeps the descriptor `fd` of `path` when it
  // is a regular file (and makes its reads blocking again); otherwise
  // closes it and names what the path is in the cause.
  bool KeepRegular(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      SetCause(cause_, "cannot open", path, errno);
      ::close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *cause_ = path + " is " + FileKind(st.st_mode) + ", not a regular file";
      ::close(fd);
      return false;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return true;
  }

  void EnsureWorkDir() {
    const std::string& dir = options_.work_dir;
    if (dir.empty()) return;
    // Create each missing component; the last one gets mode 0700.
    for (size_t i = 1; i <= dir.size(); ++i) {
      if (i == dir.size() || dir[i] == '/') {
        std::string part = dir.substr(0, i);
        ::mkdir(part.c_str(), i == dir.size() ? 0700 : 0755);
      }
    }
  }

  std::string WorkDirPrefix() const {
    std::string dir = options_.work_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
  }

  // Creates (never through a link) and flocks the lock file at `path`,
  // waiting up to wait_ms; a lock on a file that a holder removed meanwhile
  // is dropped and the path opened again. Returns 0 with the descriptor in
  // *fd, EWOULDBLOCK when it stayed busy, or the errno of a failure (*fd is
  // -1 when the file could not be created, -2 when it could not be locked).
  static int LockFileAt(const std::string& path, uint32_t wait_ms, int* fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      *fd = RetryOnEintr([&] {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      });
      if (*fd < 0) {
        *fd = -1;
        return errno;
      }
      const auto now = std::chrono::steady_clock::now();
      const uint32_t left =
          now >= deadline
              ? 0
              : static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
      if (!FlockWithin(*fd, left)) {
        const int err = errno;
        ::close(*fd);
        *fd = err == EWOULDBLOCK ? -1 : -2;
        return err;
      }
      // The holder before us removes the lock file as it lets go; a lock on
      // a file no longer at the path is no lock: open the new one.
      struct stat held_st, path_st;
      if (::fstat(*fd, &held_st) == 0 && ::lstat(path.c_str(), &path_st) == 0 &&
          held_st.st_dev == path_st.st_dev && held_st.st_ino == path_st.st_ino)
        return 0;
      ::close(*fd);
    }
  }

  // PrepareReplacement; with `write_behind` the copy's write to the disk
  // starts as it is made (for a commit that follows at once).
  ReplaceStatus Prepare(const std::string& src, const std::string& dst,
                        const std::string& backup_suffix, bool write_behind,
                        std::unique_ptr<PendingReplacement>* replacement) {
    replacement->reset();
    const std::string target = ResolvedPath(dst);
    if (target.empty()) {
      SetCause(cause_, "cannot resolve", dst, errno);
      return ReplaceStatus::kFailed;
    }
    const std::string dir = DirectoryOf(target);
    const std::string name = BaseOf(target);
    int dfd = RetryOnEintr(
        [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (dfd < 0) {
      SetCause(cause_, "cannot open", dir, errno);
      return ReplaceStatus::kFailed;
    }
    auto pending = std::make_unique<PosixReplacement>(this, dfd, target);
    // One replacement at a time in this directory, also between calls with
    // different work directories (held until the replacement is committed
    // or dropped); a dead call's temporaries can then go.
    if (!FlockWithin(dfd, kTableDirLockWaitMs)) {
      SetCause(cause_, "cannot lock", dir, errno);
      return ReplaceStatus::kFailed;
    }
    // A dead call's temporaries go first: one may be a second link to the
    // table, made for its backup.
    const std::string temp_prefix = "." + name + kTempInfix;
    RemoveEntries(dfd, temp_prefix, temp_prefix.size() + 6);
    struct stat old_st;
    pending->exists_ = ::stat(target.c_str(), &old_st) == 0;
    const bool exists = pending->exists_;
    if (exists && !S_ISREG(old_st.st_mode)) {
      SetCause(cause_, "cannot replace", target, EINVAL);
      return ReplaceStatus::kFailed;
    }
    // A call that died after keeping its backup left the backup as a second
    // name of the table: that one is ours and is already the backup.
    if (!backup_suffix.empty()) pending->backup_ = name + backup_suffix;
    struct stat backup_st;
    pending->backup_is_table_ =
        exists && !backup_suffix.empty() &&
        ::fstatat(dfd, pending->backup_.c_str(), &backup_st, AT_SYMLINK_NOFOLLOW) == 0 &&
        backup_st.st_dev == old_st.st_dev && backup_st.st_ino == old_st.st_ino;
    if (exists && old_st.st_nlink > (pending->backup_is_table_ ? 2u : 1u)) {
      *cause_ = target + " has " + std::to_string(old_st.st_nlink) + " hard links";
      return ReplaceStatus::kHardLinked;
    }
    // A file its owner keeps from being written is not changed behind its
    // back, although the directory would let a rename replace it.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
      SetCause(cause_, "cannot write", target, EACCES);
      return ReplaceStatus::kFailed;
    }

    // A copy of dst itself is read from the file it resolves to; any other
    // source (a work file) is never opened through a link.
    const std::string& from = src == dst ? target : src;
    int in = RetryOnEintr(
        [&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (in < 0) {
      SetCause(cause_, "cannot open", from, errno);
      return ReplaceStatus::kFailed;
    }
    FdCloser in_fd(in);
    pending->tmp_ = dir + "/" + temp_prefix + "XXXXXX";
    int out = ::mkostemp(&pending->tmp_[0], O_CLOEXEC);
    if (out < 0) {
      const int err = errno;
      SetCause(cause_, "cannot create a file in", dir, err);
      const bool dir_refuses = err == EACCES || err == EPERM || err == EROFS;
      if (dir_refuses && exists && ::access(target.c_str(), W_OK) == 0)
        return ReplaceStatus::kDirNotWritable;
      return ReplaceStatus::kFailed;
    }
    pending->out_fd_ = out;
    pending->owns_tmp_ = true;
    bool ok = true;
    if (exists) {
      // The owner and group stay where the process may set them (then the
      // mode, which a change of owner may have cut down).
      if (::fchown(out, old_st.st_uid, old_st.st_gid) != 0)
        (void)!::fchown(out, static_cast<uid_t>(-1), old_st.st_gid);
      ok = ::fchmod(out, old_st.st_mode & 07777) == 0;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ok = ::fchmod(out, 0666 & ~mask) == 0;
    }
    if (ok) ok = CopyContents(in, out, write_behind);
    if (!ok) {
      SetCause(cause_, "cannot copy to", pending->tmp_, errno);
      return ReplaceStatus::kFailed;  // the replacement's destructor removes the copy
    }
    AddPendingPath(pending->tmp_);
    pending->registered_ = true;
    *replacement = std::move(pending);
    return ReplaceStatus::kReplaced;
  }

  // Makes `backup` (in the directory dir_fd) a second name of `target`, so
  // the file being replaced stays as the backup: a hard link under a unique
  // temporary name, renamed over the old backup (never through a link). On
  // a file system without hard links the file is copied instead.
  bool KeepBackup(int dir_fd, const std::string& target, const std::string& backup) {
    const std::string dir = DirectoryOf(target);
    const std::string prefix = "." + BaseOf(target) + kTempInfix;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string tmp = dir + "/" + prefix + "XXXXXX";
      int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
      if (fd < 0) break;
      ::close(fd);
      ::unlink(tmp.c_str());
      if (::link(target.c_str(), tmp.c_str()) != 0) {
        if (errno == EEXIST) continue;  // someone took the name meanwhile
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
          // Guards the backup: a copy, unlike a second name, must reach the
          // disk to outlast a power cut.
          if (CopyFile(target, tmp) && SyncPath(tmp)) return RenameBackup(dir_fd, tmp, backup);
          ::unlink(tmp.c_str());
        }
        break;
      }
      return RenameBackup(dir_fd, tmp, backup);
    }
    SetCause(cause_, "cannot keep a backup of", target, errno);
    return false;
  }

  // Flushes the file at `path` to the disk; false (cause set) when it cannot.
  bool SyncPath(const std::string& path) {
    int fd = RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0 || ::fsync(fd) != 0) {
      SetCause(cause_, "cannot flush", path, errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    return ::close(fd) == 0;
  }

  bool RenameBackup(int dir_fd, const std::string& tmp, const std::string& backup) {
    if (::renameat(AT_FDCWD, tmp.c_str(), dir_fd, backup.c_str()) == 0) return true;
    SetCause(cause_, "cannot rename to", DirectoryOf(tmp) + "/" + backup, errno);
    ::unlink(tmp.c_str());
    return false;
  }

  // The temporaries of live replacements (one platform serves every call
  // of a process, so they are kept under a lock).
  bool IsPendingPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(pending_mutex_);
    return std::find(pending_paths_.begin(), pending_paths_.end(), path) != pending_paths_.end();
  }
  void AddPendingPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(pending_mutex_);
    pending_paths_.push_back(path);
  }
  void RemovePendingPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(pending_mutex_);
    auto it = std::find(pending_paths_.begin(), pending_paths_.end(), path);
    if (it != pending_paths_.end()) pending_paths_.erase(it);
  }

  friend class PosixReplacement;
  SystemPlatformOptions options_;
  CauseSlot cause_;
  std::mutex pending_mutex_;
  std::vector<std::string> pending_paths_;
};

PosixReplacement::~PosixReplacement() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (owns_tmp_) ::unlink(tmp_.c_str());
  ::close(dir_fd_);
  if (registered_) platform_->RemovePendingPath(tmp_);
}

bool PosixReplacement::Commit() {
  if (done_) return committed_;
  done_ = true;
  // Guards the table: after a crash it is the old file or the whole new
  // one, never a renamed file whose data did not reach the disk.
  bool ok = ::fsync(out_fd_) == 0;
  if (!ok) SetCause(platform_->cause_, "cannot flush", tmp_, errno);
  const int out = out_fd_;
  out_fd_ = -1;
  if (::close(out) != 0 && ok) {
    SetCause(platform_->cause_, "cannot write", tmp_, errno);
    ok = false;
  }
  if (ok && exists_ && !backup_.empty() && !backup_is_table_)
    ok = platform_->KeepBackup(dir_fd_, target_, backup_);
  if (ok && ::rename(tmp_.c_str(), target_.c_str()) != 0) {
    SetCause(platform_->cause_, "cannot rename to", target_, errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp_.c_str());
    owns_tmp_ = false;
    return false;
  }
  owns_tmp_ = false;
  committed_ = true;
  // Guards the rename (and the backup's name): the new table lasts.
  ::fsync(dir_fd_);
  return true;
}

}  // namespace

std::unique_ptr<Platform> NewSystemPlatform(const SystemPlatformOptions& options) {
  return std::make_unique<PosixPlatform>(options);
}

}  // namespace ravelink
