// RowUpdater: writes changed columns of single rows of an ODBC table with a
// searched UPDATE that names the row by the dialect's identity (SQLite's row
// id, PostgreSQL's ctid or tableoid and ctid, a key's values, or all its
// previous values), prepared once per set of changed columns, and makes
// sure that it changes exactly one row (none: 1008, more: 1006). A write by
// key or by values, which could name more rows, runs under a savepoint that
// is rolled back when it changed more than one; without savepoints, or
// where the driver counts changed rather than matched rows, the rows it
// names are counted first and a write that names other than one row is not
// sent.
//
// Deferred writing (PostgreSQL, after Defer): changes are kept and written
// in batches of up to kBatchRows, one UPDATE ... FROM unnest(arrays) per set
// of changed columns, under a savepoint. A batch that fails, or changes
// fewer rows than it holds (a stale ctid), is rolled back and split in
// halves down to single rows, each written by its own UPDATE as above. So a
// failing change gets exactly the error its own UPDATE gives; the changes
// before it stay written, and the ones after it wait, unwritten, until the
// caller has taken the failure (TakeFailure) and said which of them to drop
// (Drop). A change of a row is never in one batch with an earlier change of
// the same row, and a change of a column that batches cannot write exactly
// (UpdateColumn::in_batches) is written by its own UPDATE, in its turn.
#ifndef RAVELINK_TABLE_ODBC_ROW_UPDATER_H_
#define RAVELINK_TABLE_ODBC_ROW_UPDATER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "table/odbc/odbc_api.h"
#include "table/odbc/odbc_dialect.h"
#include "table/table_cursor.h"

namespace ravelink {
namespace odbc {

// A value to write or to match, converted for binding: wide text, a number
// (SQLite's previous numbers: their fetched text in `chars`), or NULL
// (length SQL_NULL_DATA).
struct BoundValue {
  std::u16string wide;
  std::string chars;
  double number = 0;
  SQLLEN length = 0;
};

// One row's change.
struct RowChange {
  ColumnMask columns = 0;
  std::vector<BoundValue> values;  // one per column in `columns`, in order
  // The row's identity, as fetched: one of rowid, ctid (text, also
  // "oid:ctid"), or the values of the key's columns or of every column (the
  // non-NULL ones, in column order; null_values says which were NULL).
  SQLBIGINT rowid = 0;
  std::string ctid;
  ColumnMask null_values = 0;
  std::vector<BoundValue> previous;
};

// A column as the UPDATE names it.
struct UpdateColumn {
  std::u16string quoted;
  bool text = false;
  bool number_as_text = false;  // SQLite: a previous number matched as text
  // Whether a batch may write it (see kept changes below): a text column
  // of a character type, a number column of a decimal or floating type,
  // which take an array's element as they take the single UPDATE's value.
  bool in_batches = false;
};

class RowUpdater {
 public:
  // Rows per batch statement at most.
  static constexpr size_t kBatchRows = 4096;

  // `batch_rows`: rows per batch (0: kBatchRows).
  RowUpdater(SQLHANDLE dbc, const OdbcDialect& dialect, std::u16string table,
             std::vector<UpdateColumn> columns, size_t batch_rows = 0);
  ~RowUpdater();
  RowUpdater(const RowUpdater&) = delete;
  RowUpdater& operator=(const RowUpdater&) = delete;

  // From now on (a dialect with batches only) changes are kept and written in
  // batches; `tag` labels the changes made until the next call.
  void Defer(uint32_t tag);
  bool deferring() const { return deferring_; }

  // Writes `change` now, throwing its DatabaseError, or keeps it (and
  // writes a batch when one is full and no failure waits to be taken).
  void Update(RowChange change);

  // `write_all`: first writes every kept change (unless a failure waits).
  // Returns the failure that waits, if any, with its tag, and forgets it.
  bool TakeFailure(bool write_all, uint32_t* tag, DatabaseError* error);
  // Forgets the kept changes of `tag` (or all of them, when `all`).
  void Drop(bool all, uint32_t tag);

  // Writes every kept change. A failure (one found now, or one not taken)
  // drops every change kept after it and is thrown; the changes written
  // before it stay written.
  void WriteAll();

