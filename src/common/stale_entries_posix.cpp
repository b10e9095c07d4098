// RemoveEntries on POSIX: the names are read through a second descriptor of
// the directory (readdir owns it), gathered first and removed after, so the
// listing never sees its own removals.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "common/stale_entries.h"

namespace ravelink {

void RemoveEntries(int dir_fd, const std::string& prefix, size_t length) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0 && (length == 0 || name.size() == length))
      names.push_back(name);
  }
  for (const std::string& name : names) ::unlinkat(dir_fd, name.c_str(), 0);
  ::closedir(d);
}

}  // namespace ravelink
