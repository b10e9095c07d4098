// DbfWriter: see dbf_writer.h.
#include "support/dbf_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace ravelink {
namespace testing_support {

const std::vector<DbfColumn>& MeterColumns() {
  static const std::vector<DbfColumn> columns = {
      {"DATA_ID", 'N', 10, 0},  {"APP_NO", 'C', 16, 0},    {"SECT_NO", 'C', 40, 0},
      {"MR_SN", 'N', 6, 0},     {"AMT_YM", 'C', 6, 0},     {"CONS_NO", 'C', 24, 0},
      {"CONS_NAME", 'C', 64, 0}, {"ELEC_ADDR", 'C', 64, 0}, {"CONTACT", 'C', 16, 0},
      {"TEL", 'C', 16, 0},      {"MOBILE", 'C', 16, 0},    {"MADE_NO", 'C', 24, 0},
      {"MR_DIGIT", 'N', 4, 1},  {"READ_TYPE", 'C', 4, 0},  {"LAST_READ", 'N', 14, 2},
      {"THIS_READ", 'N', 14, 2}, {"T_FACTOR", 'N', 10, 0}, {"THIS_PQ", 'N', 12, 0},
      {"LAST_PQ", 'N', 12, 0},  {"MR_STATUS", 'C', 2, 0},  {"EXCP_TYPE", 'C', 2, 0},
      {"THIS_YMD", 'C', 19, 0}, {"AVG_PQ", 'N', 12, 0},    {"ALARM_FLU", 'N', 10, 2},
      {"CALC_FLAG", 'C', 1, 0}, {"REMAIN_PQ", 'N', 12, 0}, {"ADJ_PQ", 'N', 12, 0},
      {"SETTLE_PQ", 'N', 12, 0}, {"T_PRC", 'N', 10, 4},    {"THIS_AMT", 'N', 12, 2},
      {"T_OWE", 'N', 12, 2},    {"CARD_PQ", 'N', 12, 0},   {"AMR_FLAG", 'C', 2, 0},
      {"POWEROFF", 'C', 2, 0},  {"METER_DAT", 'C', 8, 0},  {"MEAS_BOX", 'C', 16, 0},
      {"ASSET_NO", 'C', 20, 0}, {"ELEC_TYPE", 'C', 3, 0},  {"PRC_CODE", 'C', 8, 0},
      {"INTERVAL", 'N', 5, 1},  {"READER_NO", 'C', 8, 0},  {"ACT_MODE", 'C', 8, 0},
      {"AUTO_READ", 'N', 10, 0}, {"NEW_NO", 'C', 16, 0},   {"LAST_STAT", 'C', 2, 0},
      {"COMM_PROT", 'C', 4, 0},
  };
  return columns;
}

std::string NumberText(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

DbfLayout LayoutOf(const std::vector<DbfColumn>& columns) {
  DbfLayout layout;
  layout.header_length = 32 + 32 * columns.size() + 1;
  size_t offset = 1;
  for (const DbfColumn& c : columns) {
    layout.fields[c.name] = {offset, static_cast<size_t>(c.width)};
    offset += c.width;
  }
  layout.record_length = offset;
  return layout;
}

namespace {

void Put16(std::string* s, size_t at, uint32_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string* s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "dbf_writer: %s\n", what.c_str());
  std::abort();
}

}  // namespace

void WriteDbf(const std::string& path, const std::vector<DbfColumn>& columns,
              const std::vector<DbfRow>& rows, const std::vector<size_t>& deleted) {
  const DbfLayout layout = LayoutOf(columns);
  std::string bytes(layout.header_length, '\0');
  bytes[0] = 0x03;
  bytes[1] = 126;  // 2026-01-01
  bytes[2] = 1;
  bytes[3] = 1;
  Put32(&bytes, 4, static_cast<uint32_t>(rows.size()));
  Put16(&bytes, 8, static_cast<uint32_t>(layout.header_length));
  Put16(&bytes, 10, static_cast<uint32_t>(layout.record_length));
  for (size_t i = 0; i < columns.size(); ++i) {
    const DbfColumn& c = columns[i];
    size_t d = 32 + 32 * i;
    std::memcpy(&bytes[d], c.name.data(), c.name.size() < 10 ? c.name.size() : 10);
    bytes[d + 11] = c.type;
    bytes[d + 16] = static_cast<char>(c.width);
    bytes[d + 17] = static_cast<char>(c.decimals);
  }
  bytes[layout.header_length - 1] = 0x0D;

  const std::set<size_t> gone(deleted.begin(), deleted.end());
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string record(layout.record_length, ' ');
    record[0] = gone.count(r) ? '*' : ' ';
    for (const auto& [name, value] : rows[r]) {
      auto f = layout.fields.find(name);
      if (f == layout.fields.end()) Broken("no column " + name);
      const auto [offset, width] = f->second;
      const DbfColumn* column = nullptr;
      for (const DbfColumn& c : columns)
        if (c.name == name) column = &c;
      std::string text = value;
      if (column->type == 'N' && !text.empty()) {
        // Normalise to the column's decimals.
        text = NumberText(std::strtod(value.c_str(), nullptr), column->decimals);
      }
      if (text.size() > width) Broken("value '" + value + "' does not fit " + name);
      if (column->type == 'N')
        record.replace(offset + width - text.size(), text.size(), text);
      else
        record.replace(offset, text.size(), text);
    }
    bytes += record;
  }
  bytes += '\x1A';
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Broken("cannot write " + path);
  std::fclose(f);
}

}  // namespace testing_support
}  // namespace ravelink
