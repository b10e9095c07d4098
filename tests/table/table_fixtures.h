// Helpers of the table tests: the tables written by python3-dbf (made once
// per test program by make_tables.py), private copies of them, byte
// patching, and reading a table back with python3-dbfread.
#ifndef RAVELINK_TESTS_TABLE_TABLE_FIXTURES_H_
#define RAVELINK_TESTS_TABLE_TABLE_FIXTURES_H_

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace ravelink {
class MeterReadingSet;
}

namespace ravelink {
namespace testing_support {

// The directory that holds the generated tables (made on first use).
const std::string& GeneratedTablesDir();
// Copies generated table `name` ("rows.dbf") into dir; returns its path.
std::string CopyTable(const TempDir& dir, const std::string& name);
// The 16-bit / 32-bit little-endian values at offset of bytes.
uint32_t GetLe(const std::string& bytes, size_t offset, size_t size);
void PutLe(std::string* bytes, size_t offset, size_t size, uint32_t value);
// Offset of field `name`'s descriptor and of the field within a record,
// and the field's width, found by walking the descriptors.
struct FieldPos {
  size_t descriptor = 0;
  size_t offset = 0;  // from the record start (flag byte is 0)
  size_t width = 0;
};
FieldPos FindField(const std::string& table_bytes, const std::string& name);
size_t HeaderLength(const std::string& table_bytes);
size_t RecordLength(const std::string& table_bytes);
// Overwrites field `name` of record `index` (0-based, counting deleted
// records) with `text`, which must be exactly the field's width.
void PatchField(std::string* table_bytes, uint32_t index,
                const std::string& name, const std::string& text);
// Runs /usr/bin/python3 with `script` (a program text) and the arguments;
// returns its standard output, or "<failed>" on a nonzero exit.
std::string RunPython(const std::string& script, const std::string& args);
// Every member of the set's current row as "NAME=value;" (numbers with 17
// digits), so two rows compare equal exactly when all their members do.
std::string MemberText(MeterReadingSet* set);

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_TABLE_TABLE_FIXTURES_H_
