// The check made before the handheld's copy of the table (DataBase.dbf) is
// used by a USB upload: the copy must be a sound table that the recordset
// opens, and it must be this table's copy, with the same consumers (runs of
// rows with one trimmed CONS_NO) in the same order as the host's table has
// now. It also tells whether the host's table is still the copy byte for
// byte, or was changed since the download.
#ifndef RAVELINK_UPLOAD_TABLE_CHECK_H_
#define RAVELINK_UPLOAD_TABLE_CHECK_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace ravelink {

// The consumers of the table file at `path`, in table order: one trimmed
// CONS_NO per run of rows (deleted records skipped). False, with the
// reader's message in *error, when the file cannot be read as a table.
bool ReadConsumerKeys(Platform* platform, const std::string& path,
                      std::vector<std::string>* keys, std::string* error);

// What the check of the handheld's copy found.
enum class HandheldTableFit {
  kRefused,      // the copy may not be used (its message was shown)
  kNoTable,      // no table is at the table path: the sound copy may go there
  kSameBytes,    // the host's table is the copy byte for byte (as downloaded)
  kTableEdited,  // the host's table has the copy's consumers in the copy's
                 // order, but other bytes changed since the download (edits
                 // on the host, or an earlier upload's results)
};

// Checks the handheld's copy at `copy_path` against the table at
// `table_path`, reading the copy's texts in the code page of the table at
// `code_page_table` (empty: the copy's own). Refused, each with its own
// message: a copy that the recordset does not open (the same checks as an
// upload's merge makes), a host table that cannot be read, a copy with none
// of the host table's consumers (another route's handheld), and a copy
// whose consumers differ from the host table's otherwise (consumers added,
// removed or moved since the download, which the copy would silently
// undo). Changes nothing.
HandheldTableFit CheckHandheldTable(Platform* platform, const std::string& copy_path,
                                    const std::string& table_path,
                                    const std::string& code_page_table = "");

// Whether the handheld's copy at `copy_path` may replace the table at
// `table_path`: CheckHandheldTable gives anything but kRefused.
bool HandheldTableFits(Platform* platform, const std::string& copy_path,
                       const std::string& table_path);

}  // namespace ravelink

#endif  // RAVELINK_UPLOAD_TABLE_CHECK_H_
