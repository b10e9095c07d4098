// The export bodies (placeholder until the download and upload land): the
// common opening, then open and walk the table.
#include "frame/export_calls.h"

#include "hhlink.h"
#include "table/meter_reading_set.h"

namespace ravelink {

int32_t SendDataFromDbf(Platform*, const Settings&, int32_t, const char*) noexcept { return 0; }

int32_t GetDataToDbf(Platform*, const Settings&, int32_t, const char*,
                     const SerialReceive&) noexcept {
  return 0;
}

SerialReceive ImportedSerialReceive() { return &TxGetData; }

}  // namespace ravelink
