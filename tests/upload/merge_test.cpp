// The merge as a table of cases: records and rows walked in step, each
// case's table read back by python3-dbfread and compared byte for byte with
// the table before; database errors; the clean-up after a USB upload.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "handheld/work_files.h"
#include "messages/messages.h"
#include "table/meter_reading_set.h"
#include "upload/fetched_records.h"
#include "upload/merge.h"
#include "upload/upload_world.h"

namespace ravelink {
namespace testing_support {
namespace {

// Writes a meter table, hands handheld records to the upload over a scripted serial link or
// straight to MergeResults, and checks which rows took which record. A table case names for its
// rows the index of the record they should receive; the expected lines and the byte comparison are
// both derived from that one list. FortyWorld supplies a larger table with one record that cannot
// be written, so the answers to the error question can be compared. The last tests fill
// FetchedRecords by hand, so that the results of the two USB copies are theirs to set.
struct MergeCase {
  const char* name;
  std::vector<DbfRow> rows;
  std::vector<Results> records;
  std::string tail;          // bytes after the last whole record
  std::vector<int> applied;  // per row: the record it receives, or -1
};
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// Takes the record by value, so the change stays in the returned copy. The merge should step past
// such a record without writing its rows, not stop at it.
Results Flag0(Results r) {
  r.read_flag = 0;
  return r;
}

// Integer columns take the leading whole number of the text, decimal ones the full value: "123.9"
// gives 123, the empty text 0, " -45x" gives -45, "+7" gives 7, while "12.34" stays 12.34 and
// "1.5e2" in the slot of type 11 gives 150.
Results Converted() {
  Results r = ResultsFor("1001", 1);
  r.this_pq = "123.9";
  r.this_amt = "12.34";
  r.card_pq = "";
  r.settle_pq = " -45x";
  r.auto_read = "+7";
  r.this_read[0] = "1.5e2";
  return r;
}

std::vector<MergeCase> Cases() {
  // Sixteen characters leave one zero byte in the 17-byte key field of a record. The second row of
  // that case has a seventeenth character, so a comparison that stopped after sixteen would
  // wrongly match it to the second record.
  const std::string key16 = "1234567890123456";
  // The numbers in braces are the applied list, so their count must equal that of the rows. In the
  // case with consumer 1009, {0, -1, -1} says that the walk ends at 1009: the later row of 1002
  // stays as it was although record 1 carries its key. The extra "x" makes 2 * 619 + 1 = 1239
  // bytes, and the odd byte must not count as a third record.
  return {
      {"EveryRowOfEveryConsumer",
       {MeterRow("1001", "S", "11", 1), MeterRow("1001", "S", "13", 1),
        MeterRow("1001", "S", "31", 1), MeterRow("1002", "S", "14", 1),
        MeterRow("1003", "S", "15", 1), MeterRow("1003", "S", " 21", 1)},
       {ResultsFor("1001", 1), ResultsFor("1002", 2), ResultsFor("1003", 3)},
       "",
       {0, 0, 0, 1, 2, 2}},
      {"ReadTypesWithoutASlotKeepThisRead",
       {With(MeterRow("1001", "S", "12", 1), "THIS_READ", "5.5"),
        With(MeterRow("1001", "S", "ab", 1), "THIS_READ", "6.5"),
        With(MeterRow("1001", "S", "", 1), "THIS_READ", "7.5")},
       {ResultsFor("1001", 1)},
       "",
       {0, 0, 0}},
      {"ReadFlagZeroPassesItsRowsBy",
       {MeterRow("1001", "S", "11", 1), MeterRow("1001", "S", "13", 1),
        MeterRow("1002", "S", "11", 1)},
       {Flag0(ResultsFor("1001", 1)), ResultsFor("1002", 2)},
       "",
       {-1, -1, 1}},
      {"TheRowKeyIsTrimmed",
       {MeterRow(" 1001 ", "S", "11", 1), MeterRow("\t1001", "S", "13", 1)},
       {ResultsFor("1001", 1)},
       "",
       {0, 0}},
      {"ARecordKeyWithATrailingSpaceNeverMatches",
       {MeterRow("1001", "S", "11", 1), MeterRow("1002", "S", "11", 1)},
       {ResultsFor("1001 ", 1), ResultsFor("1002", 2)},
       "",
       {-1, -1}},
      {"AConsumerWithoutARecordStopsTheWalk",
       {MeterRow("1001", "S", "11", 1), MeterRow("1009", "S", "11", 1),
        MeterRow("1002", "S", "11", 1)},
       {ResultsFor("1001", 1), ResultsFor("1002", 2)},
       "",
       {0, -1, -1}},
      {"RecordsLeftOverArePassedOver",
       {MeterRow("1001", "S", "11", 1)},
       {ResultsFor("1001", 1), ResultsFor("1002", 2), ResultsFor("1003", 3)},
       "",
       {0}},
      {"ABlockOf1239BytesHoldsTwoRecords",
       {MeterRow("1001", "S", "11", 1), MeterRow("1002", "S", "11", 1)},
       {ResultsFor("1001", 1), ResultsFor("1002", 2)},
       "x",
       {0, 1}},
      {"ResultTextsAreConverted", {MeterRow("1001", "S", "11", 1)}, {Converted()}, "", {0}},
      {"ASixteenByteKeyMatchesALongerOneNever",
       {With(MeterRow("1", "S", "11", 1), "CONS_NO", key16),
        With(MeterRow("2", "S", "11", 1), "CONS_NO", key16 + "7")},
       {ResultsFor(key16, 1), ResultsFor(key16, 2)},
       "",
       {0, -1}},
  };
}

class MergeCaseTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCaseTest, WritesExactlyTheTenColumnsOfTheMatchedRows) {
  const MergeCase& c = GetParam();
  UploadWorld world;
  world.WriteTable(c.rows);
  world.serial_block = Blocks(c.records) + c.tail;
  // The result is 1 even in cases where no row finds its record; an unmatched row is not an error
  // and shows no message.
  EXPECT_EQ(world.RunSerial(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});

