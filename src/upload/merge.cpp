// The merge of the handheld's results into the table: see merge.h.
#include "upload/merge.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "common/trim.h"
#include "formats/consumer_record.h"
#include "formats/text_rules.h"
#include "handheld/work_files.h"
#include "messages/messages.h"
#include "table/database_error.h"
#include "table/database_error_question.h"
#include "table/meter_reading_set.h"
#include "upload/merge_target.h"

namespace ravelink {
namespace {

namespace cr = consumer_record;

void Warn(Platform* platform, const std::string& text) {
  platform->ShowMessage(text, MessageKind::kWarning);
}

// The error's own message; a code without a text (the recordset layer's
// own codes) is shown with its number.
std::string OwnMessage(const DatabaseError& e) {
  if (!e.errorText().empty()) return e.errorText();
  return FormatText(kMsgDatabaseReadFailed, "", static_cast<int>(e.returnCode()));
}

// Applies the record `record` (kRecordSize bytes) to its run of rows from
// the current row on and returns the number of rows written. Throws the
// set's errors.
uint32_t ApplyRecord(MeterReadingSet* set, const uint8_t* record) {
  uint32_t written = 0;
  const std::string_view key = cr::RecordKey(record);
  const bool has_results = cr::ReadFlag(record) != 0;
  cr::Results results;
  if (has_results) results = cr::ReadResults(record);
  TrimInPlace(&set->CONS_NO);
  while (!set->IsEOF() && set->CONS_NO == key) {
    if (has_results) {
      set->Edit();
      set->MR_STATUS = results.MR_STATUS;
      set->EXCP_TYPE = results.EXCP_TYPE;
      set->THIS_YMD = results.THIS_YMD;
      set->CARD_PQ = results.CARD_PQ;
      set->ACT_MODE = results.ACT_MODE;
      set->AUTO_READ = results.AUTO_READ;
      set->SETTLE_PQ = results.SETTLE_PQ;
      set->THIS_PQ = results.THIS_PQ;
      set->THIS_AMT = results.THIS_AMT;
      if (const cr::ReadingType* type = cr::FindReadingType(set->READ_TYPE))
        set->THIS_READ = results.THIS_READ[type - cr::kReadingTypes];
      set->Update();
      ++written;
    }
    set->MoveNext();
    TrimInPlace(&set->CONS_NO);
  }
  return written;
}

// How many failed moves in a row the walk past a failed consumer accepts
// before it gives up (a read error that does not clear).
constexpr int kMaxFailedMoves = 3;

// After a database error in the rows of the consumer `key`, moves the
// cursor past the rest of that consumer's rows, so the next record meets
// the next consumer's rows. A row whose contents cannot be fetched still
// counts as passed (the set stands on it); false when the set cannot move.
bool SkipConsumer(MeterReadingSet* set, const std::string& key) {
  int failed = 0;
  for (;;) {
    try {
      TrimInPlace(&set->CONS_NO);
      if (set->IsEOF() || set->CONS_NO != key) return true;
      set->MoveNext();
      failed = 0;
    } catch (const DatabaseError&) {
      if (++failed >= kMaxFailedMoves) return false;
    }
  }
}

// Closes the set and, when it was open on a replacement's temporary file,
// puts the replacement in place. True when what was written is now in the
// table file; false when the set did not close cleanly (its writes may not
// all have reached the file, so the replacement is dropped and the table
// stays as it was) or the replacement failed. *close_error, when given,
// receives the close's error (it stays empty when the replacement failed).
bool Settle(MeterReadingSet* set, PendingReplacement* replacement,
            std::string* close_error = nullptr) {
  TracePhase phase("commit");
  try {
    if (set->IsOpen()) set->Close();
  } catch (const DatabaseError& e) {
    if (close_error != nullptr) *close_error = OwnMessage(e);
    return false;
  }
  return replacement == nullptr || replacement->Commit();
}

// One merge's walk of the table: the records applied in turn, database
// errors answered (Abort, Retry, Ignore), kept updates' failures answered as
// their records' own, and the counts of what reached the table.
class MergeWalk {
 public:
  // `table_path`: the table that `replacement` (when there is one) replaces.
  MergeWalk(Platform* platform, MeterReadingSet* set, MergeStats* stats,
            PendingReplacement* replacement, std::string table_path, size_t count)
      : platform_(platform),
        set_(set),
        stats_(stats),
        replacement_(replacement),
        table_path_(std::move(table_path)),
        count_(count),
        rows_of_(count, 0) {}

