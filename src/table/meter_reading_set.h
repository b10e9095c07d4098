// MeterReadingSet: the recordset over the 46-column meter-reading table
// through which both exports read and update it.
//
// Contract (what the exports rely on):
//  - construct: closed, every text member empty, every number member 0.0.
//  - Open: connects (the set owns its connection), runs the query over the
//    46 columns and fetches the first row; afterwards IsEOF is true exactly
//    when the table has no rows. The set of rows is fixed at Open (snapshot).
//    Returns false only when the user cancels a request for connection
//    information; every other failure raises DatabaseError.
//  - MoveFirst / MoveNext: make the first / next row current and fetch it
//    into the bound members. MoveFirst on an empty set and MoveNext at end
//    raise code 1016. NULL reads as "" (text) or kNullNumber (number). A
//    text of 256 bytes or more raises 1021 (the member keeps its first 255
//    bytes). A fetch that fails on the row's contents (1021, a numeric field
//    holding junk) leaves that row current with the other members read, so a
//    walk can go on with MoveNext. A read error of the file leaves the set on
//    the row it stood on, with that row's values, and the next MoveNext
//    tries the same read again. When the first row fails, Open fails and the
//    set stays closed.
//  - Edit: takes a copy of all bound members (1007 at end).
//    Update: writes each member that differs from that copy, in one write of
//    the row, and leaves edit mode; nothing differs: writes nothing, returns
//    false, stays in edit mode. Without Edit: 1005. A value that does not fit
//    its field raises DatabaseError, writes nothing of the row and leaves
//    the set in edit mode.
//  - Close: releases the cursor and the connection and makes the writes
//    durable; a failed sync or close raises DatabaseError. The destructor
//    closes an open set and never throws.
//
// With TableAccess::kDbase the table name is the path of the .dbf file; it
// is opened read-write when possible, else read-only (Edit then raises
// 1009). Column kinds and value rules are in table/dbase/dbase_cursor.h.
// With TableAccess::kOdbc the table is reached through the data source of
// the connect string (see table/odbc/odbc_cursor.h for the table-name rule,
// the row order and how rows are updated); Close commits the set's updates.
// Operations on a closed set raise code -1.
#ifndef RAVELINK_TABLE_METER_READING_SET_H_
#define RAVELINK_TABLE_METER_READING_SET_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "table/database_error.h"
#include "table/odbc_options.h"
#include "table/table_cursor.h"

namespace ravelink {

// How the recordset reaches the table.
enum class TableAccess {
  kDbase,  // read and update the .dbf file named by the table name directly
  kOdbc,   // through the ODBC data source of the connect string
};

// The binding context of DoFieldExchange: one call per column, in binding
// order, with its bracketed name ("[CONS_NO]").
class FieldExchange {
 public:
  virtual ~FieldExchange() = default;
  virtual void Text(const char* bracketed_name, std::string* member,
                    size_t max_length) = 0;
  virtual void Number(const char* bracketed_name, double* member) = 0;
};

class MeterReadingSet {
 public:
  // The set uses `platform` for its files; it must outlive the set.
  explicit MeterReadingSet(Platform* platform,
                           TableAccess access = TableAccess::kDbase);
  MeterReadingSet(const MeterReadingSet&) = delete;
  MeterReadingSet& operator=(const MeterReadingSet&) = delete;
  ~MeterReadingSet();

  void SetTableName(const std::string& table_name);
  const std::string& table_name() const { return table_name_; }
  // With dBase access, for a table file that is a copy standing for the
  // table at `table_path` under another name (the merge's copy made ready
  // beside it): its texts are read and written in that table's code page
  // (its .cpg file). Empty (the default): the table file's own.
  void SetCodePageTable(const std::string& table_path);
  // Stores the connect string "ODBC;DSN=<name>".
  void SetDataSource(const std::string& data_source);
  std::string GetDefaultConnect() const;
  std::string GetDefaultSQL() const;
  // How the ODBC backend orders rows and connects (unused by dBase access).
  void SetOdbcOptions(const OdbcOptions& options) { odbc_options_ = options; }
  TableAccess access() const { return access_; }
  // What the backend knows of each bound column's field, in binding order
  // (see TableCursor::DescribeColumns). Need: open.
  std::vector<ColumnShape> DescribeColumns() const;
  // Declares the 46 columns in binding order.
  void DoFieldExchange(FieldExchange* fx);

