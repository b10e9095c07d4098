// Reading the settings from the environment.
#include "frame/settings.h"

#include <cctype>
#include <cstdlib>

#include "common/environment.h"

namespace ravelink {
namespace {

std::string Env(const char* name) { return EnvironmentText(name); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<Answer> ParseAnswer(const std::string& word) {
  std::string w = Lower(word);
  if (w == "abort") return Answer::kAbort;
  if (w == "retry") return Answer::kRetry;
  if (w == "ignore") return Answer::kIgnore;
  return std::nullopt;
}

Settings ReadSettings() {
  Settings s;
  s.work_dir = Env("RAVELINK_WORK_DIR");
  s.support_telephone = EnvironmentValue("RAVELINK_SUPPORT_TELEPHONE")
                            .value_or(RAVELINK_SUPPORT_TELEPHONE_DEFAULT);
  s.unattended = ParseAnswer(Env("RAVELINK_UNATTENDED"));
  if (Lower(Env("RAVELINK_TABLE_ACCESS")) == "odbc") s.table_access = TableAccess::kOdbc;
  const std::string wait = Env("RAVELINK_LOCK_WAIT");
  if (!wait.empty() && wait.size() <= 4 &&
      wait.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long seconds = std::strtoul(wait.c_str(), nullptr, 10);
    if (seconds <= kMaxLockWaitSeconds) s.lock_wait_ms = static_cast<uint32_t>(seconds * 1000);
  }
  s.odbc_order_by = Env("RAVELINK_ODBC_ORDER_BY");
  return s;
}

}  // namespace ravelink
