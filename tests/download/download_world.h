// A fake platform with a fake handheld that runs firmware "K1.760", a
// table written by the test, and the download export over both. The
// destructor checks that the export gave back everything it took.
#ifndef RAVELINK_TESTS_DOWNLOAD_DOWNLOAD_WORLD_H_
#define RAVELINK_TESTS_DOWNLOAD_DOWNLOAD_WORLD_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/export_calls.h"
#include "support/dbf_writer.h"
#include "support/fake_handheld.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace testing_support {

// A row of one reading of consumer `cons` in section `sect`, with values in
// every column the download reads (none of them rounds on a half).
inline DbfRow MeterRow(const std::string& cons, const std::string& sect,
                       const std::string& read_type, double last_read) {
  return DbfRow{
      {"CONS_NO", cons},        {"SECT_NO", sect},
      {"READ_TYPE", read_type}, {"LAST_READ", NumberText(last_read)},
      {"CONS_NAME", "\xd3\xc3\xbb\xa7" + cons},  // 用户
      {"ELEC_ADDR", "\xc8\xcb\xc3\xf1\xc2\xb7" + cons},  // 人民路
      {"MADE_NO", "M-" + cons}, {"ASSET_NO", "A" + cons},
      {"T_OWE", "10.25"},       {"T_PRC", "0.5283"},
      {"T_FACTOR", "1"},        {"MR_DIGIT", "6.0"},
      {"LAST_PQ", "120"},       {"AVG_PQ", "100"},
      {"REMAIN_PQ", "0"},       {"ADJ_PQ", "0"},
      {"ALARM_FLU", "0.30"},    {"INTERVAL", "30.0"},
      {"AMR_FLAG", "1"},        {"POWEROFF", "0"},
      {"THIS_READ", "0"},       {"THIS_PQ", "0"},
      {"MR_STATUS", "00"},      {"EXCP_TYPE", "00"},
      {"ELEC_TYPE", "100"},     {"MEAS_BOX", "BOX1"},
      {"CONTACT", "C" + cons},  {"TEL", "0571-" + cons},
      {"MOBILE", "139" + cons},
  };
}

inline DbfRow With(DbfRow row, const std::string& column, const std::string& value) {
  row[column] = value;
  return row;
}

// The work files a download of `table` must produce, from the independent
// encoder.
struct ExpectedFiles {
  std::string kdata, index, tqdat;
};
inline ExpectedFiles ReferenceFiles(const std::string& table) {
  TempDir out;
  const std::string script =
      std::string(RAVELINK_FIXTURES_DIR) + "/download/expected_work_files.py";
  EXPECT_EQ(RunCommand(std::string(RAVELINK_PYTHON) + " " + script + " " + table + " " +
                       out.path()),
            0);
  return {ReadFileBytes(out.File("kdata.dat")), ReadFileBytes(out.File("index.dat")),
          ReadFileBytes(out.File("tqdat.dat"))};
}

// Empty when equal; else the sizes and the first offset where they differ
// (whole files are too large to print).
inline std::string Difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto near = [i](const std::string& s) {
    std::string out;
    for (size_t k = i; k < s.size() && k < i + 12; ++k) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(s[k]));
      out += buf;
    }
    return out;
  };
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at offset " + std::to_string(i) + ": " + near(got) + " vs " +
         near(want);
}

struct DownloadWorld {
  DownloadWorld() {
    handheld.AddFile("banben.dat", std::string("K1.760\0", 7));
    settings.support_telephone = "0571-87654321";
  }
  DownloadWorld(const DownloadWorld&) = delete;
  DownloadWorld& operator=(const DownloadWorld&) = delete;
  ~DownloadWorld() {
    EXPECT_EQ(platform.library_loads(), platform.library_frees()) << "a library handle leaked";
    EXPECT_EQ(platform.open_files(), 0) << "a file was left open";
    EXPECT_EQ(platform.live_regions(), 0) << "a region was not released";
    EXPECT_EQ(handheld.CallsWithoutLibrary(), 0);
  }

  void WriteTable(const std::vector<DbfRow>& rows, const std::vector<size_t>& deleted = {}) {
    WriteDbf(table, MeterColumns(), rows, deleted);
  }
  int32_t Run(int32_t mode = 'V') {
    return SendDataFromDbf(&platform, settings, mode, table.c_str());
  }

  // The work files left in the directory that stands for drive C:.
  std::vector<std::string> WorkFiles() const { return ListDir(platform.work_dir()); }
  std::string WorkFile(const char* fixed) { return ReadFileBytes(platform.WorkFilePath(fixed)); }
  // A handheld file's bytes ("<missing>" when it is not there).
  std::string Dev(const std::string& name) const {
    const FakeDevFile* f = handheld.Find(name);
    return f ? f->bytes : "<missing>";
  }
  int CopiesToDev() const { return handheld.CallCount(HandheldOp::kPCFileCopyToDev); }
  std::vector<std::string> messages() const { return platform.message_texts(); }

  TempDir dir;
  FakePlatform platform;
  FakeHandheld handheld{&platform};
  Settings settings;
  std::string table = dir.File("table.dbf");
};

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_DOWNLOAD_DOWNLOAD_WORLD_H_