  // Opens the set on its first row. False when the merge ends there (its
  // message shown).
  bool Start();
  // Applies record `i` (kRecordSize bytes at `record`). False when the
  // merge ended (Abort, or an error that stops it; its message shown).
  bool Apply(size_t i, const uint8_t* record);
  // Writes what is kept, closes the set and puts the replacement in place.
  // False when the results may not be in the table (message shown).
  bool Finish();

 private:
  // Takes record `record`'s rows back out of the counts.
  void TakeBack(size_t record);
  // Answers the failures of kept updates, oldest first; `failed_record` is
  // set when one belongs to record `current`. False: the merge ended
  // (Abort, or the kept rows could not be written at all).
  bool AnswerKept(bool write_all, size_t current, bool* failed_record);
  // Answers the database error `e` of record `i`; false when the merge
  // ended.
  bool AnswerError(const DatabaseError& e, size_t i, const uint8_t* record);
  // Ends the merge with `message` after settling the set; returns false.
  bool Stop(const std::string& message) {
    Settle(set_, replacement_);
    Warn(platform_, message);
    return false;
  }
  // Ends the merge on Abort: what was written stays (and with it the
  // handheld's copy of the table); the whole upload can simply be run again.
  bool Aborted() {
    if (!Settled()) merged_ = 0;
    Warn(platform_, FormatText(kMsgMergeAbortedFormat, merged_));
    return false;
  }
  // Settles the set and its replacement; when that fails, says why (the
  // close's error, or why the table could not be replaced) and returns
  // false.
  bool Settled() {
    std::string close_error;
    if (Settle(set_, replacement_, &close_error)) return true;
    Warn(platform_,
         close_error.empty() ? ReplaceFailedMessage(platform_, table_path_) : close_error);
    return false;
  }

