// DbaseCursor: the TableCursor over a .dbf file, read and updated directly.
//
// Column kinds: a bound number column must be a numeric field (N or F, or
// FoxPro's binary I, B or Y); a bound text column may be a character field
// (C), a date (D), a logical (L) or a numeric field (N, F; read as its text
// without the padding blanks). Any other pairing is refused at Open.
// Values: trailing pad blanks of C, D and L fields are not part of the
// value; a blank, all-NUL or "*****" numeric is NULL (kNullNumber); GBK
// bytes pass through unchanged.
// Updates: texts are written left-aligned and padded with spaces (numeric
// fields right-aligned), numbers right-aligned with the field's decimals,
// kNullNumber as a blank field; the record goes out in one write and the
// header's last-update date is set. The row counts of an update are always
// one, so codes 1006, 1008 and 1024 do not arise here; I/O failures are
// code -1 with the reason as text.
#ifndef RAVELINK_TABLE_DBASE_DBASE_CURSOR_H_
#define RAVELINK_TABLE_DBASE_DBASE_CURSOR_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "table/table_cursor.h"

namespace ravelink {

// Opens the table file at `path` over `bindings` (members that must outlive
// the cursor), its texts in the code page of the table at `code_page_table`
// (its .cpg file, else the language driver of `path`'s header; empty: the
// table at `path` itself, a copy standing for a table names that table).
// Throws DatabaseError (code -1) when the file cannot be opened, is
// damaged, lacks a bound column or has it in a kind that cannot be read as
// the column's kind, or its code page cannot be told; no file stays open
// then. Does not fetch a row.
std::unique_ptr<TableCursor> OpenDbaseCursor(
    Platform* platform, const std::string& path,
    const std::vector<ColumnBinding>& bindings, const std::string& code_page_table = "");

}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DBASE_CURSOR_H_
