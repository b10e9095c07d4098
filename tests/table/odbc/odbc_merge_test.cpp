// The merge over PostgreSQL, whose updates are kept and written in batches:
// a record whose value does not fit, found only when later records' rows
// fill a batch, is answered as the dBase backend's walk answers it (same
// result, same questions, same final word) and leaves the same rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/odbc_source.h"
#include "table/odbc/odbc_merge_outcome.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"
#include "upload/fetched_records.h"
#include "upload/merge.h"
#include "upload/upload_world.h"

namespace ravelink {
namespace testing_support {
namespace {

TEST(OdbcMergeTest, FailuresFoundInLaterBatchesAreAnsweredLikeDbase) {
  std::string why = OdbcSource::Unavailable(OdbcDriver::kPostgres);
  if (!why.empty()) GTEST_SKIP() << why;
  // Forty consumers of two rows (DATA_ID gives their order); records 5 and 17 carry a THIS_AMT that
  // fits neither N(12,2) nor NUMERIC(12,2). In batches of five rows, record
  // 5's rows are written with record 7's, record 17's with record 19's.
  std::vector<DbfRow> rows;
  std::vector<Results> records;
  for (int k = 1; k <= 40; ++k) {
    const std::string key = std::to_string(2000 + k);
    rows.push_back(With(MeterRow(key, "S", "11", k), "DATA_ID", std::to_string(2 * k)));
    rows.push_back(With(MeterRow(key, "S", "13", k), "DATA_ID", std::to_string(2 * k + 1)));
    records.push_back(ResultsFor(key, k));
  }
  records[5].this_amt = "9999999999999";
  records[17].this_amt = "9999999999999";
  const std::string block = Blocks(records);
  for (Answer answer : {Answer::kAbort, Answer::kRetry, Answer::kIgnore}) {
    UploadWorld world;
    world.WriteTable(rows);
    OdbcSource source(OdbcDriver::kPostgres);
    source.Load("cb0905", world.table);

    MeterReadingSet dbase(&world.platform);
    dbase.SetTableName(world.table);
    const Outcome expected = Merge(&world.platform, &dbase, block, answer);

    FakePlatform platform;
    MeterReadingSet odbc(&platform, TableAccess::kOdbc);
    OdbcOptions options;
    options.order_by = "DATA_ID";
    options.update_batch_rows = 5;
    UseTesmer(&odbc, options);
    const Outcome got = Merge(&platform, &odbc, block, answer);

    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.kinds, expected.kinds);
    if (answer == Answer::kAbort) {  // "... N records merged": the same N
      EXPECT_EQ(got.last_message, expected.last_message);
    }
    EXPECT_EQ(got.rows, expected.rows);
    // Abort: the question and the final word; else a question per record.
    EXPECT_EQ(got.kinds.size(), 2u);
  }
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
