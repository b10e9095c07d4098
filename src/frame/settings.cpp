// Reading the settings from the environment.
#include "frame/settings.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>

#include "common/environment.h"

namespace ravelink {
namespace {

std::string Env(const char* name) { return EnvironmentText(name); }

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string SettingProblemText(const SettingProblem& problem) {
  return problem.variable + "=" + problem.value + " is not " + problem.accepted + "; using " +
         problem.fallback;
}

void ReportSettingProblems(const std::vector<SettingProblem>& problems, const char* prefix,
                           std::FILE* out) {
  // Both statics last as long as the process, so repeated calls share one memory of what was
  // printed; the mutex guards the set and keeps the lines of concurrent calls together.
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mutex);
  for (const SettingProblem& p : problems) {
    const std::string text = SettingProblemText(p);
    // The key is the whole sentence, so the same variable with a different bad value is still
    // printed once more.
    if (!reported.insert(text).second) continue;
    std::fprintf(out, "%s: %s\n", prefix, text.c_str());
  }
  std::fflush(out);
}

// Case is ignored but the whole word must match: "Retry" is accepted, "retry " with a trailing
// space gives nullopt.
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
  const std::string unattended = Env("RAVELINK_UNATTENDED");
  if (!unattended.empty()) {
    s.unattended = ParseAnswer(unattended);
    if (!s.unattended) {
      s.problems.push_back(
          {"RAVELINK_UNATTENDED", unattended, "abort, retry or ignore", "the default"});
    }
  }
  const std::string access = Lower(Env("RAVELINK_TABLE_ACCESS"));
  if (access == "odbc") {
    s.table_access = TableAccess::kOdbc;
  } else if (!access.empty() && access != "dbase") {
    s.problems.push_back(
        {"RAVELINK_TABLE_ACCESS", Env("RAVELINK_TABLE_ACCESS"), "dbase or odbc", "dbase"});
  }
  const std::string wait = Env("RAVELINK_LOCK_WAIT");
  if (!wait.empty()) {
    bool taken = false;
    if (wait.size() <= 4 && wait.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long seconds = std::strtoul(wait.c_str(), nullptr, 10);
      if (seconds <= kMaxLockWaitSeconds) {
        s.lock_wait_ms = static_cast<uint32_t>(seconds * 1000);
        taken = true;
      }
    }
    if (!taken) {
      s.problems.push_back({"RAVELINK_LOCK_WAIT", wait,
                            "a whole number of seconds from 0 to " +
                                std::to_string(kMaxLockWaitSeconds),
                            std::to_string(kDefaultLockWaitSeconds)});
    }
  }
  s.odbc_order_by = Env("RAVELINK_ODBC_ORDER_BY");
  s.trace = Env("RAVELINK_TRACE");
  return s;
}

}  // namespace ravelink
