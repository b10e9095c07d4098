// The merge of the handheld's results into the table: see merge.h.
#include "upload/merge.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/trim.h"
#include "formats/consumer_record.h"
#include "formats/text_rules.h"
#include "handheld/work_files.h"
#include "messages/messages.h"
#include "table/database_error.h"
#include "table/database_error_question.h"
#include "table/meter_reading_set.h"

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
// receives the close's error.
bool Settle(MeterReadingSet* set, PendingReplacement* replacement,
            std::string* close_error = nullptr) {
  try {
    if (set->IsOpen()) set->Close();
  } catch (const DatabaseError& e) {
    if (close_error != nullptr) *close_error = OwnMessage(e);
    return false;
  }
  return replacement == nullptr || replacement->Commit();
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
  if (replacement) set->SetTableName(replacement->path());

  // The walk reads the key and the reading type and writes the ten result
  // columns; the set leaves the other 34 members alone.
  set->SetReadColumns({&set->CONS_NO, &set->READ_TYPE, &set->MR_STATUS, &set->EXCP_TYPE,
                       &set->THIS_YMD, &set->ACT_MODE},
                      {&set->CARD_PQ, &set->AUTO_READ, &set->SETTLE_PQ, &set->THIS_PQ,
                       &set->THIS_AMT, &set->THIS_READ});
  try {
    if (!set->Open()) {  // the connection prompt was cancelled
      Warn(platform, FormatText(kMsgDatabaseReadFailed, "", 0));
      return 0;
    }
  } catch (const DatabaseError& e) {
    Warn(platform, OwnMessage(e));
    return 0;
  }
  try {
    set->MoveFirst();
  } catch (const DatabaseError& e) {
    // The handheld's copy replaces the table all the same, as it would
    // before any merge.
    Settle(set, replacement.get());
    if (e.returnCode() == kNoRows) {
      Warn(platform, kMsgNoRecords);
    } else {
      Warn(platform, FormatText(kMsgDatabaseReadFailed, e.errorText().c_str(),
                                static_cast<int>(e.returnCode())));
    }
    return 0;
  }

  uint8_t work[cr::kRecordSize];
  unsigned merged = 0;  // records whose results reached at least one row
  // The rows each record wrote. A backend may keep updates and write them
  // later (ODBC on PostgreSQL): a kept update that then fails is answered
  // as if its Update had failed, so its record is taken back out of the
  // counts (and on Abort so are the records after it, whose kept rows are
  // dropped).
  std::vector<uint32_t> rows_of(count, 0);
  auto take_back = [&](size_t record) {
    if (rows_of[record] == 0) return;
    stats->rows_written -= rows_of[record];
    --merged;
    --stats->records_merged;
    rows_of[record] = 0;
  };
  // Answers the failures of kept updates, oldest first; `failed_record` is
  // set when one belongs to record `current`. False: the merge ended
  // (Abort, or the kept rows could not be written at all).
  auto answer_kept = [&](bool write_all, size_t current, bool* failed_record) {
    UpdateFailure failure;
    for (;;) {
      try {
        if (!set->TakeUpdateFailure(write_all, &failure)) break;
      } catch (const DatabaseError& e) {
        Settle(set, replacement.get());
        Warn(platform, OwnMessage(e));
        return false;
      }
      take_back(failure.tag);
      if (failure.tag == current) *failed_record = true;
      if (AskAboutDatabaseError(platform, failure.error) == Answer::kAbort) {
        for (size_t r = failure.tag + 1; r <= current && r < count; ++r) take_back(r);
        set->DropUpdates(true, 0);
        if (!Settle(set, replacement.get())) merged = 0;
        Warn(platform, FormatText(kMsgMergeAbortedFormat, merged));
        return false;
      }
      set->DropUpdates(false, failure.tag);  // the rest of that record's rows
    }
    return true;
  };
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(work, block.data() + i * cr::kRecordSize, cr::kRecordSize);
    bool failed_record = false;
    try {
      set->SetUpdateTag(static_cast<uint32_t>(i));
      const uint32_t rows = ApplyRecord(set, work);
      stats->rows_written += rows;
      rows_of[i] = rows;
      if (rows > 0) {
        ++merged;
        ++stats->records_merged;
      }
      if (!answer_kept(false, i, &failed_record)) return 0;
    } catch (const DatabaseError& e) {
      // The kept updates of the records before come first, as they would
      // have failed first; an earlier kept row of this record that failed
      // was this record's error.
      if (!answer_kept(true, i, &failed_record)) return 0;
      if (!failed_record && AskAboutDatabaseError(platform, e) == Answer::kAbort) {
        // What was written stays (and with it the handheld's copy of the
        // table); the whole upload can simply be run again.
        if (!Settle(set, replacement.get())) merged = 0;
        Warn(platform, FormatText(kMsgMergeAbortedFormat, merged));
        return 0;
      }
      // Retry and Ignore both go on with the next record, which belongs to
      // the next consumer: the cursor first passes the rest of this one's
      // rows (left where the error was, no later key would match them).
      if (!SkipConsumer(set, std::string(cr::RecordKey(work)))) {
        Settle(set, replacement.get());
        Warn(platform, FormatText(kMsgDatabaseErrorReport, e.errorText().c_str(),
                                  static_cast<int>(e.returnCode())));
        return 0;
      }
    } catch (const std::bad_alloc&) {
      Settle(set, replacement.get());
      Warn(platform, kMsgOutOfMemory);
      return 0;
    } catch (const std::exception& e) {
      Settle(set, replacement.get());
      Warn(platform, *e.what() ? std::string(e.what()) : std::string(kMsgUnexpectedError));
      return 0;
    }
  }
  bool none = false;
  if (!answer_kept(true, count, &none)) return 0;

  // Closing makes the rows written durable, and a replacement's commit
  // puts them in place; if either fails the results may not be in the
  // table, so the work files are kept for another upload.
  std::string close_error;
  if (!Settle(set, replacement.get(), &close_error)) {
    Warn(platform, close_error.empty() ? std::string(kMsgCopyFileFailed) : close_error);
    return 0;
  }
  block.Reset();
  if (fetched->records_copy == 0 && fetched->table_copy == 0) {
    DeleteIfPresent(platform, platform->WorkFilePath(kUploadKdataWorkFile));
    DeleteIfPresent(platform, platform->WorkFilePath(kZipWorkFile));
    DeleteIfPresent(platform, platform->WorkFilePath(kTableWorkFile));
  }
  return 1;
}

}  // namespace ravelink
