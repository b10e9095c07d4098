// The check of the handheld's copy of the table: see table_check.h.
#include "upload/table_check.h"

#include <cstring>
#include <memory>
#include <unordered_set>

#include "common/trim.h"
#include "messages/messages.h"
#include "table/database_error.h"
#include "table/dbase/dbf_table.h"
#include "table/meter_reading_set.h"

namespace ravelink {
namespace {

constexpr uint8_t kDeletedFlag = '*';

void Warn(Platform* platform, const std::string& text) {
  platform->ShowMessage(text, MessageKind::kWarning);
}

// Opens the copy as the merge will (every bound column in a kind it can
// read, the first row fetched); the reason when it cannot.
bool OpensAsTable(Platform* platform, const std::string& path, std::string* reason) {
  MeterReadingSet set(platform, TableAccess::kDbase);
  set.SetTableName(path);
  try {
    if (!set.Open()) {
      *reason = "cannot be opened";
      return false;
    }
    set.Close();
    return true;
  } catch (const DatabaseError& e) {
    *reason = !e.errorText().empty() ? e.errorText()
                                     : "error " + std::to_string(e.returnCode());
    return false;
  }
}

}  // namespace

bool ReadConsumerKeys(Platform* platform, const std::string& path,
                      std::vector<std::string>* keys, std::string* error) {
  keys->clear();
  std::unique_ptr<dbf::DbfTable> table = dbf::DbfTable::Open(platform, path, error);
  if (!table) return false;
  const dbf::DbfField* field = table->header().Find("CONS_NO");
  if (field == nullptr) {
    *error = "no column CONS_NO";
    return false;
  }
  bool have_last = false;
  for (uint32_t i = 0; i < table->header().record_count; ++i) {
    const uint8_t* record = table->Record(i, error);
    if (record == nullptr) return false;
    if (record[0] == kDeletedFlag) continue;
    const char* text = reinterpret_cast<const char*>(record + field->offset);
    const void* nul = std::memchr(text, 0, field->width);
    const size_t length =
        nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : field->width;
    const std::string_view key = TrimView(std::string_view(text, length));
    if (have_last && keys->back() == key) continue;
    keys->emplace_back(key);
    have_last = true;
  }
  return table->Close(error);
}

bool HandheldTableFits(Platform* platform, const std::string& copy_path,
                       const std::string& table_path) {
  std::string reason;
  std::vector<std::string> copy_keys;
  if (!OpensAsTable(platform, copy_path, &reason) ||
      !ReadConsumerKeys(platform, copy_path, &copy_keys, &reason)) {
    Warn(platform, FormatText(kMsgHandheldTableDamagedFormat, reason.c_str()));
    return false;
  }
  if (!platform->FileExists(table_path)) return true;  // nothing to lose

  std::vector<std::string> host_keys;
  if (!ReadConsumerKeys(platform, table_path, &host_keys, &reason)) {
    Warn(platform, FormatText(kMsgDatabaseReadFailed, reason.c_str(), kDriverError));
    return false;
  }
  if (copy_keys == host_keys) return true;
  const std::unordered_set<std::string> host(host_keys.begin(), host_keys.end());
  for (const std::string& key : copy_keys) {
    if (host.count(key) != 0) {
      Warn(platform, kMsgTableChangedSinceDownload);
      return false;
    }
  }
  Warn(platform, kMsgHandheldTableForeign);
  return false;
}

}  // namespace ravelink
