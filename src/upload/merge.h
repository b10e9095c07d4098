// The merge: writes the results of the handheld's consumer records into the
// table rows of their consumers, walking records and rows in step.
#ifndef RAVELINK_UPLOAD_MERGE_H_
#define RAVELINK_UPLOAD_MERGE_H_

#include <cstdint>

#include "platform/platform.h"
#include "upload/fetched_records.h"

namespace ravelink {

class MeterReadingSet;

// What a merge wrote, for a caller that reports it.
struct MergeStats {
  uint32_t records_merged = 0;  // records with results that reached at least one row
  uint32_t rows_written = 0;    // rows that received results
};

// Opens `set` (constructed and named, not open) and applies the records of
// `fetched` in order: a record applies to the run of consecutive rows, from
// the current row on, whose trimmed CONS_NO equals the record's key; when
// its READ_FLAG is set each of those rows receives MR_STATUS, EXCP_TYPE,
// THIS_YMD, CARD_PQ, ACT_MODE, AUTO_READ, SETTLE_PQ, THIS_PQ, THIS_AMT and,
// for a row whose READ_TYPE names a reading type, THIS_READ.
//
// Returns 1 when the walk went through all records (also after database
// errors answered Retry or Ignore, which go on with the next record once the
// cursor has passed the rest of the failed consumer's rows); then,
// when both copy results are 0, deletes "C:\kdata.dat", "C:\DataBase.zip"
// and "C:\DataBase.dbf". Returns 0 after one message otherwise: the set
// cannot be opened or has no rows, an error was answered Abort (then a
// second message says how many records were written and that the upload
// can be run again), any other
// error while a record is applied, or the table could not be closed (its
// writes may not be durable). Rows written before a failure stay written;
// the work files stay. The block is released on every path.
//
// With fetched->table_replacement (a copy of the table made ready beside
// it, see PrepareMergeTarget), `set` is opened on the replacement's
// temporary file instead, read and written in the code page of the set's
// table, and the replacement is put in place once the set has been closed
// cleanly, also after an Abort or another error in the walk (so the table
// ends as if that copy had replaced it before the merge). When the set
// cannot be opened or closed, or the replacement fails (then the message
// says why: ReplaceFailedMessage), it is dropped: the table stays as it was
// before the upload, whole.
// Nothing escapes but std::bad_alloc outside the walk. `stats`, when given,
// counts what was written, also on failure.
int32_t MergeResults(Platform* platform, MeterReadingSet* set, FetchedRecords* fetched,
                     MergeStats* stats = nullptr);

}  // namespace ravelink

#endif  // RAVELINK_UPLOAD_MERGE_H_
