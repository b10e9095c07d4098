// The system's settings: environment variables, each with a sound default.
// Read afresh by every export call, so nothing is cached between calls.
#ifndef RAVELINK_FRAME_SETTINGS_H_
#define RAVELINK_FRAME_SETTINGS_H_

#include <optional>
#include <string>

#include "platform/platform.h"
#include "table/meter_reading_set.h"

namespace ravelink {

struct Settings {
  std::string work_dir;                // RAVELINK_WORK_DIR; empty: the platform's default
  std::string support_telephone;       // RAVELINK_SUPPORT_TELEPHONE
  std::optional<Answer> unattended;    // RAVELINK_UNATTENDED
  TableAccess table_access = TableAccess::kDbase;  // RAVELINK_TABLE_ACCESS
};

// The settings as the environment gives them now. An unknown value of
// RAVELINK_UNATTENDED or RAVELINK_TABLE_ACCESS falls back to the default.
Settings ReadSettings();

// Parses "abort", "retry" or "ignore" (any case).
std::optional<Answer> ParseAnswer(const std::string& word);

}  // namespace ravelink

#endif  // RAVELINK_FRAME_SETTINGS_H_
