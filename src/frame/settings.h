// The system's settings: environment variables, each with a sound default.
// Read afresh by every export call, so nothing is cached between calls.
#ifndef RAVELINK_FRAME_SETTINGS_H_
#define RAVELINK_FRAME_SETTINGS_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "table/meter_reading_set.h"

namespace ravelink {

inline constexpr uint32_t kDefaultLockWaitSeconds = 30;
// The longest wait RAVELINK_LOCK_WAIT may set (one hour).
inline constexpr uint32_t kMaxLockWaitSeconds = 3600;

// A setting whose value is not one the system knows; the default is used.
struct SettingProblem {
  std::string variable;  // "RAVELINK_TABLE_ACCESS"
  std::string value;     // as the environment gives it
  std::string accepted;  // "dbase or odbc"
  std::string fallback;  // what is used instead: "dbase"
};

// "RAVELINK_TABLE_ACCESS=bogus is not dbase or odbc; using dbase".
std::string SettingProblemText(const SettingProblem& problem);

// Writes each problem as one line "PREFIX: TEXT" to `out`, each distinct
// problem once in the life of the process, however often the settings are
// read. Thread-safe.
void ReportSettingProblems(const std::vector<SettingProblem>& problems, const char* prefix,
                           std::FILE* out);

struct Settings {
  std::string work_dir;                // RAVELINK_WORK_DIR; empty: the platform's default
  std::string support_telephone;       // RAVELINK_SUPPORT_TELEPHONE
  std::optional<Answer> unattended;    // RAVELINK_UNATTENDED
  TableAccess table_access = TableAccess::kDbase;  // RAVELINK_TABLE_ACCESS
  // RAVELINK_LOCK_WAIT, in seconds: how long a call waits for another call
  // that holds the work directory.
  uint32_t lock_wait_ms = kDefaultLockWaitSeconds * 1000;
  std::string odbc_order_by;           // RAVELINK_ODBC_ORDER_BY
  // RAVELINK_TRACE: the file each call appends its trace to ("-": standard
  // error); empty: no trace.
  std::string trace;
  std::vector<SettingProblem> problems;  // unknown values, replaced by their defaults
};

// The settings as the environment gives them now. An unknown value of
// RAVELINK_UNATTENDED or RAVELINK_TABLE_ACCESS, and a RAVELINK_LOCK_WAIT that
// is not a whole number of seconds up to kMaxLockWaitSeconds, fall back to
// the default and are listed in `problems`; an empty value counts as unset.
Settings ReadSettings();

// Parses "abort", "retry" or "ignore" (any case).
std::optional<Answer> ParseAnswer(const std::string& word);

}  // namespace ravelink

#endif  // RAVELINK_FRAME_SETTINGS_H_
