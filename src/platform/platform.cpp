// The helpers over File and Platform that every layer shares.
#include "platform/platform.h"

namespace ravelink {

bool ReadUpTo(File* file, void* buf, size_t n, size_t* got) {
  auto* p = static_cast<uint8_t*>(buf);
  *got = 0;
  while (*got < n) {
    size_t r = 0;
    if (!file->Read(p + *got, n - *got, &r)) return false;
    if (r == 0) break;
    *got += r;
  }
  return true;
}

bool ReadExactly(File* file, void* buf, size_t n) {
  size_t got = 0;
  return ReadUpTo(file, buf, n, &got) && got == n;
}

void DeleteIfPresent(Platform* platform, const std::string& path) {
  if (platform->FileExists(path)) platform->DeleteFile(path);
}

}  // namespace ravelink
