// The transfer of a finished download job to the handheld: the USB-only
// test, the firmware check, the two remaining work files, and the four
// verified downloads in their fixed order, the table file's copy last.
#ifndef RAVELINK_DOWNLOAD_DOWNLOAD_TRANSFER_H_
#define RAVELINK_DOWNLOAD_DOWNLOAD_TRANSFER_H_

#include <cstdint>
#include <string>

#include "download/download_job.h"
#include "handheld/handheld_files.h"
#include "platform/platform.h"
#include "table/meter_reading_set.h"

namespace ravelink {

// Runs the transfer of `work` (the job's hand-over; "c:\index.dat" complete
// on disk) and returns the export's result, 1 or 0. `mode` is the export's
// first argument (only its low 8 bits are looked at), `table_path` the table
// file to copy. Every failure is shown once, by this step or by the file
// services, and leaves the PC work files as follows: not USB or a failed
// version check: "c:\index.dat"; "c:\kdata.dat" or "c:\tqdat.dat" not
// written: "c:\index.dat" (a half-written file is removed); the table file
// cannot be read: kdata, index and tqdat; a failed download: none. On
// success no work file is left. The handheld's "DataBase.dbf" is copied
// from `table_path` itself; with `table_source` (the job's set, closed, on
// an ODBC data source) and no file at `table_path`, it is written from the
// set's rows (WriteDbfSnapshot) to "C:\DataBase.dbf" and sent from there;
// when it cannot be, the work files are left as for a table file that
// cannot be read, and the message names the cause: the database read
// message with the reason (a value no dBase field holds: its column, row,
// CONS_NO and value), or the write message with the file's path.
int32_t TransferToHandheld(Platform* platform, HandheldFiles* files, int32_t mode,
                           const std::string& table_path, const DownloadWork& work,
                           MeterReadingSet* table_source = nullptr);

}  // namespace ravelink

#endif  // RAVELINK_DOWNLOAD_DOWNLOAD_TRANSFER_H_
