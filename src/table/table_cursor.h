// TableCursor: what MeterReadingSet needs of a table backend (the dBase
// reader and updater, and the ODBC cursor). Opened by the set over the set's bound
// members, owned by it. Every operation that fails throws DatabaseError.
#ifndef RAVELINK_TABLE_TABLE_CURSOR_H_
#define RAVELINK_TABLE_TABLE_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table/database_error.h"
#include "table/kept_updates.h"

namespace ravelink {

// The value a NULL number column reads as.
inline constexpr double kNullNumber = -9.123e19;

// The most bytes a bound text value may hold.
inline constexpr size_t kMaxTextLength = 255;

// One bound column: its bare name ("CONS_NO") and the member that receives
// its value: exactly one of text and number is set.
struct ColumnBinding {
  const char* name;
  std::string* text;
  double* number;
};

// What a backend knows of a bound column's field: a dBase width and
// decimals, when its driver gives real ones (known false otherwise).
struct ColumnShape {
  bool known = false;
  int width = 0;
  int decimals = 0;
};

// Which bound columns an update writes: bit i is binding i (46 < 64).
using ColumnMask = uint64_t;

class TableCursor {
 public:
  virtual ~TableCursor() = default;

  // True when the table has no rows (fixed when the cursor was opened).
  virtual bool IsEmpty() const = 0;
  // True when the cursor stands past the last row.
  virtual bool IsEOF() const = 0;
  // Whether UpdateRow can write at all.
  virtual bool CanUpdate() const = 0;
  // Moves to the first / next row and fetches it into the bound members.
  // Need: not empty / not at end. A fetch that fails leaves the cursor on
  // the row it failed on (members hold what could be read) and throws.
  virtual void MoveFirst() = 0;
  virtual void MoveNext() = 0;
  // Writes the columns in `columns`, taken from the bound members, to the
  // current row in one write. A value that does not fit throws and writes
  // nothing. Need: a current row.
  virtual void UpdateRow(ColumnMask columns) = 0;
  // The backend's kept updates, when it keeps them (see kept_updates.h);
  // null for a backend that writes at once.
  virtual KeptUpdates* kept_updates() { return nullptr; }
  // Which bound columns later fetches must store in their members (bit i:
  // binding i); the others may keep what they held. A backend may store
  // more than asked. Every field is still checked, so a fetch raises the
  // same errors whatever the mask. The default stores every column.
  virtual void SetReadColumns(ColumnMask columns) { (void)columns; }
  // Of `columns`, those that a fetch may leave out and FetchLate store
  // afterwards with no other outcome: FetchLate stores the values the fetch
  // would have stored, and leaving them out changes no error of any fetch.
  // The default: none.
  virtual ColumnMask LateColumns(ColumnMask columns) const {
    (void)columns;
    return 0;
  }
  // Stores the current row's values of `columns` (late columns only) in
  // their members. Need: a current row.
  virtual void FetchLate(ColumnMask columns) { (void)columns; }
  // One shape per binding; empty when the backend knows none.
  virtual std::vector<ColumnShape> DescribeColumns() const { return {}; }
  // Releases the table, making writes durable; throws when that fails.
  // Further calls do nothing.
  virtual void Close() = 0;
};

}  // namespace ravelink

#endif  // RAVELINK_TABLE_TABLE_CURSOR_H_
