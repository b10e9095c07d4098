// Where an upload's merge writes. A .dbf table is never written in place:
// after the fetch a copy of it is made ready beside it (the handheld's copy
// of the table, or the host's table as it is now), the merge writes the
// results into that copy, and the copy is made durable and renamed over the
// table, the old one kept as its backup. A kill or a power cut at any point
// leaves the old table or the merged one, never a part.
#ifndef RAVELINK_UPLOAD_MERGE_TARGET_H_
#define RAVELINK_UPLOAD_MERGE_TARGET_H_

#include <string>

#include "platform/platform.h"
#include "table/meter_reading_set.h"
#include "upload/fetched_records.h"

namespace ravelink {

// How the records came.
enum class UploadLink {
  kUsb,     // with the handheld's copy of the table in "C:\DataBase.dbf"
  kSerial,  // the records alone
};

// Makes ready what the merge of `fetched` writes into, for the table at
// `table_path` reached with `access` after a fetch over `link`:
//  - dBase over USB: the handheld's copy passes CheckHandheldTable first. A
//    copy of it goes beside the table (fetched->table_replacement) when no
//    table is there or the table is still that copy byte for byte; when the
//    table was edited since the download (its consumers still lining up), a
//    copy of the table itself goes there instead, so the edits stay, and
//    *table_edits_kept is set.
//  - dBase over serial: a copy of the table itself; none when no table is
//    at the path (the merge's open then says so).
//  - ODBC (the merge runs in the data source's transaction): nothing over
//    serial, or when no file is at the table path. Over USB a file there is
//    checked as a dBase table is, then replaced by the handheld's copy (the
//    old one kept as its backup) when it is still that copy byte for byte,
//    and left as it is when it was edited (*table_edits_kept).
// On failure shows one message, releases the records and returns false;
// the table is as it was.
bool PrepareMergeTarget(Platform* platform, const std::string& table_path, UploadLink link,
                        TableAccess access, FetchedRecords* fetched, bool* table_edits_kept);

// The message for a table at `table_path` that a copy could not replace:
// the fixed text of a file in use when another program holds it open (or
// the system gives no account), else the table's path with the system's
// account of the failure, which it takes.
std::string ReplaceFailedMessage(Platform* platform, const std::string& table_path);

}  // namespace ravelink

#endif  // RAVELINK_UPLOAD_MERGE_TARGET_H_
