// Fuzz target: a .dbf file of arbitrary bytes opened and walked through
// MeterReadingSet, and its first row updated. A damaged file must give a
// DatabaseError, never a crash, an out-of-bounds access or a hang.
//
// The table lives in a directory of the process's own, removed when the
// process exits; after every input the directory must hold nothing but the
// table, so a file the set leaves behind stops the run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/system_platform.h"
#include "table/meter_reading_set.h"
#include "table/table_cursor.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTableName[] = "table.dbf";

// The process's directory: made on first use, removed at exit (never
// destroyed itself, so the exit handler can still read it).
const fs::path& FuzzDir() {
  static const fs::path* dir = [] {
    std::error_code ec;
    std::string templ = (fs::temp_directory_path(ec) / "ravelink-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("dbase_table_fuzz: mkdtemp");
      std::abort();
    }
    return new fs::path(templ);
  }();
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(*dir, ignored);
  }) == 0;
  (void)removed_at_exit;
  return *dir;
}

// Aborts when the directory holds anything besides the table and the work
// directory: the set left a file behind.
void CheckNothingLeftBehind(const fs::path& dir) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == kTableName) continue;
    if (name == "work" && fs::is_directory(entry.path()) && fs::is_empty(entry.path())) continue;
    std::fprintf(stderr, "dbase_table_fuzz: the table set left %s behind\n",
                 entry.path().c_str());
    std::abort();
  }
}

// The values the first row is updated with, chosen by the input's length:
// plain values, a NULL number, and texts and numbers too wide for most
// fields.
struct RowChange {
  const char* status;
  double reading;
};
constexpr RowChange kChanges[] = {
    {"1", 123.45},
    {"", ravelink::kNullNumber},
    {"\xB3\xAD\xB1\xED", -0.5},  // GBK
    {"0123456789012345678901234567890123456789", 1e18},
    {"9", 99999999999.999},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelink;
  const fs::path& dir = FuzzDir();
  const std::string path = (dir / kTableName).string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  SystemPlatformOptions options;
  options.work_dir = (dir / "work").string();
  options.unattended = Answer::kAbort;  // never a question on the terminal
  std::unique_ptr<Platform> platform = NewSystemPlatform(options);
  try {
    MeterReadingSet set(platform.get());
    set.SetTableName(path);
    set.SetDataSource("tesmer");
    set.Open();
    if (!set.IsEOF()) {
      const RowChange& change = kChanges[size % (sizeof kChanges / sizeof kChanges[0])];
      try {
        set.Edit();
        set.MR_STATUS = change.status;
        set.THIS_READ = change.reading;
        set.Update();
      } catch (const DatabaseError&) {
        // A value that does not fit, or a read-only table: the walk goes on.
      }
    }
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
  platform.reset();
  CheckNothingLeftBehind(dir);
  return 0;
}
