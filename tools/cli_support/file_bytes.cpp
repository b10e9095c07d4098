// POSIX whole-file reads and replacement through a temporary and rename.
#include "cli_support/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ravelink {
namespace tools {
namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    *error = Reason("cannot open", path, errno);
    return false;
  }
  struct stat st;
  if (::fstat(f.fd, &st) != 0) {
    *error = Reason("cannot read", path, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  bytes->reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(f.fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *error = Reason("cannot read", path, errno);
      bytes->clear();
      return false;
    }
    if (r == 0) return true;
    bytes->insert(bytes->end(), buf, buf + r);
  }
}

bool ReplaceFileBytes(const std::string& path, const uint8_t* data, size_t size,
                      std::string* error) {
  std::string dir =
      path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::string temp = dir + ".ravelink-handheld.XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  Fd f;
  f.fd = ::mkstemp(name.data());
  if (f.fd < 0) {
    *error = Reason("cannot create a temporary file in", dir.empty() ? "." : dir, errno);
    return false;
  }
  auto fail = [&](const char* what) {
    int err = errno;
    ::unlink(name.data());
    *error = Reason(what, path, err);
    return false;
  };
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(f.fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return fail("cannot write");
    }
    done += static_cast<size_t>(w);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    ::fchmod(f.fd, st.st_mode & 07777);
  else
    ::fchmod(f.fd, 0644);
  if (::fsync(f.fd) != 0) return fail("cannot flush");
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail("cannot write");
  if (::rename(name.data(), path.c_str()) != 0) return fail("cannot replace");
  Fd d;
  d.fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) ::fsync(d.fd);  // the rename itself made durable; best effort
  return true;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tools
}  // namespace ravelink
