// Fuzz target: a .dbf file of arbitrary bytes opened and walked through
// MeterReadingSet. A damaged file must give a DatabaseError, never a crash,
// an out-of-bounds read or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/system_platform.h"
#include "table/meter_reading_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelink;
  static std::string path = [] {
    char templ[] = "/tmp/ravelink-fuzz-XXXXXX";
    int fd = ::mkstemp(templ);
    if (fd >= 0) ::close(fd);
    return std::string(templ);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  SystemPlatformOptions options;
  options.work_dir = "/tmp";
  std::unique_ptr<Platform> platform = NewSystemPlatform(options);
  try {
    MeterReadingSet set(platform.get());
    set.SetTableName(path);
    set.SetDataSource("tesmer");
    set.Open();
    int rows = 0;
    while (!set.IsEOF() && rows < 100000) {
      try {
        set.MoveNext();
      } catch (const DatabaseError&) {
        // A bad value in one row: the walk may go on or stop; both are fine.
        if (set.IsEOF()) break;
        set.MoveNext();
      }
      ++rows;
    }
    set.Close();
  } catch (const DatabaseError&) {
  }
  return 0;
}
