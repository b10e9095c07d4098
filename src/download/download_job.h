// The download job: reads the whole meter-reading table in two passes,
// groups its rows into consumers and the consumers into sections, writes the
// section index "c:\index.dat" and builds, in memory, the consumer records
// and the section name list that the transfer to the handheld writes out.
#ifndef RAVELINK_DOWNLOAD_DOWNLOAD_JOB_H_
#define RAVELINK_DOWNLOAD_DOWNLOAD_JOB_H_

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/region.h"

namespace ravelink {

class MeterReadingSet;

// What the job hands to the transfer: the records (consumer_count x 619
// bytes, in ordinal order), the section name list (name_count x 31 bytes,
// in name order) and the length of the finished "c:\index.dat".
struct DownloadWork {
  Region records;
  uint32_t consumer_count = 0;
  std::vector<uint8_t> name_slots;
  uint32_t name_count = 0;
  uint64_t index_length = 0;
};

// Runs the job on `set`, which is constructed and named but not opened.
// On success fills *work, leaves "c:\index.dat" complete and closed, and
// leaves the set closed. On failure shows one message (the system's texts
// for the table's limits and database errors, the own-message report when
// the table cannot be opened), returns false and releases every buffer;
// "c:\index.dat" then holds at most what was written before the failure
// (only its header after a section limit or an Abort). A row whose number
// would lose digits before the point in its field of kdata.dat is that
// row's database error, asked like one the table raises, so a cut to a
// field only ever drops decimals. DatabaseError never escapes; std::bad_alloc
// may, for the caller's boundary to report.
bool RunDownloadJob(Platform* platform, MeterReadingSet* set, DownloadWork* work);

}  // namespace ravelink

#endif  // RAVELINK_DOWNLOAD_DOWNLOAD_JOB_H_
