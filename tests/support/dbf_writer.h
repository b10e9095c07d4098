// DbfWriter: writes small dBase III tables for tests, byte for byte as the
// format lays them out, keeping every byte of a value (leading spaces
// included, which python3-dbf drops). Rows give each field's raw text; a
// missing field is blank (NULL for a number).
#ifndef RAVELINK_TESTS_SUPPORT_DBF_WRITER_H_
#define RAVELINK_TESTS_SUPPORT_DBF_WRITER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ravelink {
namespace testing_support {

struct DbfColumn {
  std::string name;
  char type;  // 'C' or 'N'
  int width;
  int decimals;
};

// The 46 meter-reading columns in binding order, with widths that hold
// every value the download and the merge write (THIS_YMD is C(19)).
const std::vector<DbfColumn>& MeterColumns();

// One row: column name -> raw value. Text (C) values are GBK bytes, written
// left-aligned and space-padded; number (N) values are decimal text such as
// "12.5", written right-aligned with the column's decimals. A value that
// does not fit aborts the test program (a broken fixture).
using DbfRow = std::map<std::string, std::string>;

// Writes the table; `deleted` marks rows by index as deleted.
void WriteDbf(const std::string& path, const std::vector<DbfColumn>& columns,
              const std::vector<DbfRow>& rows, const std::vector<size_t>& deleted = {});

// The decimal text of a number with `decimals` decimals (for DbfRow values).
std::string NumberText(double value, int decimals = 2);

// Offset of column `name` within a record (the deletion flag is byte 0),
// its width, the header length and the record length of a table written by
// WriteDbf with `columns`.
struct DbfLayout {
  size_t header_length = 0;
  size_t record_length = 0;
  std::map<std::string, std::pair<size_t, size_t>> fields;  // name -> (offset, width)
};
DbfLayout LayoutOf(const std::vector<DbfColumn>& columns);

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_SUPPORT_DBF_WRITER_H_
