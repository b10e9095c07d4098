// The check of the handheld's copy of the table: see table_check.h.
#include "upload/table_check.h"

#include <cstring>
#include <memory>
#include <string_view>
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
// read, the first row fetched, in the code page of `code_page_table`); the
// reason when it cannot.
bool OpensAsTable(Platform* platform, const std::string& path,
                  const std::string& code_page_table, std::string* reason) {
  MeterReadingSet set(platform, TableAccess::kDbase);
  set.SetTableName(path);
  set.SetCodePageTable(code_page_table);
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

// Walks the consumers of a table file: the trimmed CONS_NO of each run of
// rows, deleted records skipped, one at a time (ReadConsumerKeys' order).
class ConsumerWalk {
 public:
  // False, with the reason in *error, when the file cannot be opened as a
  // table with CONS_NO.
  bool Open(Platform* platform, const std::string& path, std::string* error) {
    table_ = dbf::DbfTable::Open(platform, path, error);
    if (!table_) return false;
    field_ = table_->header().Find("CONS_NO");
    if (field_ == nullptr) {
      *error = "no column CONS_NO";
      return false;
    }
    return true;
  }
  // The next consumer's key into *key (valid until the next call); false at
  // the end and on a read error (then failed() is true and error() says why).
  bool Next(std::string_view* key) {
    while (index_ < table_->header().record_count) {
      const uint8_t* record = table_->Record(index_++, &error_);
      if (record == nullptr) {
        failed_ = true;
        return false;
      }
      if (record[0] == kDeletedFlag) continue;
      const char* text = reinterpret_cast<const char*>(record + field_->offset);
      const void* nul = std::memchr(text, 0, field_->width);
      const size_t length =
          nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : field_->width;
      const std::string_view trimmed = TrimView(std::string_view(text, length));
      if (have_last_ && last_ == trimmed) continue;
      last_.assign(trimmed.data(), trimmed.size());
      have_last_ = true;
      *key = last_;
      return true;
    }
    return false;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // False, with the reason in *error, when closing reports an error.
  bool Close(std::string* error) { return table_->Close(error); }

 private:
  std::unique_ptr<dbf::DbfTable> table_;
  const dbf::DbfField* field_ = nullptr;
  uint32_t index_ = 0;
  std::string last_;
  bool have_last_ = false;
  bool failed_ = false;
  std::string error_;
};

// True when both tables read whole and have the same consumers in the same
// order: the usual case, found in one pass over both without keeping their
// keys. Anything else (a difference, a read error) is for the full check.
bool SameConsumers(Platform* platform, const std::string& a_path, const std::string& b_path) {
  ConsumerWalk a, b;
  std::string ignored;
  if (!a.Open(platform, a_path, &ignored) || !b.Open(platform, b_path, &ignored)) return false;
  for (;;) {
    std::string_view a_key, b_key;
    const bool a_more = a.Next(&a_key);
    const bool b_more = b.Next(&b_key);
    if (a.failed() || b.failed() || a_more != b_more) return false;
    if (!a_more) return a.Close(&ignored) && b.Close(&ignored);
    if (a_key != b_key) return false;
  }
}

// True when the files at `a` and `b` hold the same bytes; false when they
// differ or either cannot be read.
bool SameBytes(Platform* platform, const std::string& a, const std::string& b) {
  std::unique_ptr<File> fa = platform->OpenFile(a, OpenMode::kRead);
  std::unique_ptr<File> fb = platform->OpenFile(b, OpenMode::kRead);
  uint64_t la = 0, lb = 0;
  if (!fa || !fb || !fa->Length(&la) || !fb->Length(&lb) || la != lb) return false;
  constexpr size_t kChunk = 64 * 1024;
  std::vector<char> ba(kChunk), bb(kChunk);
  for (;;) {
    size_t ga = 0, gb = 0;
    if (!ReadUpTo(fa.get(), ba.data(), kChunk, &ga) || !ReadUpTo(fb.get(), bb.data(), kChunk, &gb))
      return false;
    if (ga != gb || std::memcmp(ba.data(), bb.data(), ga) != 0) return false;
    if (ga < kChunk) return true;
  }
}

}  // namespace

bool ReadConsumerKeys(Platform* platform, const std::string& path,
                      std::vector<std::string>* keys, std::string* error) {
  keys->clear();
  ConsumerWalk walk;
  if (!walk.Open(platform, path, error)) return false;
  std::string_view key;
  while (walk.Next(&key)) keys->emplace_back(key);
  if (walk.failed()) {
    *error = walk.error();
    return false;
  }
  return walk.Close(error);
}

HandheldTableFit CheckHandheldTable(Platform* platform, const std::string& copy_path,
                                    const std::string& table_path,
                                    const std::string& code_page_table) {
  std::string reason;
  if (!OpensAsTable(platform, copy_path, code_page_table, &reason)) {
    Warn(platform, FormatText(kMsgHandheldTableDamagedFormat, reason.c_str()));
    return HandheldTableFit::kRefused;
  }
  const bool host_exists = platform->FileExists(table_path);
  // The consumers line up: the table as downloaded, or edited since.
  const auto lined_up = [&] {
    return SameBytes(platform, copy_path, table_path) ? HandheldTableFit::kSameBytes
                                                      : HandheldTableFit::kTableEdited;
  };
  if (host_exists && SameConsumers(platform, copy_path, table_path)) return lined_up();

  std::vector<std::string> copy_keys;
  if (!ReadConsumerKeys(platform, copy_path, &copy_keys, &reason)) {
    Warn(platform, FormatText(kMsgHandheldTableDamagedFormat, reason.c_str()));
    return HandheldTableFit::kRefused;
  }
  if (!host_exists) return HandheldTableFit::kNoTable;  // nothing to lose
  std::vector<std::string> host_keys;
  if (!ReadConsumerKeys(platform, table_path, &host_keys, &reason)) {
    Warn(platform, FormatText(kMsgDatabaseReadFailed, reason.c_str(), kDriverError));
    return HandheldTableFit::kRefused;
  }
  if (copy_keys == host_keys) return lined_up();
  const std::unordered_set<std::string> host(host_keys.begin(), host_keys.end());
  for (const std::string& key : copy_keys) {
    if (host.count(key) != 0) {
      Warn(platform, kMsgTableChangedSinceDownload);
      return HandheldTableFit::kRefused;
    }
  }
  Warn(platform, kMsgHandheldTableForeign);
  return HandheldTableFit::kRefused;
}

bool HandheldTableFits(Platform* platform, const std::string& copy_path,
                       const std::string& table_path) {
  return CheckHandheldTable(platform, copy_path, table_path) != HandheldTableFit::kRefused;
}

}  // namespace ravelink
