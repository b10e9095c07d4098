// What the upload's fetch hands to the merge: the handheld's consumer
// records as one block, and the results of the two USB copies.
#ifndef RAVELINK_UPLOAD_FETCHED_RECORDS_H_
#define RAVELINK_UPLOAD_FETCHED_RECORDS_H_

#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "platform/region.h"

namespace ravelink {

struct FetchedRecords {
  // Consecutive 619-byte records; `length` bytes (a block of length 0 holds
  // no region). Released as a whole region.
  Region block;
  uint32_t length = 0;
  // DevFileCopyToPC's results for kdata.dat and DataBase.dbf (0 is
  // success); both stay 1 on the serial path.
  int32_t records_copy = 1;
  int32_t table_copy = 1;
  // A copy of the table made ready beside it (PrepareMergeTarget: the
  // handheld's copy, or the host's table as it is now): the merge writes
  // the results into it and then puts it in place. Empty when the merge
  // writes elsewhere (through ODBC).
  std::unique_ptr<PendingReplacement> table_replacement;
};

}  // namespace ravelink

#endif  // RAVELINK_UPLOAD_FETCHED_RECORDS_H_
