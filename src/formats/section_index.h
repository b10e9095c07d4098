// The section index, index.dat: seven text cells per consumer stored column
// by column, and per section the list of its consumers' ordinals.
//
// File layout (n consumers, S sections; integers unsigned little-endian):
//   0                      header, 200 bytes
//   200                    column area, 155 x n (column i: n cells of its width)
//   200 + 155n             section table, S entries of 40 bytes
//   200 + 155n + 40S       consumer lists, 2 bytes per consumer
//   200 + 157n + 40S       trailer, 3000 zero bytes
// Header: 0 FORMAT_MARK 0x64, 1 COLUMN_COUNT 7, 3 CONSUMER_COUNT (u16),
//   6 SECTION_TABLE_OFFSET (u32), 10 seven ColumnDescriptors of 20 bytes,
//   150..199 zero. ColumnDescriptor: 0 COLUMN_TAG (10, NUL-padded ASCII),
//   10 COLUMN_WIDTH (u8), 11 COLUMN_OFFSET (u32), 15..19 zero.
// SectionEntry: 0 SECTION_NAME (31, cut to 30, NUL-padded), 31 SECTION_SIZE
//   (u32), 35 LIST_OFFSET (u32), 39 ENTRY_MARK 0xAA.
//
// The file is written in two stages: the header before the consumers are
// built (SECTION_TABLE_OFFSET still 0), the rest after. Building is pure
// (bytes in memory); the Write/Append/Complete helpers only move those
// bytes through a File and report failure as false, leaving messages to the
// caller.
#ifndef RAVELINK_FORMATS_SECTION_INDEX_H_
#define RAVELINK_FORMATS_SECTION_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ravelink {

class File;

