// The export bodies: the common opening (a MeterReadingSet on the table
// with the data source "tesmer"), then the download job and its transfer,
// or the upload's fetch and merge. Everything is caught here, so no error
// leaves an export.
#include "frame/export_calls.h"

#include <memory>
#include <new>
#include <string>

#include "common/trace.h"
#include "download/download_job.h"
#include "download/download_transfer.h"
#include "frame/call_trace.h"
#include "handheld/handheld_files.h"
#include "handheld/usb_mode.h"
#include "handheld/work_files.h"
#include "messages/messages.h"
#include "table/dbase/table_code_page.h"
#include "table/meter_reading_set.h"
#include "upload/fetched_records.h"
#include "upload/merge.h"
#include "upload/merge_target.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace {

constexpr char kDataSource[] = "tesmer";
// Shows `text` at the boundary; a message that itself fails is dropped.
void ShowLastWord(Platform* platform, const char* text) noexcept {
  try {
    platform->ShowMessage(text, MessageKind::kWarning);
  } catch (...) {
  }
}

// Takes the work directory for this call. Shows why and returns false when
// another call keeps it past the wait, or when it cannot be used.
bool TakeWorkDir(Platform* platform, const Settings& settings,
                 std::unique_ptr<WorkDirLock>* lock) {
  switch (platform->LockWorkDir(settings.lock_wait_ms, lock)) {
    case LockStatus::kLocked:
      return true;
    case LockStatus::kBusy:
      platform->ShowMessage(kMsgWorkDirBusy, MessageKind::kWarning);
      return false;
    case LockStatus::kUnusable:
      break;
  }
  platform->ShowMessage(
      FormatText(kMsgWorkDirUnusableFormat, platform->WorkFilePath("C:\\").c_str()),
      MessageKind::kWarning);
  return false;
}

// Takes the table for this call, so calls on one table take turns also
// across work directories. Shows why and returns false when it cannot be had.
// A table that lives only in the data source has no file to lock.
bool TakeTable(Platform* platform, const Settings& settings, const char* table_path,
               std::unique_ptr<WorkDirLock>* lock) {
  if (settings.table_access != TableAccess::kDbase && !platform->FileExists(table_path))
    return true;
  switch (platform->LockTable(table_path, settings.lock_wait_ms, lock)) {
    case LockStatus::kLocked:
      return true;
    case LockStatus::kBusy:
      platform->ShowMessage(FormatText(kMsgTableBusyFormat, table_path), MessageKind::kWarning);
      return false;
    case LockStatus::kUnusable:
      break;
  }
  platform->ShowMessage(FormatText(kMsgTableLockFailedFormat, table_path), MessageKind::kWarning);
  return false;
}

// True when the table is itself one of the work files, which the call would
// overwrite or delete; then shows why.
bool TableIsWorkFile(Platform* platform, const char* table_path) {
  for (const char* name : kWorkFiles) {
    if (platform->SameFile(table_path, platform->WorkFilePath(name))) {
      platform->ShowMessage(FormatText(kMsgTableIsWorkFileFormat, table_path),
                            MessageKind::kWarning);
      return true;
    }
  }
  return false;
}

// True when the table's code page can be told (a .cpg file beside it that
// names a known one, or none); otherwise shows why, as opening the table
// would, before anything is fetched.
bool CodePageKnown(Platform* platform, const Settings& settings, const char* table_path) {
  if (settings.table_access != TableAccess::kDbase) return true;
  std::string error;
  if (dbf::CheckCodePageFile(platform, table_path, &error)) return true;
  platform->ShowMessage(error, MessageKind::kWarning);
  return false;
}

}  // namespace

void NameMeterReadingSet(MeterReadingSet* set, const Settings& settings, const char* table_path) {
  set->SetTableName(table_path);
  set->SetDataSource(kDataSource);
  OdbcOptions odbc;
  odbc.order_by = settings.odbc_order_by;
  odbc.may_prompt = !settings.unattended.has_value();
  set->SetOdbcOptions(odbc);
}

