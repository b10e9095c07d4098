// A table's .cpg file that is no regular file (a FIFO, a directory, a link
// to a device): the download and both uploads refuse it at once with a
// message naming it, never waiting on it, and let go of the work
// directory's and the table's locks. Each call runs in a child process, so
// a call that would wait for ever fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "upload/upload_world.h"

namespace ravelink {
namespace testing_support {
namespace {

const std::vector<DbfRow> kRows = {MeterRow("1001", "S", "11", 1), MeterRow("1002", "S", "31", 1)};

// Runs `call` in a child process and returns what it wrote (its messages),
// or sets *hung when it had not ended after a bound far beyond any call's
// time (then it is killed).
std::string InChild(const std::function<std::string()>& call, bool* hung) {
  *hung = false;
  int out[2];
  if (::pipe(out) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    const std::string text = call();
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  if (child < 0) {
    ::close(out[0]);
    return "<no child>";
  }
  constexpr int kBoundMs = 60000;
  int status = 0;
  for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; waited += 10) {
    if (waited >= kBoundMs) {
      *hung = true;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    struct timespec ts = {0, 10 * 1000000L};
    ::nanosleep(&ts, nullptr);
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  return text;
}

// The calls' messages, one a line, and the result.
std::string Report(int32_t result, const std::vector<std::string>& messages) {
  std::string text = "result " + std::to_string(result) + "\n";
  for (const std::string& m : messages) text += m + "\n";
  return text;
}

struct NotAFile {
  const char* name;
  std::function<void(const std::string& cpg)> make;
  const char* kind;
};
void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }

struct CallKind {
  const char* name;
  // Runs the call on a world whose table has the odd .cpg; returns Report.
  std::function<std::string(UploadWorld*)> run;
};

class CodePageFileTest : public ::testing::TestWithParam<std::tuple<NotAFile, CallKind>> {};

TEST_P(CodePageFileTest, IsRefusedAtOnceWithItsPathAndNoLockStaysHeld) {
  const NotAFile& odd = std::get<0>(GetParam());
  const CallKind& call = std::get<1>(GetParam());
  UploadWorld world;
  world.WriteTable(kRows);
  world.PutOnHandheld(kRows, Blocks({ResultsFor("1001", 1), ResultsFor("1002", 2)}));
  world.serial_block = Blocks({ResultsFor("1001", 1), ResultsFor("1002", 2)});
  const std::string before = ReadFileBytes(world.table);
  const std::string cpg = world.dir.File("table.cpg");
  odd.make(cpg);

  bool hung = false;
  const std::string report = InChild([&] { return call.run(&world); }, &hung);
  ASSERT_FALSE(hung) << call.name << " waited on the " << odd.kind << " at " << cpg;
  EXPECT_EQ(report.substr(0, report.find('\n')), "result 0");
  EXPECT_NE(report.find(cpg + " is " + odd.kind + ", not a regular file"), std::string::npos)
      << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << "one message: " << report;
  EXPECT_EQ(ReadFileBytes(world.table), before);

  std::unique_ptr<WorkDirLock> work_lock, table_lock;
  EXPECT_EQ(world.platform.real().LockWorkDir(0, &work_lock), LockStatus::kLocked);
  EXPECT_EQ(world.platform.real().LockTable(world.table, 0, &table_lock), LockStatus::kLocked);
}

INSTANTIATE_TEST_SUITE_P(OddFiles, CodePageFileTest,
                         ::testing::Combine(::testing::Values(
                                                NotAFile{"Fifo",
                                                         [](const std::string& p) {
                                                           ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
                                                         },
                                                         "a FIFO"},
                                                NotAFile{"Directory",
                                                         [](const std::string& p) {
                                                           ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
                                                         },
                                                         "a directory"},
                                                NotAFile{"LinkToDevZero",
                                                         [](const std::string& p) {
                                                           ASSERT_EQ(
                                                               ::symlink("/dev/zero", p.c_str()),
                                                               0);
                                                         },
                                                         "a character device"}),
                                            ::testing::Values(CallKind{"Download",
                                                                       [](UploadWorld* w) {
                                                                         const int32_t r =
                                                                             SendDataFromDbf(
                                                                                 &w->platform,
                                                                                 w->settings, 'V',
                                                                                 w->table.c_str());
                                                                         return Report(
                                                                             r, w->messages());
                                                                       }},
                                                              CallKind{"UsbUpload",
                                                                       [](UploadWorld* w) {
                                                                         const int32_t r =
                                                                             w->RunUsb();
                                                                         return Report(
                                                                             r, w->messages());
                                                                       }},
                                                              CallKind{"SerialUpload",
                                                                       [](UploadWorld* w) {
                                                                         const int32_t r =
                                                                             w->RunSerial();
                                                                         return Report(
                                                                             r, w->messages());
                                                                       }})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// Nothing is fetched before the table's code page is known: the handheld's
// files stay where they are and no serial transfer is waited for.
TEST(CodePageCheckTest, AnUploadRefusesAnUnknownCodePageBeforeItFetches) {
  UploadWorld world;
  world.WriteTable(kRows);
  world.PutOnHandheld(kRows, Blocks({ResultsFor("1001", 1)}));
  WriteFileBytes(world.dir.File("table.cpg"), "klingon");
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_EQ(world.RunSerial(), 0);
  ASSERT_EQ(world.messages().size(), 2u);
  EXPECT_NE(world.messages()[0].find("names no known code page"), std::string::npos);
  EXPECT_EQ(world.platform.library_loads(), 0);
  EXPECT_TRUE(world.serial_calls.empty());
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
