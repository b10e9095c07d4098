// The export bodies: the common opening (a MeterReadingSet on the table
// with the data source "tesmer"), then the download job and its transfer,
// or the upload's fetch and merge. Everything is caught here, so no error
// leaves an export.
#include "frame/export_calls.h"

#include <new>
#include <string>

#include "download/download_job.h"
#include "download/download_transfer.h"
#include "handheld/handheld_files.h"
#include "messages/messages.h"
#include "table/meter_reading_set.h"
#include "upload/fetched_records.h"
#include "upload/merge.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace {

constexpr char kDataSource[] = "tesmer";
constexpr uint8_t kUsbMode = 'V';

bool IsUsb(int32_t mode) { return (static_cast<uint32_t>(mode) & 0xFF) == kUsbMode; }

// Shows `text` at the boundary; a message that itself fails is dropped.
void ShowLastWord(Platform* platform, const char* text) noexcept {
  try {
    platform->ShowMessage(text, MessageKind::kWarning);
  } catch (...) {
  }
}

void NameSet(MeterReadingSet* set, const char* table_path) {
  set->SetTableName(table_path);
  set->SetDataSource(kDataSource);
}

}  // namespace

int32_t SendDataFromDbf(Platform* platform, const Settings& settings, int32_t mode,
                        const char* table_path) noexcept {
  try {
    if (table_path == nullptr) {
      ShowLastWord(platform, kMsgNoTablePath);
      return 0;
    }
    MeterReadingSet set(platform, settings.table_access);
    NameSet(&set, table_path);
    DownloadWork work;
    if (!RunDownloadJob(platform, &set, &work)) return 0;
    HandheldFiles files(platform, settings.support_telephone);
    return TransferToHandheld(platform, &files, mode, table_path, work);
  } catch (const std::bad_alloc&) {
    ShowLastWord(platform, kMsgOutOfMemory);
  } catch (...) {
    ShowLastWord(platform, kMsgUnexpectedError);
  }
  return 0;
}

int32_t GetDataToDbf(Platform* platform, const Settings& settings, int32_t mode,
                     const char* table_path, const SerialReceive& serial) noexcept {
  try {
    if (table_path == nullptr) {
      ShowLastWord(platform, kMsgNoTablePath);
      return 0;
    }
    MeterReadingSet set(platform, settings.table_access);
    NameSet(&set, table_path);
    FetchedRecords fetched;
    bool ok = IsUsb(mode) ? FetchOverUsb(platform, table_path, &fetched)
                          : FetchOverSerial(platform, serial, mode, &fetched);
    if (!ok) return 0;
    return MergeResults(platform, &set, &fetched);
  } catch (const std::bad_alloc&) {
    ShowLastWord(platform, kMsgOutOfMemory);
  } catch (...) {
    ShowLastWord(platform, kMsgUnexpectedError);
  }
  return 0;
}

}  // namespace ravelink
