// GBK to UTF-8 for the terminal (a cut double-byte character must not make
// the output invalid), JSON escapes, terminal widths, and the read-only
// dBase lister on the fixture table and damaged copies of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_support/dbf_lister.h"
#include "cli_support/file_bytes.h"
#include "common/little_endian.h"
#include "cli_support/table_texts.h"
#include "cli_support/text_convert.h"
#include "cli_support/text_table.h"
#include "platform/system_platform.h"
#include "support/temp_dir.h"
#include "table/dbase/dbf_format.h"

namespace ravelink {
namespace tools {
namespace {

// Bytes that form no GBK character become U+FFFD (ef bf bd), and the conversion goes on after
// them, so the "A" behind \xff survives.
TEST(TextConvertTest, GbkToUtf8) {
  struct Case {
    std::string gbk, utf8;
  };
  // Some literals are split in two because a hex escape takes every hex digit that follows it:
  // "\xffA" would be read as one oversized escape instead of the byte ff and the letter A.
  const Case cases[] = {
      {"\xd5\xc5\xce\xb0", "\xe5\xbc\xa0\xe4\xbc\x9f"},  // 张伟
      {"A1", "A1"},
      {"\xd5\xc5\xce", "\xe5\xbc\xa0\xef\xbf\xbd"},  // cut after the lead byte
      {"\xff"
       "A",
       "\xef\xbf\xbd"
       "A"},  // not GBK at all
      {"12\xa3\xad"
       "3",
       "12\xef\xbc\x8d"
       "3"},  // 12－3
  };
  for (const Case& c : cases) EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  std::string gbk;
  ASSERT_TRUE(Utf8ToGbk("\xe5\x85\xb6\xe5\xae\x83", &gbk));  // 其它
  EXPECT_EQ(gbk, "\xc6\xe4\xcb\xfc");
  EXPECT_FALSE(Utf8ToGbk("\xe5\x85", &gbk));          // truncated UTF-8
  EXPECT_FALSE(Utf8ToGbk("\xf0\x9f\x98\x80", &gbk));  // an emoji GBK lacks
  // The width counts terminal columns, not bytes or characters: two Chinese characters of two
  // columns each and two letters of one make 2 * 2 + 2 = 6, from 8 bytes of UTF-8.
  EXPECT_EQ(DisplayWidth("\xe5\xbc\xa0\xe4\xbc\x9f"
                         "ab"),
            6u);
}

TEST(JsonTest, EscapesAndNesting) {
  EXPECT_EQ(JsonQuote("a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\"");
  std::string out;
  // The writer places the commas and colons itself. It has to remember at each nesting level
  // whether a value came before: none after "a": or the opening bracket, one before null and
  // before "b".
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(1);
  w.Null();
  w.String("x");
  w.EndArray();
  w.Key("b");
  w.Number(0.5);
  w.Key("c");
  w.Bool(false);
  w.EndObject();
  EXPECT_EQ(out, "{\"a\":[1,null,\"x\"],\"b\":0.5,\"c\":false}");
}

TEST(JsonTest, AnyBytesGiveValidUtf8) {
  struct Case {
    std::string text, quoted;
  };
  const Case cases[] = {
      {"\xe5\xbc\xa0", "\"\xe5\xbc\xa0\""},           // 张 stays as it is
      {"a\x80" "b", "\"a\\ufffdb\""},                  // a lone continuation byte
      {"\xc3", "\"\\ufffd\""},                         // cut
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},              // overlong '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},    // a surrogate
      {"\xf5\x80\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
      {"\xc2\x85", "\"\\u0085\""},                     // a C1 control character
      {"\xc3\xa9", "\"\xc3\xa9\""},                     // é
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},       // U+1F600
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuote(c.text), c.quoted) << c.text;
  // A name that is not UTF-8 is read as GBK; one that is stays.
  EXPECT_EQ(DisplayName("\xd5\xc5"), "\xe5\xbc\xa0");
  EXPECT_EQ(DisplayName("\xe5\xbc\xa0"), "\xe5\xbc\xa0");
  EXPECT_EQ(DisplayName("\xed\xa0\x80"), GbkToUtf8("\xed\xa0\x80"));  // no surrogates
}

TEST(TableTextsTest, CodePageByTheLibrarysRule) {
  testing_support::TempDir tmp;
  const std::unique_ptr<Platform> platform = NewSystemPlatform(SystemPlatformOptions());
  struct Case {
    const char* cpg;  // nullptr: no .cpg file
    uint8_t driver;
    bool ok;
    unsigned code_page;
    std::string text, gbk;  // a text of the table and what it reads as
  };
  const Case cases[] = {
      {nullptr, 0x00, true, 936, "\xd5\xc5", "\xd5\xc5"},
      {nullptr, 0x57, true, 936, "\xd5\xc5", "\xd5\xc5"},
      {nullptr, 0x03, true, 1252, "caf\xe9", "caf\xa8\xa6"},      // é in CP1252 and in GBK
      {"UTF-8", 0x57, true, 65001, "\xe5\xbc\xa0", "\xd5\xc5"},   // the .cpg wins
      {"LDID/77", 0x03, true, 936, "\xd5\xc5", "\xd5\xc5"},
      {"KLINGON", 0x57, false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpg ? c.cpg : "(none)");
    const std::string table = tmp.File("t.dbf");
    ::unlink(tmp.File("t.cpg").c_str());
    if (c.cpg) testing_support::WriteFileBytes(tmp.File("t.cpg"), c.cpg);
    TableTexts texts;
    std::string error;
    ASSERT_EQ(texts.Open(platform.get(), table, c.driver, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find("no known code page"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(texts.code_page(), c.code_page);
    EXPECT_STREQ(texts.source(), c.cpg ? ".cpg file" : "language driver");
    EXPECT_EQ(texts.ToGbk(c.text), c.gbk);
  }
  // Standard input has no .cpg file: its language driver counts.
  TableTexts texts;
  std::string error;
  ASSERT_TRUE(texts.Open(platform.get(), "", 0x03, &error));
  EXPECT_EQ(texts.code_page(), 1252u);
}

std::vector<uint8_t> Table() {
  std::vector<uint8_t> b;
  std::string error;
  // EXPECT, not ASSERT, because ASSERT returns without a value and so compiles only in functions
  // returning void.
  EXPECT_TRUE(ReadFileBytes(std::string(RAVELINK_FIXTURES_DIR) + "/tools/table.dbf", &b, &error));
  return b;
}

TEST(DbfListerTest, ListsEveryFieldOfTheFixture) {
  std::vector<uint8_t> b = Table();
  DbfListing l;
  Problem p;
  ASSERT_TRUE(ListDbf(b.data(), b.size(), &l, &p)) << ProblemText(p);
  ASSERT_EQ(l.columns.size(), 46u);
  ASSERT_EQ(l.records.size(), 8u);
  EXPECT_EQ(l.columns[5].name, "CONS_NO");
  EXPECT_EQ(*l.records[0].values[5], "3100001");
  // Values stay in the table's own GBK bytes; turning them into UTF-8 is left to whoever prints
  // them.
  EXPECT_EQ(*l.records[0].values[6], "\xd5\xc5\xce\xb0");
  EXPECT_EQ(*l.records[0].values[14], "1234.50");     // LAST_READ N(14,2), trimmed
  // A blank field has no value at all, which keeps it apart from a field that holds text, so test
  // has_value() before dereferencing.
  EXPECT_FALSE(l.records[0].values[15].has_value());  // THIS_READ blank
}

TEST(DbfListerTest, DamagedTablesNameTheirFault) {
  const std::vector<uint8_t> good = Table();
  // Both lengths come from the fixture, so the cases follow its layout: record k, counted from 0,
  // starts at header + k * record with its deletion flag.
  const uint32_t header = GetU16(good.data() + dbf::kHeaderLengthOffset);
  const uint32_t record = GetU16(good.data() + dbf::kRecordLengthOffset);
  struct Case {
    const char* label;
    std::function<void(std::vector<uint8_t>*)> damage;
    // An offset of 0 means that the case doesn't check the offset, only the words.
    size_t offset;
    const char* words;
  };
  // The cut leaves three whole records and 10 bytes of the fourth, and the fault is placed at the
  // new end of the file. Setting the high byte of the little-endian header length to 0xFF makes it
  // at least 0xFF00, or 65280.
  const Case cases[] = {
      {"cut inside a record", [&](std::vector<uint8_t>* b) { b->resize(header + record * 3 + 10); },
       header + record * 3 + 10, "truncated"},
      {"padded", [](std::vector<uint8_t>* b) { b->insert(b->end(), 5, 'x'); }, 0, "after the last"},
      {"record length flipped",
       [](std::vector<uint8_t>* b) { (*b)[dbf::kRecordLengthOffset] ^= 1; },
       dbf::kRecordLengthOffset, "record length"},
      {"header length past the end",
       [](std::vector<uint8_t>* b) { (*b)[dbf::kHeaderLengthOffset + 1] = 0xFF; },
       dbf::kHeaderLengthOffset, "header length"},
      {"bad deletion flag", [&](std::vector<uint8_t>* b) { (*b)[header + record] = 'X'; },
       header + record, "deletion flag"},
      {"too short", [](std::vector<uint8_t>* b) { b->resize(20); }, 20, "too short"},
  };
  for (const Case& c : cases) {
    // Each case damages a new copy, so no damage carries over into the next one.
    std::vector<uint8_t> b = good;
    c.damage(&b);
    DbfListing l;
    Problem p;
    ASSERT_FALSE(ListDbf(b.data(), b.size(), &l, &p)) << c.label;
    if (c.offset != 0) {
      EXPECT_EQ(p.offset, c.offset) << c.label << ": " << p.what;
    }
    EXPECT_NE(p.what.find(c.words), std::string::npos) << c.label << ": " << p.what;
  }
}

}  // namespace
}  // namespace tools
}  // namespace ravelink
