// A table's declared code page: what .cpg texts and language driver bytes
// name, a table in another code page read as GBK and updated in its own, a
// character that code page lacks written as '?', and a .cpg that names no
// known code page refused at Open.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "table/dbase/table_code_page.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"

namespace ravelink {
namespace {

using testing_support::CopyTable;
using testing_support::FakePlatform;
using testing_support::FindField;
using testing_support::PatchField;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(TableCodePageTest, CpgTextsAndLanguageDrivers) {
  struct Cpg {
    const char* text;
    unsigned code_page;
  };
  const Cpg cpgs[] = {
      {"UTF-8", 65001}, {"utf8\r\n", 65001}, {"65001", 65001}, {"936", 936},
      {"GBK", 936},     {"CP936", 936},      {"ANSI 1252", 1252}, {"cp1251", 1251},
      {"ISO-8859-1", 28591}, {"88592", 28592}, {"LDID/77", 936}, {"LDID/87", 936},
      {"Big5", 950},    {"klingon", 0},      {"", 0},
  };
  for (const Cpg& c : cpgs) EXPECT_EQ(dbf::CpgCodePage(c.text), c.code_page) << c.text;
  EXPECT_EQ(dbf::LanguageDriverCodePage(0x00), 936u);  // none: the system's
  EXPECT_EQ(dbf::LanguageDriverCodePage(0x57), 936u);  // the machine's ANSI
  EXPECT_EQ(dbf::LanguageDriverCodePage(0x4D), 936u);
  EXPECT_EQ(dbf::LanguageDriverCodePage(0x7A), 936u);
  EXPECT_EQ(dbf::LanguageDriverCodePage(0x03), 1252u);
  EXPECT_EQ(dbf::LanguageDriverCodePage(0x4F), 950u);
}

// rows.dbf with its CONS_NAME and MEAS_BOX of row 0 in another code page
// and a .cpg file naming it.
std::string TableIn(const TempDir& dir, const char* cpg, const std::string& name,
                    const std::string& box) {
  std::string path = CopyTable(dir, "rows.dbf");
  std::string bytes = ReadFileBytes(path);
  auto pad = [&](const char* column, const std::string& v) {
    return v + std::string(FindField(bytes, column).width - v.size(), ' ');
  };
  PatchField(&bytes, 0, "CONS_NAME", pad("CONS_NAME", name));
  PatchField(&bytes, 0, "MEAS_BOX", pad("MEAS_BOX", box));
  WriteFileBytes(path, bytes);
  WriteFileBytes(dir.File("rows.cpg"), cpg);
  return path;
}

TEST(TableCodePageTest, Utf8TableReadsAsGbkAndIsUpdatedInUtf8) {
  FakePlatform platform;
  TempDir dir;
  // 张伟 in UTF-8; a cut character at the end of MEAS_BOX.
  const std::string path =
      TableIn(dir, "UTF-8", "\xe5\xbc\xa0\xe4\xbc\x9f", "A\xe4\xbc");
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  ASSERT_TRUE(set.Open());
  EXPECT_EQ(set.CONS_NAME, "\xd5\xc5\xce\xb0");
  EXPECT_EQ(set.MEAS_BOX, "A??");  // each byte that is no character: a '?'
  set.Edit();
  set.CONS_NAME = "\xce\xb0\xd5\xc5 1";  // 伟张 1
  ASSERT_TRUE(set.Update());
  set.Close();
  const std::string bytes = ReadFileBytes(path);
  const auto f = FindField(bytes, "CONS_NAME");
  const std::string stored = bytes.substr(testing_support::HeaderLength(bytes) + f.offset, 8);
  EXPECT_EQ(stored, "\xe4\xbc\x9f\xe5\xbc\xa0 1");
  ASSERT_TRUE(set.Open());
  EXPECT_EQ(set.CONS_NAME, "\xce\xb0\xd5\xc5 1");
  set.Close();
}

TEST(TableCodePageTest, ACharacterTheTableCannotHoldIsWrittenAsAQuestionMark) {
  FakePlatform platform;
  TempDir dir;
  const std::string path = TableIn(dir, "1252", "Caf\xe9", "");  // Café in CP1252
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  ASSERT_TRUE(set.Open());
  EXPECT_EQ(set.CONS_NAME, "Caf\xa8\xa6");  // é in GBK
  set.Edit();
  set.CONS_NAME = "\xd5\xc5 Caf\xa8\xa6";  // 张 Café: CP1252 has no 张
  ASSERT_TRUE(set.Update());
  set.Close();
  ASSERT_TRUE(set.Open());
  EXPECT_EQ(set.CONS_NAME, "? Caf\xa8\xa6");
  set.Close();
}

TEST(TableCodePageTest, UnknownCpgIsRefusedAtOpen) {
  FakePlatform platform;
  TempDir dir;
  const std::string path = TableIn(dir, "klingon", "x", "");
  const std::string before = ReadFileBytes(path);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  try {
    set.Open();
    FAIL() << "opened";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_NE(e.errorText().find("code page"), std::string::npos) << e.errorText();
  }
  EXPECT_FALSE(set.IsOpen());
  EXPECT_EQ(platform.open_files(), 0);
  EXPECT_EQ(ReadFileBytes(path), before);
}

}  // namespace
}  // namespace ravelink