  bool Open();
  bool IsOpen() const;
  bool IsEOF() const;
  void MoveFirst();
  void MoveNext();
  void Edit();
  bool Update();
  void Close();

  // For a walk that uses only some columns: from now on, moves store only
  // the listed members (the others keep what they held, stale); every field
  // is still checked, so a move raises exactly the errors it would raise
  // reading every column. Edit copies and Update compares only the listed
  // members, so a member left out is never written. ReadAllColumns restores
  // reading every column (the default). Both hold across Open and Close.
  void SetReadColumns(const std::vector<const std::string*>& texts,
                      const std::vector<const double*>& numbers);
  void SetReadColumns(ColumnMask columns);
  void ReadAllColumns();
  // The bindings DoFieldExchange declares, in its order, with bare names
  // ("CONS_NO").
  std::vector<ColumnBinding> Bindings();
  // The columns of the listed members (bit i: binding i).
  ColumnMask Columns(const std::vector<const std::string*>& texts,
                     const std::vector<const double*>& numbers);
  // For a walk that needs some columns only on some rows. Of `columns`,
  // those that moves may leave out (SetReadColumns) and FetchLate store
  // when a row needs them, with exactly the values and errors of moves that
  // read them; none while the set is closed. FetchLate stores the current
  // row's values of such columns in their members.
  ColumnMask LateColumns(ColumnMask columns) const;
  void FetchLate(ColumnMask columns);

  // For a walk that answers errors per unit of work (the merge's record):
  // the updates made after SetUpdateTag(tag) are labelled `tag`, and the
  // backend may keep them and write them later in batches (ODBC on
  // PostgreSQL), so Update can return true before its row is written. What
  // a kept update's write finds comes back through TakeUpdateFailure, in
  // the order of the updates, with the error its Update would have thrown;
  // the updates after it wait until DropUpdates says which of them to drop
  // (see TableCursor). Close writes what is still kept. Need: open (a
  // closed set has nothing kept).
  void SetUpdateTag(uint32_t tag);
  bool TakeUpdateFailure(bool write_all, UpdateFailure* failure);
  void DropUpdates(bool all, uint32_t tag);

  // The bound members, one per column, named after the columns.
#define RAVELINK_TEXT_COLUMN(name) std::string name;
#define RAVELINK_NUMBER_COLUMN(name) double name = 0.0;
#include "table/columns.def"
#undef RAVELINK_TEXT_COLUMN
#undef RAVELINK_NUMBER_COLUMN

 private:
  enum class State { kClosed, kPositioned, kAtEnd, kEditing };

  void RequireOpen() const;
  // Leaves edit mode and records where a move left the cursor.
  void AfterMove();

  Platform* platform_;
  TableAccess access_;
  std::string table_name_;
  std::string code_page_table_;  // see SetCodePageTable
  std::string connect_;
  OdbcOptions odbc_options_;
  std::unique_ptr<TableCursor> cursor_;
  State state_ = State::kClosed;
  // The bound members (filled at Open) and their values taken at Edit.
  std::vector<ColumnBinding> bindings_;
  std::vector<std::string> edit_texts_;
  std::vector<double> edit_numbers_;
  ColumnMask read_columns_ = ~ColumnMask{0};  // see SetReadColumns
};

// Closes `set` if it is open, on a failure path: a DatabaseError from the
// close is dropped (the failure already being reported changes nothing).
void CloseQuietly(MeterReadingSet* set);

}  // namespace ravelink

#endif  // RAVELINK_TABLE_METER_READING_SET_H_