  Platform* platform_;
  MeterReadingSet* set_;
  MergeStats* stats_;
  PendingReplacement* replacement_;
  std::string table_path_;
  size_t count_;
  unsigned merged_ = 0;  // records whose results reached at least one row
  // The rows each record wrote. A backend may keep updates and write them
  // later (ODBC on PostgreSQL): a kept update that then fails is answered
  // as if its Update had failed, so its record is taken back out of the
  // counts (and on Abort so are the records after it, whose kept rows are
  // dropped).
  std::vector<uint32_t> rows_of_;
};

bool MergeWalk::Start() {
  try {
    if (!set_->Open()) {  // the connection prompt was cancelled
      Warn(platform_, FormatText(kMsgDatabaseReadFailed, "", 0));
      return false;
    }
  } catch (const DatabaseError& e) {
    Warn(platform_, OwnMessage(e));
    return false;
  }
  try {
    set_->MoveFirst();
  } catch (const DatabaseError& e) {
    // The handheld's copy replaces the table all the same, as it would
    // before any merge.
    if (e.returnCode() == kNoRows) return Stop(kMsgNoRecords);
    return Stop(FormatText(kMsgDatabaseReadFailed, e.errorText().c_str(),
                           static_cast<int>(e.returnCode())));
  }
  return true;
}

void MergeWalk::TakeBack(size_t record) {
  if (rows_of_[record] == 0) return;
  stats_->rows_written -= rows_of_[record];
  --merged_;
  --stats_->records_merged;
  rows_of_[record] = 0;
}

bool MergeWalk::AnswerKept(bool write_all, size_t current, bool* failed_record) {
  UpdateFailure failure;
  for (;;) {
    try {
      if (!set_->TakeUpdateFailure(write_all, &failure)) return true;
    } catch (const DatabaseError& e) {
      return Stop(OwnMessage(e));
    }
    TakeBack(failure.tag);
    if (failure.tag == current) *failed_record = true;
    if (AskAboutDatabaseError(platform_, failure.error) == Answer::kAbort) {
      for (size_t r = failure.tag + 1; r <= current && r < count_; ++r) TakeBack(r);
      set_->DropUpdates(true, 0);
      return Aborted();
    }
    set_->DropUpdates(false, failure.tag);  // the rest of that record's rows
  }
}

bool MergeWalk::Apply(size_t i, const uint8_t* record) {
  bool failed_record = false;
  try {
    set_->SetUpdateTag(static_cast<uint32_t>(i));
    const uint32_t rows = ApplyRecord(set_, record);
    stats_->rows_written += rows;
    rows_of_[i] = rows;
    if (rows > 0) {
      ++merged_;
      ++stats_->records_merged;
    }
    return AnswerKept(false, i, &failed_record);
  } catch (const DatabaseError& e) {
    return AnswerError(e, i, record);
  } catch (const std::bad_alloc&) {
    return Stop(kMsgOutOfMemory);
  } catch (const std::exception& e) {
    return Stop(*e.what() ? std::string(e.what()) : std::string(kMsgUnexpectedError));
  }
}

bool MergeWalk::AnswerError(const DatabaseError& e, size_t i, const uint8_t* record) {
  // The kept updates of the records before come first, as they would have
  // failed first; an earlier kept row of this record that failed was this
  // record's error.
  bool failed_record = false;
  if (!AnswerKept(true, i, &failed_record)) return false;
  if (!failed_record && AskAboutDatabaseError(platform_, e) == Answer::kAbort) return Aborted();
  // Retry and Ignore both go on with the next record, which belongs to the
  // next consumer: the cursor first passes the rest of this one's rows
  // (left where the error was, no later key would match them).
  if (!SkipConsumer(set_, std::string(cr::RecordKey(record))))
    return Stop(FormatText(kMsgDatabaseErrorReport, e.errorText().c_str(),
                           static_cast<int>(e.returnCode())));
  return true;
}

bool MergeWalk::Finish() {
  bool none = false;
  if (!AnswerKept(true, count_, &none)) return false;
  // Closing makes the rows written durable, and a replacement's commit
  // puts them in place; if either fails the results may not be in the
  // table, so the work files are kept for another upload.
  return Settled();
}

}  // namespace

int32_t MergeResults(Platform* platform, MeterReadingSet* set, FetchedRecords* fetched,
                     MergeStats* stats) {
  MergeStats ignored;
  if (stats == nullptr) stats = &ignored;
  // The block is released whichever way the merge ends, and a replacement
  // that is not put in place is dropped.
  Region block = std::move(fetched->block);
  std::unique_ptr<PendingReplacement> replacement = std::move(fetched->table_replacement);
  const size_t count = fetched->length / cr::kRecordSize;
  // The copy made ready beside the table stands for it: its texts are in
  // the table's code page.
  const std::string table_path = set->table_name();
  if (replacement) {
    set->SetCodePageTable(table_path);
    set->SetTableName(replacement->path());
  }

  // The walk reads the key and the reading type and writes the ten result
  // columns; the set leaves the other 34 members alone.
  set->SetReadColumns({&set->CONS_NO, &set->READ_TYPE, &set->MR_STATUS, &set->EXCP_TYPE,
                       &set->THIS_YMD, &set->ACT_MODE},
                      {&set->CARD_PQ, &set->AUTO_READ, &set->SETTLE_PQ, &set->THIS_PQ,
                       &set->THIS_AMT, &set->THIS_READ});
  MergeWalk walk(platform, set, stats, replacement.get(), table_path, count);
  if (!walk.Start()) return 0;
  uint8_t work[cr::kRecordSize];
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(work, block.data() + i * cr::kRecordSize, cr::kRecordSize);
    if (!walk.Apply(i, work)) return 0;
  }
  if (!walk.Finish()) return 0;
  block.Reset();
  if (fetched->records_copy == 0 && fetched->table_copy == 0) {
    DeleteIfPresent(platform, platform->WorkFilePath(kUploadKdataWorkFile));
    DeleteIfPresent(platform, platform->WorkFilePath(kZipWorkFile));
    DeleteIfPresent(platform, platform->WorkFilePath(kTableWorkFile));
  }
  return 1;
}

}  // namespace ravelink
