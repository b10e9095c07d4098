// The upload's USB path: the upload's own check of the handheld's version
// file, the copies of kdata.dat and DataBase.dbf to the work directory, the
// records read into one block.
#ifndef RAVELINK_UPLOAD_USB_FETCH_H_
#define RAVELINK_UPLOAD_USB_FETCH_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "upload/fetched_records.h"

namespace ravelink {

// The most bytes of the version file the upload reads.
inline constexpr size_t kVersionBufferSize = 20;

// The longest records file accepted: a full handheld's 9999 records, and
// less than one more record of remainder (which the merge ignores).
inline constexpr uint64_t kMaxRecordsFileSize = 9999u * 619u + 618u;
// The table that the handheld's copy replaces stays beside it under its own
// name with this added (one generation).
inline constexpr char kTableBackupSuffix[] = ".ravelink-backup";

// Whether the bytes read from the version file (at most kVersionBufferSize)
// carry the required version: a NUL among them, and the text before the
// first one equals kRequiredDevVersion ("K1.760") byte for
// byte.
bool UploadVersionMatches(const uint8_t* bytes, size_t count);

// Runs the USB path. The library must export DevFileCopyToPC; its file list
// (GetFileNum, GetFileInfo) is used when it can be had. A "kdata.dat" longer
// than kMaxRecordsFileSize is refused before it is copied when the list
// gives its length, and otherwise once it is copied (the copy is then
// deleted). On success out->block holds the whole of "C:\kdata.dat"
// (out->length bytes), both copy results are 0, and the handheld's copy of
// the table is "C:\DataBase.dbf", for the merge's target to check and use
// (upload/merge_target.h). On failure shows one message and returns false;
// when a copy from the handheld failed because the work directory could not
// take it, the platform holds the system's cause for that message.
// "C:\Version.dat" is gone, "C:\kdata.dat" (unless too long) and
// "C:\DataBase.dbf" stay where the library put them, and nothing is held.
bool FetchOverUsb(Platform* platform, FetchedRecords* out);

}  // namespace ravelink

#endif  // RAVELINK_UPLOAD_USB_FETCH_H_
