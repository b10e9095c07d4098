// What a merge over a set did: its result, the messages it showed, and the
// rows it left; and the helpers that set a set up on the test's data source.
#ifndef RAVELINK_TESTS_TABLE_ODBC_ODBC_MERGE_OUTCOME_H_
#define RAVELINK_TESTS_TABLE_ODBC_ODBC_MERGE_OUTCOME_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"
#include "upload/fetched_records.h"
#include "upload/merge.h"

namespace ravelink {
namespace testing_support {

// Every member of every row of the set, one row a line.
inline std::string AllRows(MeterReadingSet* set) {
  set->Open();
  std::string rows;
  for (; !set->IsEOF(); set->MoveNext()) rows += MemberText(set) + "\n";
  set->Close();
  return rows;
}

struct Outcome {
  int32_t result = 0;
  std::vector<MessageKind> kinds;
  int questions = 0;         // Abort/Retry/Ignore questions among them
  std::string messages;      // every message, one a line
  std::string last_message;
  std::string rows;          // AllRows afterwards
};

// Merges `block` (whole records) into `set`, answering every question with
// `answer`.
inline Outcome Merge(FakePlatform* platform, MeterReadingSet* set, const std::string& block,
                     Answer answer) {
  platform->ScriptAnswers({answer, answer, answer, answer});
  FetchedRecords fetched;
  EXPECT_TRUE(fetched.block.Allocate(platform, block.size()));
  std::memcpy(fetched.block.data(), block.data(), block.size());
  fetched.length = static_cast<uint32_t>(block.size());
  const size_t before = platform->messages().size();
  Outcome out;
  out.result = MergeResults(platform, set, &fetched);
  for (size_t i = before; i < platform->messages().size(); ++i) {
    out.kinds.push_back(platform->messages()[i].kind);
    if (platform->messages()[i].kind == MessageKind::kAbortRetryIgnore) ++out.questions;
    out.messages += platform->message_texts()[i] + "\n";
    out.last_message = platform->message_texts()[i];
  }
  out.rows = AllRows(set);
  return out;
}

// Points `set` at table cb0905 of the data source "tesmer", with `options`
// and never a prompt.
inline void UseTesmer(MeterReadingSet* set, OdbcOptions options) {
  options.may_prompt = false;
  set->SetTableName("cb0905");
  set->SetDataSource("tesmer");
  set->SetOdbcOptions(options);
}

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_TABLE_ODBC_ODBC_MERGE_OUTCOME_H_