 private:
  // A kept change: its texts in texts_ (spans of text_arena_), its numbers
  // in numbers_ (kNullNumber for NULL), in column order.
  struct Kept {
    ColumnMask columns;
    uint32_t tag;
    uint32_t first_text;
    uint32_t first_number;
    char ctid[32];
  };
  // Whether every column of `columns` may be written in batches.
  bool InBatches(ColumnMask columns) const;
  struct Failure {
    uint32_t tag;
    DatabaseError error;
  };

  // The single-row UPDATE: throws the change's error.
  void WriteOne(RowChange& change);
  // The prepared single-row UPDATE of the change's columns (and NULL
  // identity values), prepared on first use.
  const Handle& SingleUpdate(const RowChange& change);
  // Throws the update's error unless the change's identity names exactly
  // one row.
  void RequireOneNamed(RowChange& change);
  // Binds the change to `stmt` and runs it: the rows changed (-1 when the
  // driver did not tell), or the driver's message in *error.
  SQLLEN ExecuteSingle(const Handle& stmt, RowChange& change, std::string* error);
  // The condition naming the change's row; binds its identity's values from
  // parameter *n on.
  std::u16string IdentityCondition(ColumnMask null_values) const;
  void BindIdentity(const Handle& stmt, RowChange& change, SQLUSMALLINT* n,
                    SQLLEN* identity_length);
  void BindValue(const Handle& stmt, SQLUSMALLINT n, bool text, bool number_as_text,
                 BoundValue& p);
  // The rows the change's identity names (locked for update where the
  // dialect can).
  SQLLEN CountNamed(RowChange& change);
  // Sets the write's savepoint; false when the driver has none.
  bool SetSavepoint();
  // Writes the kept changes in batches; false when one failed (failure_
  // set), the changes after it still kept.
  bool WriteKept();
  bool WriteRange(size_t begin, size_t end);
  bool RunBatch(size_t begin, size_t end);
  // The batch UPDATE for the changes of columns `mask`: unnest's arrays,
  // the identities then one per column, joined to the rows by identity;
  // `ranged` adds the bounds of the identities as two more parameters.
  std::u16string BatchSql(ColumnMask mask, bool ranged) const;
  // The arrays of the batch for kept_[rows], each opened with '{' and its
  // elements written, not yet closed.
  std::vector<std::u16string> BatchArrays(ColumnMask mask, const std::vector<size_t>& rows) const;
  // Closes and binds the arrays (and the range low..high when low is not
  // empty), runs *sql on batch_ and returns the rows it changed, -1 when it
  // failed or the driver did not tell.
  SQLLEN ExecuteBatch(std::u16string* sql, std::vector<std::u16string>* arrays, std::string* low,
                      std::string* high);
  // The lowest and highest identity among kept_[rows] (empty when one is
  // not a ctid's text).
  void TidRange(const std::vector<size_t>& rows, std::string* low, std::string* high) const;
  void Exec(const char16_t* sql, const char* what);
  RowChange Unpack(const Kept& kept) const;
  void Forget(size_t begin, size_t end);

  SQLHANDLE dbc_;
  OdbcDialect dialect_;
  std::u16string table_;
  std::vector<UpdateColumn> columns_;
  // Prepared single-row UPDATEs by their changed columns (and, for
  // kValues, by which previous values are NULL).
  std::map<std::pair<ColumnMask, ColumnMask>, Handle> singles_;
  std::map<ColumnMask, Handle> counts_;  // the counts, by NULL identity values
  Handle batch_;  // the batch statements (executed directly)

  bool deferring_ = false;
  uint32_t tag_ = 0;
  // Kept changes, in the order they were made.
  std::vector<Kept> kept_;
  std::vector<std::pair<uint32_t, uint32_t>> texts_;  // offset, units
  std::u16string text_arena_;
  std::vector<double> numbers_;
  std::unique_ptr<Failure> failure_;
  size_t batch_rows_;   // rows per batch
  size_t batch_limit_;  // rows per batch now: fewer after a failure
};

}  // namespace odbc
}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_ROW_UPDATER_H_