namespace section_index {

// Header.
inline constexpr size_t kHeaderSize = 200;
inline constexpr size_t kFormatMarkOffset = 0;
inline constexpr uint8_t kFormatMark = 0x64;
inline constexpr size_t kColumnCountOffset = 1;
inline constexpr size_t kConsumerCountOffset = 3;
inline constexpr size_t kSectionTableOffsetOffset = 6;
inline constexpr size_t kDescriptorsOffset = 10;

// ColumnDescriptor.
inline constexpr size_t kDescriptorSize = 20;
inline constexpr size_t kColumnTagOffset = 0;
inline constexpr size_t kColumnTagLength = 10;
inline constexpr size_t kColumnWidthOffset = 10;
inline constexpr size_t kColumnOffsetOffset = 11;

// The seven columns, in descriptor and file order.
struct Column {
  const char* tag;
  uint8_t width;
  uint8_t start;  // sum of the widths before it: start in a cell row of 155
};
inline constexpr size_t kColumnCount = 7;
inline constexpr Column kColumns[kColumnCount] = {
    {"cbbz", 1, 0},   {"dbbh", 21, 1},  {"zcbh", 33, 22}, {"hhhh", 17, 55},
    {"yhmc", 31, 72}, {"cbb", 31, 103}, {"kfc", 21, 134},
};
enum ColumnIndex : size_t {
  kCbbz = 0,
  kDbbh,
  kZcbh,
  kHhhh,
  kYhmc,
  kCbb,
  kKfc,
};
// Bytes of all seven cells of one consumer.
inline constexpr size_t kCellsPerConsumer = 155;

static_assert(kDescriptorsOffset + kColumnCount * kDescriptorSize + 50 == kHeaderSize,
              "header is 200 bytes");
static_assert(kColumns[kColumnCount - 1].start + kColumns[kColumnCount - 1].width ==
                  kCellsPerConsumer,
              "column widths add up to 155");

// SectionEntry.
inline constexpr size_t kSectionEntrySize = 40;
inline constexpr size_t kSectionNameOffset = 0;
inline constexpr size_t kSectionNameLength = 31;
inline constexpr size_t kSectionSizeOffset = 31;
inline constexpr size_t kListOffsetOffset = 35;
inline constexpr size_t kEntryMarkOffset = 39;
inline constexpr uint8_t kEntryMark = 0xAA;

inline constexpr size_t kOrdinalSize = 2;
inline constexpr size_t kTrailerSize = 3000;

// Limits of one download.
inline constexpr uint32_t kMaxConsumers = 9999;
inline constexpr uint32_t kMaxSectionSize = 3000;

// The length of the list name ("kfc" value): 18 bytes and a space.
inline constexpr size_t kListNameLength = 19;
using ListName = std::array<char, kListNameLength>;

// File offset of column `column`'s first cell for n consumers.
inline uint32_t ColumnOffset(size_t column, uint32_t n) {
  return static_cast<uint32_t>(kHeaderSize + kColumns[column].start * n);
}
// Offset of the section table: 200 + 155 n.
inline uint32_t SectionTableOffset(uint32_t n) {
  return static_cast<uint32_t>(kHeaderSize + kCellsPerConsumer * n);
}
// The whole file's size: 3200 + 157 n + 40 S.
inline uint64_t FileSize(uint32_t n, size_t sections) {
  return kHeaderSize + (kCellsPerConsumer + kOrdinalSize) * uint64_t{n} +
         kSectionEntrySize * uint64_t{sections} + kTrailerSize;
}

// Stage 1: the header for n consumers (1 to kMaxConsumers) with
// SECTION_TABLE_OFFSET 0 and the final descriptors.
std::array<uint8_t, kHeaderSize> BuildHeader(uint32_t n);

// The list name from CONS_NAME as read (before trimming): its first 18
// bytes, space-padded to 18, then one space.
ListName MakeListName(std::string_view cons_name_as_read);

// The seven values of one consumer, from its first row, trimmed (except the
// list name, which MakeListName took before trimming).
struct ConsumerCells {
  std::string_view MADE_NO;  // as the first-row conversion left it
  std::string_view ASSET_NO;
  std::string_view CONS_NO;
  std::string_view CONS_NAME;
  std::string_view SECT_NO;
  ListName list_name;
};

// Fills consumer `ordinal`'s cells in a column area of n x 155 bytes (laid
// out as the file holds it from offset 200). Each text cell gets its value
// cut to width - 1 bytes and NUL-padded to the full width; "cbbz" gets 0.
// Needs ordinal < n.
void FillCells(uint8_t* column_area, uint32_t n, uint32_t ordinal, const ConsumerCells& cells);

// One section as the download built it: its key (the full trimmed SECT_NO;
// the entry stores its first 30 bytes) and its ordinals, ascending.
struct Section {
  std::string key;
  std::vector<uint16_t> ordinals;
};

// Stage 2: the bytes that follow the column area: one entry per section in
// the given order, the lists in the same order, then the trailer.
// `section_table_offset` is the file offset at which the first entry will
// stand (200 + 155 n).
std::vector<uint8_t> BuildSectionRegion(uint32_t section_table_offset,
                                        const std::vector<Section>& sections);

// Writing through a File (created by the caller). Each returns false on the
// first failed write, seek or length query and leaves the file as far as it
// got; the caller reports and cleans up.
//
// Writes the stage-1 header at offset 0.
bool WriteHeader(File* file, uint32_t n);
// Appends the column area (n x 155 bytes) at the end of the file.
bool AppendColumnArea(File* file, const uint8_t* column_area, uint32_t n);
// Stage 2: takes the file's length as SECTION_TABLE_OFFSET, writes it at
// offset 6, then appends the section entries, the lists and the trailer.
bool CompleteIndex(File* file, const std::vector<Section>& sections);

// ---- Reading a file back (the emulator and the inspect tool) ----

enum class IndexError {
  kNone,
  kTooShort,           // shorter than header + trailer
  kBadHeader,          // mark, column count or a gap byte is wrong
  kBadDescriptor,      // tag, width or offset does not match n
  kBadConsumerCount,   // CONSUMER_COUNT 0 or above the limit
  kBadSectionTable,    // SECTION_TABLE_OFFSET is not 200 + 155 n
  kBadSize,            // the size does not fit n and the section count
  kBadEntry,           // an entry's mark, size or list offset is wrong
  kOrdinalOutOfRange,  // a list holds an ordinal >= n
  kDuplicateOrdinal,   // an ordinal occurs twice in the lists
  kBadTrailer,         // the trailer is not all zero
  kUnorderedList,      // a list's ordinals are not ascending
};

// A short English description of an error (for the tools).
const char* IndexErrorText(IndexError error);

struct ParsedSection {
  std::string name;  // SECTION_NAME up to its NUL (at most 30 bytes)
  uint32_t size = 0;
  uint32_t list_offset = 0;
  std::vector<uint16_t> ordinals;
};

struct ParsedIndex {
  uint32_t consumer_count = 0;
  uint32_t section_table_offset = 0;
  std::vector<ParsedSection> sections;
};

// Parses and validates a whole index.dat. On failure returns the error and
// sets *error_offset (when not null) to the file offset where it was found;
// *out is then unspecified.
IndexError ParseIndex(const uint8_t* data, size_t size, ParsedIndex* out,
                      size_t* error_offset = nullptr);

// Parses only the header (for a file whose stage 2 never ran: its
// SECTION_TABLE_OFFSET is 0). Checks mark, count and descriptors.
IndexError ParseHeader(const uint8_t* data, size_t size, uint32_t* consumer_count,
                       uint32_t* section_table_offset, size_t* error_offset = nullptr);

// The text of consumer `ordinal`'s cell of column `column` (up to the
// cell's first NUL, never past the cell) in a file whose header gave n.
// Needs a file that ParseIndex or ParseHeader accepted and ordinal < n.
std::string_view CellText(const uint8_t* data, uint32_t n, size_t column, uint32_t ordinal);

}  // namespace section_index
}  // namespace ravelink

#endif  // RAVELINK_FORMATS_SECTION_INDEX_H_
