// MeterReadingSet (placeholder until the dBase backend lands).
#include "table/meter_reading_set.h"

#include "table/table_cursor.h"

namespace ravelink {

MeterReadingSet::MeterReadingSet(Platform* platform, TableAccess access)
    : platform_(platform), access_(access) {}
MeterReadingSet::~MeterReadingSet() = default;

}  // namespace ravelink
