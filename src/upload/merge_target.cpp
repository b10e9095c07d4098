// Where an upload's merge writes: see merge_target.h.
#include "upload/merge_target.h"

#include <memory>

#include "handheld/work_files.h"
#include "messages/messages.h"
#include "upload/table_check.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace {

// Releases what the fetch had taken; always false.
bool Drop(FetchedRecords* fetched) {
  fetched->block.Reset();
  fetched->length = 0;
  fetched->table_replacement.reset();
  return false;
}

// The directory part of a path ("." when it has none).
std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Shows why a replacement of the table ended with `status` (not kReplaced)
// and releases the records; always false.
bool ReplaceRefused(Platform* platform, const std::string& table_path, ReplaceStatus status,
                    FetchedRecords* fetched) {
  std::string text;
  switch (status) {
    case ReplaceStatus::kDirNotWritable:
      text = FormatText(kMsgTableDirNotWritableFormat, DirectoryPart(table_path).c_str());
      break;
    case ReplaceStatus::kHardLinked:
      text = FormatText(kMsgTableHardLinkedFormat, table_path.c_str());
      break;
    case ReplaceStatus::kReplaced:
    case ReplaceStatus::kFailed:
      text = ReplaceFailedMessage(platform, table_path);
      break;
  }
  platform->ShowMessage(text, MessageKind::kWarning);
  return Drop(fetched);
}

// Makes a copy of `source` ready to replace the table (a copy of the table
// itself when `source` is `table_path`).
bool Prepare(Platform* platform, const std::string& source, const std::string& table_path,
             FetchedRecords* fetched) {
  (void)platform->TakeFailureCause();  // an earlier failure's, not this one's
  const ReplaceStatus status = platform->PrepareReplacement(source, table_path, kTableBackupSuffix,
                                                            &fetched->table_replacement);
  if (status == ReplaceStatus::kReplaced) return true;
  return ReplaceRefused(platform, table_path, status, fetched);
}

}  // namespace

std::string ReplaceFailedMessage(Platform* platform, const std::string& table_path) {
  std::string cause = platform->TakeFailureCause();
  if (cause.empty() || platform->FileInUse(table_path)) return kMsgCopyFileFailed;
  return FormatText(kMsgTableReplaceFailedFormat, table_path.c_str(), cause.c_str());
}

bool PrepareMergeTarget(Platform* platform, const std::string& table_path, UploadLink link,
                        TableAccess access, FetchedRecords* fetched, bool* table_edits_kept) {
  *table_edits_kept = false;
  const bool dbase = access == TableAccess::kDbase;
  if (link == UploadLink::kSerial) {
    if (!dbase || !platform->FileExists(table_path)) return true;
    return Prepare(platform, table_path, table_path, fetched);
  }
  if (!dbase && !platform->FileExists(table_path)) return true;  // only in the data source

  const std::string copy = platform->WorkFilePath(kTableWorkFile);
  const HandheldTableFit fit =
      CheckHandheldTable(platform, copy, table_path, dbase ? table_path : std::string());
  if (fit == HandheldTableFit::kRefused) return Drop(fetched);
  *table_edits_kept = fit == HandheldTableFit::kTableEdited;
  if (dbase) return Prepare(platform, *table_edits_kept ? table_path : copy, table_path, fetched);
  // A file at the path of a table reached through ODBC: the handheld's
  // copy replaces it only where that changes nothing but its backup.
  if (*table_edits_kept) return true;
  (void)platform->TakeFailureCause();
  const ReplaceStatus status = platform->ReplaceWithBackup(copy, table_path, kTableBackupSuffix);
  if (status == ReplaceStatus::kReplaced) return true;
  return ReplaceRefused(platform, table_path, status, fetched);
}

}  // namespace ravelink
