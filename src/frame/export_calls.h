// The bodies of the two exports as callable functions: the exports bind them
// to the default platform, the settings and the serial-link library; the
// command-line tool and the tests call them with their own.
//
// Neither lets any error or exception escape; each returns 1 or 0.
#ifndef RAVELINK_FRAME_EXPORT_CALLS_H_
#define RAVELINK_FRAME_EXPORT_CALLS_H_

#include <cstdint>

#include "frame/settings.h"
#include "platform/platform.h"
#include "upload/serial_fetch.h"

namespace ravelink {

class MeterReadingSet;

// Names the set's table (`table_path`) and data source and hands it the ODBC
// settings, as both calls do before they open it.
void NameMeterReadingSet(MeterReadingSet* set, const Settings& settings, const char* table_path);

// What a call did, for the command-line tool's report; the exports pass none.
struct CallSummary {
  uint32_t consumers = 0;       // download: consumers sent to the handheld
  uint32_t sections = 0;        // download: sections among them
  uint32_t records_merged = 0;  // upload: records whose results reached the table
  uint32_t rows_written = 0;    // upload: table rows that received results
  // upload: the table had been changed since the download (the handheld's
  // copy of it differed), and the results went into it as it is now, so
  // those changes stayed.
  bool table_edits_kept = false;
};

// TxSendDataFromDbf(mode, -, table_path, -). `summary`, when given, is
// filled on success.
int32_t SendDataFromDbf(Platform* platform, const Settings& settings, int32_t mode,
                        const char* table_path, CallSummary* summary = nullptr) noexcept;

// TxGetDataToDbf(mode, -, table_path, -); `serial` is used when mode is not
// the USB link. `summary`, when given, counts what the merge wrote.
int32_t GetDataToDbf(Platform* platform, const Settings& settings, int32_t mode,
                     const char* table_path, const SerialReceive& serial,
                     CallSummary* summary = nullptr) noexcept;

}  // namespace ravelink

#endif  // RAVELINK_FRAME_EXPORT_CALLS_H_
