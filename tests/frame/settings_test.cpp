// The settings read from the environment: unknown values fall back to the
// default and are listed, and each problem is reported once per process.
#include "frame/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ravelink {
namespace {

// Environment variables outlive a test in the same process, so the fixture clears both after each
// one. Otherwise a value set by one test would still be there for the next ReadSettings.
class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("RAVELINK_UNATTENDED");
    ::unsetenv("RAVELINK_TABLE_ACCESS");
  }
};

// Everything written to a temporary stream by `write`.
template <typename F>
std::string Captured(F write) {
  // The stream is written first and read back afterwards, so write needs no buffer of its own.
  // tmpfile removes the file when it is closed.
  std::FILE* f = std::tmpfile();
  write(f);
  // Going from writing to reading on one stream needs a reposition. It also puts the reader at the
  // first byte.
  std::rewind(f);
  std::string text;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Each row sets both variables, then compares the parsed values and the names of the rejected
// variables. "Retry" and "ODBC" show that case does not count, " abort" and "odbc " that blanks
// are not trimmed, and the empty string counts as unset without being a problem.
TEST_F(SettingsTest, UnknownValuesFallBackAndAreListed) {
  const struct {
    const char* unattended;  // null: unset
    const char* access;
    std::optional<Answer> answer;
    TableAccess table_access;
    std::vector<std::string> problems;  // the variables named
  } cases[] = {
      {nullptr, nullptr, std::nullopt, TableAccess::kDbase, {}},
      {"", "", std::nullopt, TableAccess::kDbase, {}},
      {"Retry", "ODBC", Answer::kRetry, TableAccess::kOdbc, {}},
      {"ignore", "dbase", Answer::kIgnore, TableAccess::kDbase, {}},
      {"maybe", nullptr, std::nullopt, TableAccess::kDbase, {"RAVELINK_UNATTENDED"}},
      {"abort", "bogus", Answer::kAbort, TableAccess::kDbase, {"RAVELINK_TABLE_ACCESS"}},
      {" abort", "odbc ", std::nullopt, TableAccess::kDbase,
       {"RAVELINK_UNATTENDED", "RAVELINK_TABLE_ACCESS"}},
  };
  for (const auto& c : cases) {
    // std::string cannot be built from a null pointer, so an unset variable is given a printable
    // name.
    SCOPED_TRACE(std::string(c.unattended ? c.unattended : "(unset)") + " / " +
                 (c.access ? c.access : "(unset)"));
    // A null must actively unset the variable, because the row before may have left a value in it.
    c.unattended ? ::setenv("RAVELINK_UNATTENDED", c.unattended, 1)
                 : ::unsetenv("RAVELINK_UNATTENDED");
    c.access ? ::setenv("RAVELINK_TABLE_ACCESS", c.access, 1)
             : ::unsetenv("RAVELINK_TABLE_ACCESS");
    const Settings s = ReadSettings();
    EXPECT_EQ(s.unattended, c.answer);
    EXPECT_EQ(s.table_access, c.table_access);
    std::vector<std::string> named;
    for (const SettingProblem& p : s.problems) named.push_back(p.variable);
    // The comparison includes order: when both are wrong, RAVELINK_UNATTENDED comes before
    // RAVELINK_TABLE_ACCESS.
    EXPECT_EQ(named, c.problems);
  }
}

// Reported problems are remembered for the life of the process, so this test uses values no other
// test here reports.
TEST_F(SettingsTest, EachProblemIsReportedOnce) {
  ::setenv("RAVELINK_TABLE_ACCESS", "sqlite-once-test", 1);
  const Settings first = ReadSettings();
  // ReadSettings runs twice and both lists go to the same stream. Exactly one line must come out,
  // so the repeat is dropped across calls and not just within one list.
  const std::string text = Captured([&](std::FILE* f) {
    ReportSettingProblems(first.problems, "Ravelink", f);
    ReportSettingProblems(ReadSettings().problems, "Ravelink", f);  // read again: same problem
  });
  EXPECT_EQ(text,
            "Ravelink: RAVELINK_TABLE_ACCESS=sqlite-once-test is not dbase or odbc; "
            "using dbase\n");
  // Another value is another problem.
  ::setenv("RAVELINK_TABLE_ACCESS", "sqlite-once-test-2", 1);
  EXPECT_NE(Captured([&](std::FILE* f) {
              ReportSettingProblems(ReadSettings().problems, "Ravelink", f);
            }),
            "");
}

}  // namespace
}  // namespace ravelink
