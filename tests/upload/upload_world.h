// A fake platform and handheld, a table written by the test, handheld
// records built field by field, a scripted serial link, and the upload
// export over them. The destructor checks that everything taken was given
// back.
#ifndef RAVELINK_TESTS_UPLOAD_UPLOAD_WORLD_H_
#define RAVELINK_TESTS_UPLOAD_UPLOAD_WORLD_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "download/download_world.h"
#include "frame/export_calls.h"
#include "support/dbf_writer.h"
#include "support/fake_handheld.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace testing_support {

// The result fields of one handheld record, as texts (offsets from the
// record layout: THIS_READ slots 116..166, THIS_PQ 176, SETTLE_PQ 189,
// MR_STATUS 202, EXCP_TYPE 205, THIS_YMD 225, THIS_AMT 305, CARD_PQ 413,
// ACT_MODE 427, AUTO_READ 436, READ_FLAG 562).
struct Results {
  std::string key;
  uint8_t read_flag = 1;
  std::string this_read[6];  // types 11, 13, 14, 15, 21, 31
  std::string this_pq = "100", settle_pq = "90", mr_status = "02", excp_type = "03";
  int8_t ymd[7] = {20, 9, 5, 12, 8, 3, 0};
  std::string this_amt = "55.5", card_pq = "7", act_mode = "AM", auto_read = "42";
};

inline const int kTypeCodes[6] = {11, 13, 14, 15, 21, 31};
inline const size_t kThisReadOffsets[6] = {116, 126, 136, 146, 156, 166};

// Results with values of their own for consumer `key`, seeded by `seed`.
inline Results ResultsFor(const std::string& key, int seed) {
  Results r;
  r.key = key;
  for (int i = 0; i < 6; ++i) r.this_read[i] = std::to_string(1000 * seed + kTypeCodes[i]) + ".5";
  r.this_pq = std::to_string(200 + seed);
  r.settle_pq = std::to_string(300 + seed);
  r.this_amt = std::to_string(seed) + ".25";
  r.card_pq = std::to_string(seed);
  r.auto_read = std::to_string(40 + seed);
  r.act_mode = "M" + std::to_string(seed);
  r.ymd[5] = static_cast<int8_t>(seed % 60);
  return r;
}

// The 619-byte record image; filler bytes elsewhere are junk that the
// merge must not read.
inline std::string RecordImage(const Results& r) {
  std::string rec(619, '\0');
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>('a' + i % 26);
  auto put = [&rec](size_t offset, size_t extent, const std::string& text) {
    std::string t = text.substr(0, extent);
    rec.replace(offset, extent, t + std::string(extent - t.size(), '\0'));
  };
  put(0, 17, r.key);
  for (int i = 0; i < 6; ++i) put(kThisReadOffsets[i], 10, r.this_read[i]);
  put(176, 13, r.this_pq);
  put(189, 13, r.settle_pq);
  put(202, 3, r.mr_status);
  put(205, 3, r.excp_type);
  for (int i = 0; i < 7; ++i) rec[225 + i] = static_cast<char>(r.ymd[i]);
  put(305, 13, r.this_amt);
  put(413, 13, r.card_pq);
  put(427, 9, r.act_mode);
  put(436, 42, r.auto_read);
  rec[562] = static_cast<char>(r.read_flag);
  return rec;
}

inline std::string Blocks(const std::vector<Results>& records) {
  std::string block;
  for (const Results& r : records) block += RecordImage(r);
  return block;
}

