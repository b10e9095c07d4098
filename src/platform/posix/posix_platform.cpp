// PosixPlatform: the platform layer over POSIX (files, dlopen, mmap, a work
// directory standing for drive C:, messages on standard error).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/locale_text.h"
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

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { Close(); }

  bool Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      ssize_t r = RetryOnEintr([&] { return ::read(fd_, p + *got, n - *got); });
      if (r < 0) return false;
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    return true;
  }
  bool Write(const void* buf, size_t n) override {
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      ssize_t r = RetryOnEintr([&] { return ::write(fd_, p + done, n - done); });
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
  bool Seek(uint64_t offset) override {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
  }
  bool Length(uint64_t* length) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *length = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool Sync() override { return ::fsync(fd_) == 0; }
  bool Close() override {
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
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

bool CopyContents(int in, int out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t r = RetryOnEintr([&] { return ::read(in, buf, sizeof buf); });
    if (r < 0) return false;
    if (r == 0) return true;
    size_t done = 0;
    while (done < static_cast<size_t>(r)) {
      ssize_t w = RetryOnEintr(
          [&] { return ::write(out, buf + done, static_cast<size_t>(r) - done); });
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
  }
}

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(const SystemPlatformOptions& options) : options_(options) {
    if (options_.work_dir.empty()) options_.work_dir = DefaultWorkDir();
  }

  std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd = RetryOnEintr([&] { return ::open(path.c_str(), flags, 0644); });
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
  }

  bool CopyFile(const std::string& src, const std::string& dst) override {
    return CopyThroughTemporary(src, dst, /*durable=*/false);
  }

  bool ReplaceFile(const std::string& src, const std::string& dst) override {
    return CopyThroughTemporary(src, dst, /*durable=*/true);
  }

  bool DeleteFile(const std::string& path) override {
    return ::unlink(path.c_str()) == 0;
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  std::unique_ptr<Library> LoadLibrary(const std::string& name) override {
    std::string file = PosixLibraryName(name);
    void* handle = nullptr;
    if (file.find('/') == std::string::npos) {
      std::string beside = OwnModuleDirectory();
      if (!beside.empty())
        handle = ::dlopen((beside + file).c_str(), RTLD_NOW | RTLD_LOCAL);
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

  void* AllocateRegion(size_t size) override {
    if (size == 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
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
    std::string dir = options_.work_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
  }

  Answer ShowMessage(const std::string& text, MessageKind kind) override {
    std::string line = "Ravelink: " + GbkToLocale(text) + "\n";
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

  // Copies src into a temporary file beside dst and renames it over dst, so
  // dst is either the old file or the whole copy. `durable` syncs the copy
  // before the rename.
  bool CopyThroughTemporary(const std::string& src, const std::string& dst, bool durable) {
    int in = RetryOnEintr([&] { return ::open(src.c_str(), O_RDONLY | O_CLOEXEC); });
    if (in < 0) return false;
    struct stat st;
    mode_t perm = 0644;
    if (::stat(dst.c_str(), &st) == 0) perm = st.st_mode & 07777;
    std::string tmp = dst + ".ravelink-tmp";
    int out = RetryOnEintr([&] {
      return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
    });
    if (out < 0) {
      ::close(in);
      return false;
    }
    bool ok = CopyContents(in, out);
    ::close(in);
    if (ok && durable) ok = ::fsync(out) == 0;
    if (::close(out) != 0) ok = false;
    if (ok) ok = ::rename(tmp.c_str(), dst.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
  }

  SystemPlatformOptions options_;
};

}  // namespace

std::unique_ptr<Platform> NewSystemPlatform(const SystemPlatformOptions& options) {
  return std::make_unique<PosixPlatform>(options);
}

}  // namespace ravelink
