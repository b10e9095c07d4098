// The merge of the handheld's results into the table: see merge.h.
#include "upload/merge.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "common/trim.h"
#include "formats/consumer_record.h"
#include "formats/text_rules.h"
#include "messages/messages.h"
#include "table/database_error.h"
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
  return FormatMessage(kMsgDatabaseReadFailed, "", static_cast<int>(e.returnCode()));
}

// Applies the record `record` (kRecordSize bytes) to its run of rows from
// the current row on. Throws the set's errors.
void ApplyRecord(MeterReadingSet* set, const uint8_t* record) {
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
    }
    set->MoveNext();
    TrimInPlace(&set->CONS_NO);
  }
}

}  // namespace

int32_t MergeResults(Platform* platform, MeterReadingSet* set, FetchedRecords* fetched) {
  // The block is released whichever way the merge ends.
  Region block = std::move(fetched->block);
  const size_t count = fetched->length / cr::kRecordSize;

  try {
    if (!set->Open()) {  // the connection prompt was cancelled
      Warn(platform, FormatMessage(kMsgDatabaseReadFailed, "", 0));
      return 0;
    }
  } catch (const DatabaseError& e) {
    Warn(platform, OwnMessage(e));
    return 0;
  }
  try {
    set->MoveFirst();
  } catch (const DatabaseError& e) {
    CloseQuietly(set);
    if (e.returnCode() == kNoRows) {
      Warn(platform, kMsgNoRecords);
    } else {
      Warn(platform, FormatMessage(kMsgDatabaseReadFailed, e.errorText().c_str(),
                                   static_cast<int>(e.returnCode())));
    }
    return 0;
  }

  uint8_t work[cr::kRecordSize];
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(work, block.data() + i * cr::kRecordSize, cr::kRecordSize);
    try {
      ApplyRecord(set, work);
    } catch (const DatabaseError& e) {
      Answer answer = platform->ShowMessage(
          FormatMessage(kMsgDatabaseErrorReport, e.errorText().c_str(),
                        static_cast<int>(e.returnCode())),
          MessageKind::kAbortRetryIgnore);
      if (answer == Answer::kAbort) {
        CloseQuietly(set);
        return 0;
      }
      // Retry and Ignore both go on with the next record; the cursor stays
      // where the error left it.
    } catch (const std::bad_alloc&) {
      CloseQuietly(set);
      Warn(platform, kMsgOutOfMemory);
      return 0;
    } catch (const std::exception& e) {
      CloseQuietly(set);
      Warn(platform, *e.what() ? std::string(e.what()) : std::string(kMsgUnexpectedError));
      return 0;
    }
  }

  // Closing makes the rows written durable; if that fails the results may
  // not be on disk, so the work files are kept for another upload.
  try {
    set->Close();
  } catch (const DatabaseError& e) {
    Warn(platform, OwnMessage(e));
    return 0;
  }
  block.Reset();
  if (fetched->records_copy == 0 && fetched->table_copy == 0) {
    DeleteIfPresent(platform, platform->WorkFilePath(kUploadKdataWorkFile));
    DeleteIfPresent(platform, platform->WorkFilePath(kUploadZipWorkFile));
    DeleteIfPresent(platform, platform->WorkFilePath(kUploadTableWorkFile));
  }
  return 1;
}

}  // namespace ravelink
