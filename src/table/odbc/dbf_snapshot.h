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
#ifndef RAVELINK_TABLE_ODBC_DBF_SNAPSHOT_H_
#define RAVELINK_TABLE_ODBC_DBF_SNAPSHOT_H_

#include <string>

#include "platform/platform.h"
#include "table/meter_reading_set.h"

namespace ravelink {

// Opens `set` (named, closed), walks it once (working out the fields'
// shapes, the rows kept in the file `path` + ".rows", removed again on every
// path) and closes it, then writes the table. On success `path` holds the
// table. On failure (a DatabaseError, a text over 254 bytes or a number that
// no field of at most 20 bytes holds exactly, an I/O error) stores the
// reason in *error, removes `path` and leaves the set closed; never throws
// DatabaseError.
bool WriteDbfSnapshot(Platform* platform, MeterReadingSet* set, const std::string& path,
                      std::string* error);

}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_DBF_SNAPSHOT_H_
