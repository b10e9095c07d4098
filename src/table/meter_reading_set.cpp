// MeterReadingSet: the recordset state machine (closed, positioned, at end,
// editing) over a TableCursor, the field exchange list and the edit copy.
#include "table/meter_reading_set.h"

#include <string_view>

#include "table/dbase/dbase_cursor.h"
#include "table/odbc/odbc_cursor.h"
#include "table/table_cursor.h"

namespace ravelink {
namespace {

// Collects the bindings that DoFieldExchange declares, without brackets.
class BindingCollector : public FieldExchange {
 public:
  explicit BindingCollector(std::vector<ColumnBinding>* out) : out_(out) {}
  void Text(const char* bracketed_name, std::string* member,
            size_t /*max_length*/) override {
    out_->push_back({Bare(bracketed_name), member, nullptr});
  }
  void Number(const char* bracketed_name, double* member) override {
    out_->push_back({Bare(bracketed_name), nullptr, member});
  }

 private:
  // The column name inside "[NAME]", found among the bound names by its
  // text (the names live in a table built once, so the binding can keep a
  // pointer). A name that is not a column's stays as it was given.
  static const char* Bare(const char* bracketed);
  std::vector<ColumnBinding>* out_;
};

const char* BindingCollector::Bare(const char* bracketed) {
  static const char* const kBare[] = {
#define RAVELINK_TEXT_COLUMN(name) #name,
#define RAVELINK_NUMBER_COLUMN(name) #name,
#include "table/columns.def"
#undef RAVELINK_TEXT_COLUMN
#undef RAVELINK_NUMBER_COLUMN
  };
  std::string_view name(bracketed);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  for (const char* bare : kBare)
    if (name == bare) return bare;
  return bracketed;
}

[[noreturn]] void Fail(const char* text) {
  throw DatabaseError(kDriverError, text);
}

}  // namespace

MeterReadingSet::MeterReadingSet(Platform* platform, TableAccess access)
    : platform_(platform), access_(access) {}

MeterReadingSet::~MeterReadingSet() {
  try {
    Close();
  } catch (...) {
    // The destructor cannot report; Close has released everything anyway.
  }
}

void MeterReadingSet::SetTableName(const std::string& table_name) {
  table_name_ = table_name;
}

void MeterReadingSet::SetCodePageTable(const std::string& table_path) {
  code_page_table_ = table_path;
}

void MeterReadingSet::SetDataSource(const std::string& data_source) {
  connect_ = "ODBC;DSN=" + data_source;
}

std::string MeterReadingSet::GetDefaultConnect() const { return connect_; }

std::string MeterReadingSet::GetDefaultSQL() const { return table_name_; }

void MeterReadingSet::DoFieldExchange(FieldExchange* fx) {
#define RAVELINK_TEXT_COLUMN(name) fx->Text("[" #name "]", &name, kMaxTextLength);
#define RAVELINK_NUMBER_COLUMN(name) fx->Number("[" #name "]", &name);
#include "table/columns.def"
#undef RAVELINK_TEXT_COLUMN
#undef RAVELINK_NUMBER_COLUMN
}

std::vector<ColumnBinding> MeterReadingSet::Bindings() {
  std::vector<ColumnBinding> bindings;
  BindingCollector collector(&bindings);
  DoFieldExchange(&collector);
  return bindings;
}

bool MeterReadingSet::Open() {
  if (cursor_) Fail("Recordset is already open.");
  if (table_name_.empty()) Fail("No table name was given.");
  bindings_ = Bindings();
  edit_texts_.clear();
  edit_numbers_.clear();
  for (const ColumnBinding& b : bindings_) {
    if (b.text) edit_texts_.emplace_back();
    if (b.number) edit_numbers_.push_back(0.0);
  }
  std::unique_ptr<TableCursor> cursor;
  if (access_ == TableAccess::kOdbc) {
    cursor = OpenOdbcCursor(connect_, table_name_, bindings_, odbc_options_, read_columns_);
    if (!cursor) return false;  // the connection prompt was cancelled
  } else {
    cursor = OpenDbaseCursor(platform_, table_name_, bindings_, code_page_table_);
  }
  cursor->SetReadColumns(read_columns_);
  if (!cursor->IsEmpty()) cursor->MoveFirst();  // a failed fetch closes it
  cursor_ = std::move(cursor);
  state_ = cursor_->IsEOF() ? State::kAtEnd : State::kPositioned;
  return true;
}

std::vector<ColumnShape> MeterReadingSet::DescribeColumns() const {
  RequireOpen();
  return cursor_->DescribeColumns();
}

bool MeterReadingSet::IsOpen() const { return cursor_ != nullptr; }

bool MeterReadingSet::IsEOF() const {
  return !cursor_ || cursor_->IsEOF();
}

void MeterReadingSet::RequireOpen() const {
  if (!cursor_) Fail("Recordset is not open.");
}

void MeterReadingSet::AfterMove() {
  state_ = cursor_->IsEOF() ? State::kAtEnd : State::kPositioned;
}

void MeterReadingSet::MoveFirst() {
  RequireOpen();
  if (cursor_->IsEmpty()) throw DatabaseError(kNoRows, "");
  state_ = State::kPositioned;  // a move drops the edit, even if it fails
  try {
    cursor_->MoveFirst();
  } catch (...) {
    AfterMove();
    throw;
  }
  AfterMove();
}

void MeterReadingSet::MoveNext() {
  RequireOpen();
  if (cursor_->IsEOF()) throw DatabaseError(kNoRows, "");
  state_ = State::kPositioned;
  try {
    cursor_->MoveNext();
  } catch (...) {
    AfterMove();
    throw;
  }
  AfterMove();
}

void MeterReadingSet::Edit() {
  RequireOpen();
  if (cursor_->IsEOF()) throw DatabaseError(kNoCurrentRow, "");
  if (!cursor_->CanUpdate()) throw DatabaseError(kNotUpdatable, "");
  // Only the members that moves store can differ from the table: the
  // others are not compared by Update, so they need no copy.
  size_t t = 0, n = 0;
  for (size_t i = 0; i < bindings_.size(); ++i) {
    const ColumnBinding& b = bindings_[i];
    const bool read = (read_columns_ >> i) & 1;
    if (b.text) {
      if (read) edit_texts_[t] = *b.text;
      ++t;
    } else {
      if (read) edit_numbers_[n] = *b.number;
      ++n;
    }
  }
  state_ = State::kEditing;
}

bool MeterReadingSet::Update() {
  RequireOpen();
  if (state_ != State::kEditing) throw DatabaseError(kNotInEditMode, "");
  ColumnMask changed = 0;
  size_t t = 0, n = 0;
  for (size_t i = 0; i < bindings_.size(); ++i) {
    const ColumnBinding& b = bindings_[i];
    const bool read = (read_columns_ >> i) & 1;
    bool differs = false;
    if (b.text) {
      differs = read && *b.text != edit_texts_[t];
      ++t;
    } else if (read) {
      double before = edit_numbers_[n++];
      double now = *b.number;
      differs = now != before && !(now != now && before != before);
    } else {
      ++n;
    }
    if (differs) changed |= ColumnMask{1} << i;
  }
  if (changed == 0) return false;
  cursor_->UpdateRow(changed);  // throws with the set still in edit mode
  state_ = State::kPositioned;
  return true;
}

ColumnMask MeterReadingSet::Columns(const std::vector<const std::string*>& texts,
                                    const std::vector<const double*>& numbers) {
  std::vector<ColumnBinding> bindings;
  BindingCollector collector(&bindings);
  DoFieldExchange(&collector);
  ColumnMask mask = 0;
  for (size_t i = 0; i < bindings.size(); ++i) {
    for (const std::string* member : texts)
      if (bindings[i].text == member) mask |= ColumnMask{1} << i;
    for (const double* member : numbers)
      if (bindings[i].number == member) mask |= ColumnMask{1} << i;
  }
  return mask;
}

void MeterReadingSet::SetReadColumns(
    const std::vector<const std::string*>& texts,
    const std::vector<const double*>& numbers) {
  SetReadColumns(Columns(texts, numbers));
}

void MeterReadingSet::SetReadColumns(ColumnMask columns) {
  read_columns_ = columns;
  if (cursor_) cursor_->SetReadColumns(read_columns_);
}

ColumnMask MeterReadingSet::LateColumns(ColumnMask columns) const {
  return cursor_ ? cursor_->LateColumns(columns) : 0;
}

void MeterReadingSet::FetchLate(ColumnMask columns) {
  RequireOpen();
  if (cursor_->IsEOF()) throw DatabaseError(kNoCurrentRow, "");
  cursor_->FetchLate(columns);
}

void MeterReadingSet::ReadAllColumns() {
  read_columns_ = ~ColumnMask{0};
  if (cursor_) cursor_->SetReadColumns(read_columns_);
}

void MeterReadingSet::SetUpdateTag(uint32_t tag) {
  RequireOpen();
  if (KeptUpdates* kept = cursor_->kept_updates()) kept->SetUpdateTag(tag);
}

bool MeterReadingSet::TakeUpdateFailure(bool write_all, UpdateFailure* failure) {
  KeptUpdates* kept = cursor_ ? cursor_->kept_updates() : nullptr;
  return kept && kept->TakeUpdateFailure(write_all, failure);
}

void MeterReadingSet::DropUpdates(bool all, uint32_t tag) {
  if (KeptUpdates* kept = cursor_ ? cursor_->kept_updates() : nullptr)
    kept->DropUpdates(all, tag);
}

void MeterReadingSet::Close() {
  if (!cursor_) return;
  std::unique_ptr<TableCursor> cursor = std::move(cursor_);
  state_ = State::kClosed;
  cursor->Close();
}

void CloseQuietly(MeterReadingSet* set) {
  try {
    if (set->IsOpen()) set->Close();
  } catch (const DatabaseError&) {
  }
}

}  // namespace ravelink
