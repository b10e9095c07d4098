// Fuzz target: the readers of the handheld's work files (index.dat,
// tqdat.dat, the result fields of kdata.dat records) on arbitrary bytes.
// None may read out of bounds or crash, whatever the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "formats/consumer_record.h"
#include "formats/section_index.h"
#include "formats/section_names.h"
#include "formats/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelink;
  section_index::ParsedIndex index;
  if (section_index::ParseIndex(data, size, &index) == section_index::IndexError::kNone) {
    for (uint32_t c = 0; c < index.consumer_count; ++c)
      for (size_t col = 0; col < section_index::kColumnCount; ++col)
        (void)section_index::CellText(data, index.consumer_count, col, c);
  }
  uint32_t n = 0, offset = 0;
  (void)section_index::ParseHeader(data, size, &n, &offset);

  std::vector<std::string> names;
  if (section_names::ParseSlots(data, size, &names) && names.size() > 1)
    (void)CompareGbk(names[0], names[1]);

  // Each whole 619-byte record, read back as the upload reads it, and the
  // text rules on the raw bytes.
  for (size_t at = 0; at + consumer_record::kRecordSize <= size; at += consumer_record::kRecordSize)
    (void)consumer_record::ReadResults(data + at);
  (void)LeadingDecimal(data, size);
  (void)LeadingInteger(data, size);
  return 0;
}
