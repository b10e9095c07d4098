// `ravelink check`: the findings, one per check, and the steps that make
// them. Every step reads and probes, never changes a file, a table or a
// lock (the work directory's lock is tried shared and let go at once).
#ifndef RAVELINK_TOOLS_RAVELINK_CHECK_REPORT_H_
#define RAVELINK_TOOLS_RAVELINK_CHECK_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/settings.h"
#include "platform/platform.h"

namespace ravelink {
namespace tool {

enum class CheckStatus {
  kOk,       // holds
  kFailed,   // a call would fail or do what is not meant
  kSkipped,  // could not be checked (what it needs is missing or failed)
  kNote,     // worth knowing, never a failure
};

struct Finding {
  std::string id;    // stable, for JSON: "work_dir"
  std::string name;  // as shown: "work directory"
  CheckStatus status = CheckStatus::kOk;
  std::string what;  // what was found (UTF-8)
  std::string hint;  // what to do, for a failed check (UTF-8)
};

class CheckReport {
 public:
  void Add(Finding finding) { findings_.push_back(std::move(finding)); }
  void Ok(const char* id, const char* name, std::string what);
  void Failed(const char* id, const char* name, std::string what, std::string hint);
  void Skipped(const char* id, const char* name, std::string what);
  void Note(const char* id, const char* name, std::string what);

  // True when no check failed.
  bool AllHold() const;
  // One line per finding, "STATUS  NAME: WHAT[; to fix: HINT]", and a last
  // line counting the failures; for the locale.
  void PrintText(std::FILE* out) const;
  // One JSON document (docs/json-output.md).
  void PrintJson(std::FILE* out) const;

 private:
  std::vector<Finding> findings_;
};

// What the steps share: the settings as the call would see them (with the
// command line's overrides), the table, the serial port, and what earlier
// steps found.
struct CheckContext {
  Settings settings;
  std::string work_dir;     // resolved: the setting or the platform's default
  std::string table;        // empty: none given
  int32_t serial_port = 0;  // 0: no --serial
  std::unique_ptr<Platform> platform;
  // Filled by the library step: the USB library loads and is not ours, so
  // H7720_DEVICE_DIR means nothing to it.
  bool foreign_usb_library = false;
  // Filled by the table steps, for the room of the work directory.
  bool table_counted = false;
  uint64_t table_bytes = 0;  // the table file's size, or an estimate of its copy
  uint32_t consumers = 0;
  size_t sections = 0;
};

// The steps, in the order the findings are shown.
void CheckSettings(const CheckContext& context, CheckReport* report);
void CheckWorkDir(const CheckContext& context, CheckReport* report);
void CheckLibraries(CheckContext* context, CheckReport* report);
void CheckHandheld(const CheckContext& context, CheckReport* report);
// The data source steps (with odbc table access) and the table's: where
// it lies, its code page, its rows against the limits, its directory.
void CheckTable(CheckContext* context, CheckReport* report);
void CheckWorkDirRoom(const CheckContext& context, CheckReport* report);
void CheckSerialPort(const CheckContext& context, CheckReport* report);

// "12 kB", "1.5 MB", "3.2 GB" for a byte count.
std::string Megabytes(uint64_t bytes);

}  // namespace tool
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_RAVELINK_CHECK_REPORT_H_