inline std::string Number4(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// The text after trailing pad blanks are removed (as a table read gives it).
inline std::string Unpadded(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The line read_results.py prints for a row that the merge left alone.
inline std::string UnchangedLine(const DbfRow& row) {
  auto text = [&row](const char* c) {
    auto it = row.find(c);
    return it == row.end() ? std::string() : Unpadded(it->second);
  };
  auto number = [&row](const char* c) {
    auto it = row.find(c);
    return it == row.end() || it->second.empty() ? std::string("None")
                                                 : Number4(std::strtod(it->second.c_str(), nullptr));
  };
  return text("CONS_NO") + "|" + text("MR_STATUS") + "|" + text("EXCP_TYPE") + "|" +
         text("THIS_YMD") + "|" + number("CARD_PQ") + "|" + text("ACT_MODE") + "|" +
         number("AUTO_READ") + "|" + number("SETTLE_PQ") + "|" + number("THIS_PQ") + "|" +
         number("THIS_AMT") + "|" + number("THIS_READ");
}

// The line for a row that received record `r`: integers are what the text
// begins with, THIS_READ comes from the slot of the row's own READ_TYPE.
inline std::string UpdatedLine(const DbfRow& row, const Results& r) {
  auto integer = [](const std::string& s) { return Number4(std::strtol(s.c_str(), nullptr, 10)); };
  auto decimal = [](const std::string& s) { return Number4(std::strtod(s.c_str(), nullptr)); };
  char ymd[64];
  std::snprintf(ymd, sizeof ymd, "%02d%02d-%02d-%02d %02d:%02d:%02d", r.ymd[0], r.ymd[1], r.ymd[2],
                r.ymd[3], r.ymd[4], r.ymd[5], r.ymd[6]);
  std::string this_read;
  {
    auto it = row.find("READ_TYPE");
    long code = it == row.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 10);
    for (int i = 0; i < 6; ++i)
      if (code == kTypeCodes[i]) this_read = decimal(r.this_read[i]);
    if (this_read.empty()) {
      auto t = row.find("THIS_READ");
      this_read = t == row.end() ? "None" : Number4(std::strtod(t->second.c_str(), nullptr));
    }
  }
  auto cons = row.find("CONS_NO");
  return Unpadded(cons == row.end() ? "" : cons->second) + "|" + r.mr_status + "|" + r.excp_type +
         "|" + ymd + "|" + integer(r.card_pq) + "|" + r.act_mode + "|" + integer(r.auto_read) +
         "|" + integer(r.settle_pq) + "|" + integer(r.this_pq) + "|" + decimal(r.this_amt) + "|" +
         this_read;
}

// The ten columns of every row, as python3-dbfread reads them.
inline std::vector<std::string> ReadBack(const std::string& table) {
  TempDir out;
  const std::string lines = out.File("rows.txt");
  const std::string script = std::string(RAVELINK_SOURCE_DIR) + "/tests/upload/read_results.py";
  EXPECT_EQ(RunCommand(std::string(RAVELINK_PYTHON) + " " + script + " " + table + " > " + lines),
            0);
  std::vector<std::string> rows;
  std::string all = ReadFileBytes(lines), line;
  for (char c : all) {
    if (c == '\n') {
      rows.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return rows;
}

// Whether `after` differs from `before` only in the header's update date
// and, in the rows marked in `updated`, in the ten result columns.
inline std::string OtherBytesChanged(const std::string& before, const std::string& after,
                                     const std::vector<bool>& updated) {
  if (before.size() != after.size()) return "the table's size changed";
  const DbfLayout layout = LayoutOf(MeterColumns());
  std::vector<bool> may_change(before.size(), false);
  for (size_t i = 1; i <= 3; ++i) may_change[i] = true;
  for (size_t r = 0; r < updated.size(); ++r) {
    if (!updated[r]) continue;
    for (const char* c : {"MR_STATUS", "EXCP_TYPE", "THIS_YMD", "CARD_PQ", "ACT_MODE",
                          "AUTO_READ", "SETTLE_PQ", "THIS_PQ", "THIS_AMT", "THIS_READ"}) {
      const auto [offset, width] = layout.fields.at(c);
      for (size_t k = 0; k < width; ++k)
        may_change[layout.header_length + r * layout.record_length + offset + k] = true;
    }
  }
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i] && !may_change[i]) return "byte " + std::to_string(i) + " changed";
  return "";
}

struct SerialCall {
  int32_t port, speed, option;
  bool block_was_null, length_was_zero;
};

struct UploadWorld {
  UploadWorld() {
    handheld.AddFile("banben.dat", std::string("K1.760\0", 7));
    settings.support_telephone = "0571-87654321";
  }
  UploadWorld(const UploadWorld&) = delete;
  UploadWorld& operator=(const UploadWorld&) = delete;
  ~UploadWorld() {
    EXPECT_EQ(platform.library_loads(), platform.library_frees()) << "a library handle leaked";
    EXPECT_EQ(platform.open_files(), 0) << "a file was left open";
    EXPECT_EQ(platform.live_regions(), 0) << "a region was not released";
    EXPECT_EQ(handheld.CallsWithoutLibrary(), 0);
  }

  // The host's table.
  void WriteTable(const std::vector<DbfRow>& table_rows) {
    rows = table_rows;
    WriteDbf(table, MeterColumns(), rows);
    before = ReadFileBytes(table);
  }
  // The handheld's copy of the table and its records.
  void PutOnHandheld(const std::vector<DbfRow>& table_rows, const std::string& kdata) {
    rows = table_rows;
    const std::string copy = dir.File("handheld_copy.dbf");  // stays beside the table
    WriteDbf(copy, MeterColumns(), rows);
    handheld.AddFile("kdata.dat", kdata);
    handheld.AddFile("DataBase.dbf", ReadFileBytes(copy));
    before = ReadFileBytes(copy);
  }

  int32_t RunUsb(int32_t mode = 'V') {
    return GetDataToDbf(&platform, settings, mode, table.c_str(), Serial());
  }
  int32_t RunSerial(int32_t port = 2) {
    return GetDataToDbf(&platform, settings, port, table.c_str(), Serial());
  }

  // The scripted serial link: records its calls and hands over
  // `serial_block` in a region of the fake platform when it succeeds.
  SerialReceive Serial() {
    return [this](int32_t port, int32_t speed, unsigned char** block, uint32_t* length,
                  int32_t option) -> int32_t {
      serial_calls.push_back({port, speed, option, *block == nullptr, *length == 0});
      if (serial_result == 0) return 0;
      if (!serial_block.empty()) {
        void* region = platform.AllocateRegion(serial_block.size());
        std::memcpy(region, serial_block.data(), serial_block.size());
        *block = static_cast<unsigned char*>(region);
      }
      *length = static_cast<uint32_t>(serial_block.size());
      return serial_result;
    };
  }

  std::vector<std::string> WorkFiles() const { return ListDir(platform.work_dir()); }
  std::vector<std::string> messages() const { return platform.message_texts(); }
  void PutWorkFile(const char* fixed, const std::string& bytes) {
    WriteFileBytes(platform.WorkFilePath(fixed), bytes);
  }

  TempDir dir;
  FakePlatform platform;
  FakeHandheld handheld{&platform};
  Settings settings;
  std::string table = dir.File("table.dbf");
  std::vector<DbfRow> rows;
  std::string before;  // the table's bytes before the merge
  std::vector<SerialCall> serial_calls;
  std::string serial_block;
  int32_t serial_result = 1;
};

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_UPLOAD_UPLOAD_WORLD_H_