  std::vector<std::string> expected;
  std::vector<bool> updated;
  for (size_t i = 0; i < c.rows.size(); ++i) {
    updated.push_back(c.applied[i] >= 0);
    expected.push_back(c.applied[i] >= 0 ? UpdatedLine(c.rows[i], c.records[c.applied[i]])
                                         : UnchangedLine(c.rows[i]));
  }
  EXPECT_EQ(ReadBack(world.table), expected);
  // The lines above cover ten columns as a reader decodes them. This check covers the rest of the
  // file, where only header bytes 1 to 3 and the result columns of updated rows may differ.
  EXPECT_EQ(OtherBytesChanged(world.before, ReadFileBytes(world.table), updated), "");
}

INSTANTIATE_TEST_SUITE_P(Walks, MergeCaseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Forty consumers of two rows each; record 6's THIS_AMT does not fit
// N(12,2), so the Update of its first row raises.
struct FortyWorld : UploadWorld {
  FortyWorld() {
    // Keys run from 2001 to 2040 in the same order in rows and records, since the merge walks both
    // in step.
    for (int k = 1; k <= 40; ++k) {
      const std::string key = std::to_string(2000 + k);
      rows.push_back(MeterRow(key, "S", "11", k));
      rows.push_back(MeterRow(key, "S", "13", k));
      records.push_back(ResultsFor(key, k));
    }
    // Index 5 is the sixth record, key 2006, whose rows are 10 and 11. Thirteen digits exceed the
    // twelve places of the column.
    records[5].this_amt = "9999999999999";
    WriteTable(rows);
    serial_block = Blocks(records);
  }
  // The lines of the table when the records in [0, merged_through) other
  // than record 6 reached their rows.
  std::vector<std::string> Expected(size_t merged_through) const {
    std::vector<std::string> lines;
    for (size_t r = 0; r < rows.size(); ++r) {
      // Two rows per consumer make r / 2 the record: rows 10 and 11 both give 5. With
      // merged_through 5, rows 0 to 9 are updated; with 40, all but rows 10 and 11.
      const size_t record = r / 2;
      lines.push_back(record != 5 && record < merged_through ? UpdatedLine(rows[r], records[record])
                                                             : UnchangedLine(rows[r]));
    }
    return lines;
  }
  // Must follow the same condition as Expected, or the byte check would allow changes in rows
  // whose lines are expected unchanged.
  std::vector<bool> Updated(size_t merged_through) const {
    std::vector<bool> updated;
    for (size_t r = 0; r < rows.size(); ++r)
      updated.push_back(r / 2 != 5 && r / 2 < merged_through);
    return updated;
  }
  std::vector<Results> records;
};

TEST(MergeErrorTest, RetryAndIgnoreMergeEveryOtherRecordAbortKeepsTheFirstFive) {
  struct Case {
    Answer answer;
    int32_t result;
    size_t merged_through;  // records before this one (record 6 aside) are merged
  };
  // Retry expects the same outcome as Ignore, result 1 and 39 merged records. Abort gives 0 but
  // does not undo the five records already written.
  for (const Case& c : {Case{Answer::kRetry, 1, 40}, Case{Answer::kIgnore, 1, 40},
                        Case{Answer::kAbort, 0, 5}}) {
    FortyWorld world;
    world.platform.ScriptAnswers({c.answer});
    EXPECT_EQ(world.RunSerial(), c.result);
    ASSERT_GE(world.platform.messages().size(), 1u);
    EXPECT_EQ(world.platform.messages()[0].kind, MessageKind::kAbortRetryIgnore);
    EXPECT_NE(world.messages()[0].find("THIS_AMT"), std::string::npos) << world.messages()[0];
    if (c.answer == Answer::kAbort) {
      // Then one word that the five are in and the upload can be run again.
      EXPECT_EQ(world.messages(),
                (std::vector<std::string>{world.messages()[0],
                                          FormatText(kMsgMergeAbortedFormat, 5u)}));
    } else {
      // A single message for a record with two rows shows that the question is asked once per
      // failed record, not once per row.
      EXPECT_EQ(world.messages().size(), 1u);
    }
    // The failed record is not tried again; its rows keep their values.
    EXPECT_EQ(ReadBack(world.table), world.Expected(c.merged_through));
    EXPECT_EQ(OtherBytesChanged(world.before, ReadFileBytes(world.table),
                                world.Updated(c.merged_through)),
              "");
  }
}

TEST(MergeErrorTest, ATableWithoutRowsIsReported) {
  UploadWorld world;
  world.WriteTable({});
  world.serial_block = Blocks({ResultsFor("1001", 1)});
  EXPECT_EQ(world.RunSerial(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgNoRecords});
}

TEST(MergeErrorTest, ATableThatCannotBeOpenedShowsTheErrorsOwnMessage) {
  UploadWorld world;  // no table
  world.serial_block = Blocks({ResultsFor("1001", 1)});
  EXPECT_EQ(world.RunSerial(), 0);
  ASSERT_EQ(world.messages().size(), 1u);
  EXPECT_NE(world.messages()[0].find(world.table), std::string::npos) << world.messages()[0];
}

TEST(MergeErrorTest, ATableWhoseWritesCannotBeMadeDurableIsReportedAndKeepsTheWorkFiles) {
  UploadWorld world;
  world.WriteTable({MeterRow("1001", "S", "11", 1)});
  for (const char* f : {kUploadKdataWorkFile, kTableWorkFile}) world.PutWorkFile(f, "x");
  // Fails the first sync on the table, after the results were handed over for writing, so the
  // merge must report 0 even though no update raised an error.
  world.platform.FailNth(Op::kSync, 1, "table.dbf");
  // The set and the fetched block are declared after the world, so they are destroyed before its
  // destructor counts open files and live regions.
  MeterReadingSet set(&world.platform);
  set.SetTableName(world.table);
  FetchedRecords fetched;
  const std::string block = Blocks({ResultsFor("1001", 1)});
  ASSERT_TRUE(fetched.block.Allocate(&world.platform, block.size()));
  std::memcpy(fetched.block.data(), block.data(), block.size());
  fetched.length = static_cast<uint32_t>(block.size());
  // Zero stands for a successful copy, so the failed sync is the one reason left for keeping the
  // work files.
  fetched.records_copy = fetched.table_copy = 0;
  EXPECT_EQ(MergeResults(&world.platform, &set, &fetched), 0);
  EXPECT_EQ(world.messages().size(), 1u);
  EXPECT_EQ(world.WorkFiles(), (std::vector<std::string>{"DataBase.dbf", "kdata.dat"}));
}

// The work files are deleted only after a complete walk that followed two
// successful USB copies.
TEST(MergeCleanUpTest, WorkFilesGoOnlyAfterACompleteWalkWithTwoGoodCopies) {
  struct Case {
    int32_t records_copy, table_copy;
    Answer answer;  // for the misfit record
    bool deleted;
  };
  // A walk that ignores the misfit record still counts as complete, so the first case deletes. One
  // non-zero copy result, or an abort after two good copies, is enough to keep the files.
  for (const Case& c : {Case{0, 0, Answer::kIgnore, true}, Case{0, 1, Answer::kIgnore, false},
                        Case{1, 0, Answer::kIgnore, false}, Case{1, 1, Answer::kIgnore, false},
                        Case{0, 0, Answer::kAbort, false}}) {
    FortyWorld world;
    world.platform.ScriptAnswers({c.answer});
    for (const char* f : {kUploadKdataWorkFile, kTableWorkFile, kZipWorkFile})
      world.PutWorkFile(f, "x");
    MeterReadingSet set(&world.platform);
    set.SetTableName(world.table);
    set.SetDataSource("tesmer");
    FetchedRecords fetched;
    ASSERT_TRUE(fetched.block.Allocate(&world.platform, world.serial_block.size()));
    std::memcpy(fetched.block.data(), world.serial_block.data(), world.serial_block.size());
    fetched.length = static_cast<uint32_t>(world.serial_block.size());
    fetched.records_copy = c.records_copy;
    fetched.table_copy = c.table_copy;
    // The copy results decide about the clean-up alone; the return value follows the walk, so {1,
    // 1, kIgnore} still returns 1.
    EXPECT_EQ(MergeResults(&world.platform, &set, &fetched), c.answer == Answer::kAbort ? 0 : 1);
    const std::vector<std::string> all = {"DataBase.dbf", "DataBase.zip", "kdata.dat"};
    EXPECT_EQ(world.WorkFiles(), c.deleted ? std::vector<std::string>{} : all)
        << c.records_copy << c.table_copy;
  }
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