namespace {

// What a call holds from its start to its return: its work directory and
// its table, each locked.
struct CallLocks {
  std::unique_ptr<WorkDirLock> work_dir;
  std::unique_ptr<WorkDirLock> table;
};

// The start both calls share: a table path, the work directory locked, the
// table no work file, the table locked. False, its message shown, when the
// call must end there.
bool BeginCall(Platform* platform, const Settings& settings, const char* table_path,
               CallLocks* locks) {
  if (table_path == nullptr) {
    ShowLastWord(platform, kMsgNoTablePath);
    return false;
  }
  if (!TakeWorkDir(platform, settings, &locks->work_dir)) return false;
  if (TableIsWorkFile(platform, table_path)) return false;
  return TakeTable(platform, settings, table_path, &locks->table);
}

// Runs `body`, a call's work, so that nothing escapes the call: running
// out of memory, or any other exception, ends it with its message and 0.
template <typename Body>
int32_t NothingEscapes(Platform* platform, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    ShowLastWord(platform, kMsgOutOfMemory);
  } catch (...) {
    ShowLastWord(platform, kMsgUnexpectedError);
  }
  return 0;
}

int32_t SendDataBody(Platform* platform, const Settings& settings, int32_t mode,
                     const char* table_path, CallSummary* summary) noexcept {
  return NothingEscapes(platform, [&]() -> int32_t {
    CallLocks locks;
    if (!BeginCall(platform, settings, table_path, &locks)) return 0;
    MeterReadingSet set(platform, settings.table_access);
    NameMeterReadingSet(&set, settings, table_path);
    DownloadWork work;
    if (!RunDownloadJob(platform, &set, &work)) return 0;
    HandheldFiles files(platform, settings.support_telephone);
    const int32_t result =
        TransferToHandheld(platform, &files, mode, table_path, work,
                           settings.table_access == TableAccess::kOdbc ? &set : nullptr);
    if (result == 1 && summary != nullptr) {
      summary->consumers = work.consumer_count;
      summary->sections = work.name_count;
    }
    return result;
  });
}

int32_t GetDataBody(Platform* platform, const Settings& settings, int32_t mode,
                    const char* table_path, const SerialReceive& serial,
                    CallSummary* summary) noexcept {
  return NothingEscapes(platform, [&]() -> int32_t {
    CallLocks locks;
    if (!BeginCall(platform, settings, table_path, &locks)) return 0;
    if (!CodePageKnown(platform, settings, table_path)) return 0;
    MeterReadingSet set(platform, settings.table_access);
    NameMeterReadingSet(&set, settings, table_path);
    FetchedRecords fetched;
    TracePhase phase("fetch");
    const UploadLink link = IsUsbMode(mode) ? UploadLink::kUsb : UploadLink::kSerial;
    // The fetch leaves the table alone; what the merge writes into is made
    // ready after it.
    const bool fetched_ok = link == UploadLink::kUsb
                                ? FetchOverUsb(platform, &fetched)
                                : FetchOverSerial(platform, serial, mode, &fetched);
    if (!fetched_ok) return 0;
    bool table_edits_kept = false;
    phase.Next("check");
    if (!PrepareMergeTarget(platform, table_path, link, settings.table_access, &fetched,
                            &table_edits_kept))
      return 0;
    MergeStats stats;
    phase.Next("merge");
    const int32_t result = MergeResults(platform, &set, &fetched, &stats);
    if (summary != nullptr) {
      summary->records_merged = stats.records_merged;
      summary->rows_written = stats.rows_written;
      summary->table_edits_kept = table_edits_kept;
    }
    return result;
  });
}

}  // namespace

int32_t SendDataFromDbf(Platform* platform, const Settings& settings, int32_t mode,
                        const char* table_path, CallSummary* summary) noexcept {
  CallTrace trace(platform, settings.trace, "download", mode, table_path);
  return trace.End(SendDataBody(trace.platform(), settings, mode, table_path, summary));
}

int32_t GetDataToDbf(Platform* platform, const Settings& settings, int32_t mode,
                     const char* table_path, const SerialReceive& serial,
                     CallSummary* summary) noexcept {
  CallTrace trace(platform, settings.trace, "upload", mode, table_path);
  return trace.End(GetDataBody(trace.platform(), settings, mode, table_path, serial, summary));
}

}  // namespace ravelink
