// The tools' check of the handheld's directory before a call: each state
// with its sentence and hint, and the verdicts that count for each use.
#include "cli_support/handheld_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace ravelink {
namespace tools {
namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

const std::string kGood("K1.760\0", 7);

TEST(HandheldDirTest, StatesWithWhatToDo) {
  TempDir tmp;
  const std::string file = tmp.File("plain");
  WriteFileBytes(file, "x");
  const std::string empty = tmp.File("empty");
  ::mkdir(empty.c_str(), 0755);
  const std::string temporaries = tmp.File("temporaries");  // only an unfinished copy
  ::mkdir(temporaries.c_str(), 0755);
  WriteFileBytes(temporaries + "/.h7720-abc", "x");
  const std::string no_version = tmp.File("no_version");
  ::mkdir(no_version.c_str(), 0755);
  WriteFileBytes(no_version + "/kdata.dat", "x");
  const std::string bad = tmp.File("bad");
  ::mkdir(bad.c_str(), 0755);
  WriteFileBytes(bad + "/BANBEN.DAT", std::string("K1.750\0", 7));  // any case
  const std::string initialised = tmp.File("initialised");
  ::mkdir(initialised.c_str(), 0755);
  WriteFileBytes(initialised + "/banben.dat", kGood);
  const std::string downloaded = tmp.File("downloaded");
  ::mkdir(downloaded.c_str(), 0755);
  WriteFileBytes(downloaded + "/banben.dat", kGood);
  WriteFileBytes(downloaded + "/kdata.dat", "x");
  WriteFileBytes(downloaded + "/DataBase.dbf", "x");
  const std::string no_copy = tmp.File("no_copy");
  ::mkdir(no_copy.c_str(), 0755);
  WriteFileBytes(no_copy + "/banben.dat", kGood);
  WriteFileBytes(no_copy + "/kdata.dat", "x");

  struct Case {
    std::string dir;
    HandheldUse use;
    HandheldDirState state;
    const char* problem;  // words of the sentence
    const char* hint;     // words of the hint
  };
  using S = HandheldDirState;
  using U = HandheldUse;
  const Case cases[] = {
      {"", U::kDownload, S::kUnset, "no handheld directory is set", "--device DIR"},
      {tmp.File("gone"), U::kDownload, S::kMissing, "does not exist", "ravelink-handheld init"},
      {file, U::kUpload, S::kNotDirectory, "is not a directory", "H7720_DEVICE_DIR"},
      {empty, U::kDownload, S::kEmpty, "is empty", "ravelink-handheld init"},
      {temporaries, U::kDownload, S::kEmpty, "is empty", "ravelink-handheld init"},
      {no_version, U::kUpload, S::kNoVersionFile, "holds no banben.dat", "also removes"},
      {bad, U::kBoth, S::kVersionRefused, "'K1.750'", "firmware K1.760"},
      {initialised, U::kDownload, S::kReady, "", ""},
      {initialised, U::kBoth, S::kReady, "", ""},
      {initialised, U::kUpload, S::kNothingDownloaded, "holds no kdata.dat", "ravelink download"},
      {no_copy, U::kUpload, S::kNothingDownloaded, "holds no DataBase.dbf", "again"},
      {downloaded, U::kUpload, S::kReady, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " " + c.problem);
    const HandheldDirCheck check = CheckHandheldDir(c.dir, c.use);
    EXPECT_EQ(check.state, c.state);
    EXPECT_NE(check.problem.find(c.problem), std::string::npos) << check.problem;
    EXPECT_NE(check.hint.find(c.hint), std::string::npos) << check.hint;
    EXPECT_EQ(check.problem.empty(), c.state == S::kReady);
    EXPECT_EQ(check.directory_ok(), c.state >= S::kVersionUnreadable);
  }
}

TEST(HandheldDirTest, OnlyTheVerdictsOfTheUseCount) {
  TempDir tmp;
  // The download takes its first six bytes; the upload reads to the NUL.
  WriteFileBytes(tmp.File("banben.dat"), std::string("K1.760X\0", 8));
  WriteFileBytes(tmp.File("kdata.dat"), "x");
  WriteFileBytes(tmp.File("DataBase.dbf"), "x");
  EXPECT_EQ(CheckHandheldDir(tmp.path(), HandheldUse::kDownload).state, HandheldDirState::kReady);
  const HandheldDirCheck upload = CheckHandheldDir(tmp.path(), HandheldUse::kUpload);
  EXPECT_EQ(upload.state, HandheldDirState::kVersionRefused);
  EXPECT_NE(upload.problem.find("the upload"), std::string::npos) << upload.problem;
  EXPECT_EQ(CheckHandheldDir(tmp.path(), HandheldUse::kBoth).state,
            HandheldDirState::kVersionRefused);
}

}  // namespace
}  // namespace tools
}  // namespace ravelink
