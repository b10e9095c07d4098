// WriteDbfSnapshot: the rows of a MeterReadingSet written as a dBase III
// table file, for a table that lives only in an ODBC data source (the
// handheld takes a .dbf copy of the table with its work files).
//
// Layout: version byte 0x03, the 46 bound columns in binding order (text
// columns C, number columns N), GBK texts as read, language driver 0x7A
// (code page 936), one live record per row, 0x1A at the end. Field shapes:
// the driver's width and decimals where it gives real ones, widened where a
// value needs more; otherwise a text field is as wide as the longest value
// and a number field has as many decimals as the shortest text that reads
// back as each value needs. A NULL number is a blank field.
//
// Number fields stay within dBase III's N(19,15). Where no such field holds
// every value of a column exactly (1/3 and 0.1 + 0.2 need more than 15
// decimals; a column may need more places before and after the point
// together than 19 bytes hold), the field keeps every value's places before
// the point and as many decimals as still fit, and the values are rounded to
// them. A value that no field holds at all (not finite, or more places
// before the point than 19 bytes hold: 1e19, -1e18) fails the copy.
#ifndef RAVELINK_TABLE_DBASE_DBF_SNAPSHOT_H_
#define RAVELINK_TABLE_DBASE_DBF_SNAPSHOT_H_

#include <string>

#include "platform/platform.h"
#include "table/meter_reading_set.h"

namespace ravelink {

// Why WriteDbfSnapshot failed.
struct SnapshotError {
  enum class Kind {
    kNone,
    // The rows could not be read, or a value has no dBase field (text: which
    // column, row, consumer and value); code: the DatabaseError's return
    // code, kDriverError for a value, 0 for a cancelled connection.
    kTable,
    // path (the table copy, or the spool beside it) could not be made,
    // written or read back.
    kFile,
  };
  Kind kind = Kind::kNone;
  int code = 0;
  std::string text;  // the reason, as a sentence (every kind)
  std::string path;  // kFile only
};

// Opens `set` (named, closed), walks it once (working out the fields'
// shapes, the rows kept in the file `path` + ".rows", removed again on every
// path) and closes it, then writes the table. On success `path` holds the
// table. On failure stores the reason in *error, removes `path` and leaves
// the set closed; never throws DatabaseError.
bool WriteDbfSnapshot(Platform* platform, MeterReadingSet* set, const std::string& path,
                      SnapshotError* error);

}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DBF_SNAPSHOT_H_
