// The download transfer: see download_transfer.h.
#include "download/download_transfer.h"

#include <memory>

#include "common/trace.h"
#include "formats/consumer_record.h"
#include "formats/section_names.h"
#include "handheld/usb_mode.h"
#include "handheld/work_files.h"
#include "messages/messages.h"
#include "table/dbase/dbf_snapshot.h"

namespace ravelink {
namespace {

struct Download {
  const char* work_file;
  const char* dev_name;
};
// The four downloads in their order. Their expected lengths are the files'
// measured lengths, except DataBase.dbf's (0: not compared).
constexpr Download kDownloads[] = {
    {kKdataWorkFile, kKdataDevName},
    {kIndexWorkFile, kIndexDevName},
    {kTqdatWorkFile, kTqdatDevName},
    {kTableWorkFile, kTableDevName},
};

// Creates `path` anew, writes exactly `size` bytes and closes it; the
// written length is stored in *length. On failure shows the write message,
// removes what was written and returns false.
bool WriteWorkFile(Platform* platform, const std::string& path, const uint8_t* bytes,
                   size_t size, uint64_t* length) {
  std::unique_ptr<File> file = platform->OpenFile(path, OpenMode::kCreate);
  bool ok = file != nullptr;
  if (ok && size > 0) ok = file->Write(bytes, size);
  if (ok) ok = file->Length(length);
  if (ok) ok = file->Close();
  if (!ok) {
    file.reset();
    if (platform->FileExists(path)) platform->DeleteFile(path);
    platform->ShowMessage(FormatText(kMsgWriteWorkFileFailedFormat, path.c_str()),
                          MessageKind::kWarning);
  }
  return ok;
}

// The report of a table copy that could not be written from the set's rows:
// a table that cannot be read or holds a value no dBase field holds is a
// database read failure with its reason; a file that cannot be written, the
// write message with its path.
void ReportSnapshotFailure(Platform* platform, const SnapshotError& error) {
  const std::string text =
      error.kind == SnapshotError::Kind::kFile
          ? FormatText(kMsgWriteWorkFileFailedFormat, error.path.c_str())
          : FormatText(kMsgDatabaseReadFailed, error.text.c_str(), error.code);
  platform->ShowMessage(text, MessageKind::kWarning);
}

}  // namespace

int32_t TransferToHandheld(Platform* platform, HandheldFiles* files, int32_t mode,
                           const std::string& table_path, const DownloadWork& work,
                           MeterReadingSet* table_source) {
  if (!IsUsbMode(mode)) {
    platform->ShowMessage(kMsgUseUsb, MessageKind::kWarning);
    return 0;
  }
  if (!files->CheckDevVersion(kRequiredDevVersion)) return 0;

  std::string paths[4];
  for (int i = 0; i < 4; ++i) paths[i] = platform->WorkFilePath(kDownloads[i].work_file);
  TracePhase phase("files written");

  uint64_t kdata_length = 0;
  if (!WriteWorkFile(platform, paths[0], work.records.data(),
                     size_t{work.consumer_count} * consumer_record::kRecordSize,
                     &kdata_length)) {
    return 0;
  }
  uint64_t tqdat_length = 0;
  if (!WriteWorkFile(platform, paths[2], work.name_slots.data(),
                     size_t{work.name_count} * section_names::kSlotSize, &tqdat_length)) {
    platform->DeleteFile(paths[0]);
    return 0;
  }

  DeleteIfPresent(platform, paths[3]);
  // The handheld's copy of the table is made straight from the table file:
  // "C:\DataBase.dbf" would be a second copy of it, deleted again on every
  // path. Here the table is only checked to be readable, so that nothing
  // has gone to the handheld when it is not. A table that lives only in an
  // ODBC data source is written from its rows to "C:\DataBase.dbf".
  std::string sources[4] = {paths[0], paths[1], paths[2], table_path};
  bool from_work_file[4] = {true, true, true, false};
  if (table_source != nullptr && !platform->FileExists(table_path)) {
    SnapshotError error;
    if (!WriteDbfSnapshot(platform, table_source, paths[3], &error)) {
      ReportSnapshotFailure(platform, error);
      return 0;
    }
    sources[3] = paths[3];
    from_work_file[3] = true;
  } else if (platform->OpenFile(table_path, OpenMode::kRead) == nullptr) {
    platform->ShowMessage(kMsgCopyFileFailed, MessageKind::kWarning);
    return 0;
  }

  const uint32_t expected[4] = {static_cast<uint32_t>(kdata_length),
                                static_cast<uint32_t>(work.index_length),
                                static_cast<uint32_t>(tqdat_length), 0};
  phase.Next("transfer");
  for (int i = 0; i < 4; ++i) {
    if (!files->DownloadFileToDev(sources[i], kDownloads[i].dev_name, expected[i])) {
      for (const std::string& path : paths) DeleteIfPresent(platform, path);
      return 0;
    }
    if (from_work_file[i]) platform->DeleteFile(paths[i]);
  }
  return 1;
}

}  // namespace ravelink
