// The section index: building its header, column area and section region,
// writing them through a File, and reading a file back with validation.
#include "formats/section_index.h"

#include <cstring>

#include "common/little_endian.h"
#include "formats/text_rules.h"
#include "platform/platform.h"

namespace ravelink {
namespace section_index {

namespace {

// Turns consumer cells and section lists into the bytes of index.dat, and checks such bytes on the
// way back. Writing has a fixed order: WriteHeader, AppendColumnArea, then CompleteIndex, which
// takes the file's current length as the start of the section table and so relies on the first two
// being complete. Reading starts in ParseHeader, whose consumer count fixes the other offsets;
// ParseIndex then works out the section count from the file size and walks entries and lists
// together. CellText does no checks and leans on that validation.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Lets a check record its position and return in one statement. It runs only on failure, so a
// successful parse leaves *error_offset as the caller set it.
IndexError Fail(IndexError error, size_t offset, size_t* error_offset) {
  if (error_offset) *error_offset = offset;
  return error;
}

// Asks for the length and seeks there first, so the append does not depend on where an earlier
// call left the file position. The && chain stops at the first failure, so nothing is written
// after a failed seek.
bool AppendAtEnd(File* file, const void* data, size_t size) {
  uint64_t length = 0;
  return file->Length(&length) && file->Seek(length) && file->Write(data, size);
}

}  // namespace

std::array<uint8_t, kHeaderSize> BuildHeader(uint32_t n) {
  std::array<uint8_t, kHeaderSize> header{};
  header[kFormatMarkOffset] = kFormatMark;
  header[kColumnCountOffset] = static_cast<uint8_t>(kColumnCount);
  PutU16(&header[kConsumerCountOffset], static_cast<uint16_t>(n));
  PutU32(&header[kSectionTableOffsetOffset], 0);
  // Descriptor offsets depend on n because each column holds n cells. With n = 2 the third column,
  // start 22, begins at 200 + 22 x 2 = 244.
  for (size_t i = 0; i < kColumnCount; ++i) {
    uint8_t* d = &header[kDescriptorsOffset + i * kDescriptorSize];
    WriteTextField(d + kColumnTagOffset, kColumnTagLength, kColumns[i].tag);
    d[kColumnWidthOffset] = kColumns[i].width;
    PutU32(d + kColumnOffsetOffset, ColumnOffset(i, n));
  }
  return header;
}

ListName MakeListName(std::string_view cons_name_as_read) {
  ListName name;
  name.fill(' ');
  // At most 18 bytes are copied, so the last byte always stays a space from the fill, even for a
  // longer name.
  size_t copied = cons_name_as_read.size() < kListNameLength - 1 ? cons_name_as_read.size()
                                                                 : kListNameLength - 1;
  std::memcpy(name.data(), cons_name_as_read.data(), copied);
  return name;
}

// Cells of one column lie together, so one consumer's cells are scattered over the area. For n =
// 10 and ordinal 3, the column with start 55 and width 17 has its cell at 55 x 10 + 3 x 17 = 601,
// which is file offset 801.
void FillCells(uint8_t* column_area, uint32_t n, uint32_t ordinal, const ConsumerCells& cells) {
  auto cell = [&](size_t column) {
    return column_area + size_t{kColumns[column].start} * n +
           size_t{ordinal} * kColumns[column].width;
  };
  auto put = [&](size_t column, std::string_view value) {
    uint8_t* p = cell(column);
    size_t width = kColumns[column].width;
    WriteTextField(p, width - 1, value);
    p[width - 1] = 0;
  };
  *cell(kCbbz) = 0;
  put(kDbbh, cells.MADE_NO);
  put(kZcbh, cells.ASSET_NO);
  put(kHhhh, cells.CONS_NO);
  put(kYhmc, cells.CONS_NAME);
  put(kCbb, cells.SECT_NO);
  put(kKfc, std::string_view(cells.list_name.data(), cells.list_name.size()));
}

std::vector<uint8_t> BuildSectionRegion(uint32_t section_table_offset,
                                        const std::vector<Section>& sections) {
  size_t ordinal_count = 0;
  for (const Section& s : sections) ordinal_count += s.ordinals.size();
  const size_t entries_size = sections.size() * kSectionEntrySize;
  // The vector starts out zeroed and the loops below stop before its last 3000 bytes, so the
  // trailer needs no write of its own.
  std::vector<uint8_t> region(entries_size + ordinal_count * kOrdinalSize + kTrailerSize);
  // List offsets stored in the entries are file offsets, not positions in the region. With a table
  // at 665 and two sections of 2 and 1 ordinals, the lists stand at 665 + 80 = 745 and 745 + 4 =
  // 749.
  uint32_t list_offset = section_table_offset + static_cast<uint32_t>(entries_size);
  uint8_t* entry = region.data();
  uint8_t* list = region.data() + entries_size;
  for (const Section& s : sections) {
    WriteTextField(entry + kSectionNameOffset, kSectionNameLength - 1, s.key);
    entry[kSectionNameOffset + kSectionNameLength - 1] = 0;
    PutU32(entry + kSectionSizeOffset, static_cast<uint32_t>(s.ordinals.size()));
    PutU32(entry + kListOffsetOffset, list_offset);
    entry[kEntryMarkOffset] = kEntryMark;
    for (uint16_t ordinal : s.ordinals) {
      PutU16(list, ordinal);
      list += kOrdinalSize;
    }
    list_offset += static_cast<uint32_t>(s.ordinals.size() * kOrdinalSize);
    entry += kSectionEntrySize;
  }
  return region;
}

bool WriteHeader(File* file, uint32_t n) {
  std::array<uint8_t, kHeaderSize> header = BuildHeader(n);
  return file->Seek(0) && file->Write(header.data(), header.size());
}

bool AppendColumnArea(File* file, const uint8_t* column_area, uint32_t n) {
  return AppendAtEnd(file, column_area, size_t{kCellsPerConsumer} * n);
}

bool CompleteIndex(File* file, const std::vector<Section>& sections) {
  uint64_t length = 0;
  // The header stores the offset in 32 bits, so a longer file is refused before anything is
  // changed.
  if (!file->Length(&length) || length > UINT32_MAX) return false;
  uint8_t offset_bytes[4];
  PutU32(offset_bytes, static_cast<uint32_t>(length));
  // These four bytes lie inside the header already written, so the file's length stays valid as
  // the place for the region. If the region write fails later, the header already holds the
  // nonzero offset.
  if (!file->Seek(kSectionTableOffsetOffset) || !file->Write(offset_bytes, sizeof(offset_bytes))) {
    return false;
  }
  std::vector<uint8_t> region = BuildSectionRegion(static_cast<uint32_t>(length), sections);
  return file->Seek(length) && file->Write(region.data(), region.size());
}

// Some texts spell out limits and layout numbers such as 9999, 200 and 155, so they must be kept
// in step with the header's constants.
const char* IndexErrorText(IndexError error) {
  switch (error) {
    case IndexError::kNone:
      return "no error";
    case IndexError::kTooShort:
      return "file shorter than header and trailer";
    case IndexError::kBadHeader:
      return "bad header mark, column count or padding";
    case IndexError::kBadDescriptor:
      return "column descriptor does not match the layout";
    case IndexError::kBadConsumerCount:
      return "consumer count is 0 or above 9999";
    case IndexError::kBadSectionTable:
      return "section table offset is not 200 + 155 x consumers";
    case IndexError::kBadSize:
      return "file size does not fit the consumer and section counts";
    case IndexError::kBadEntry:
      return "bad section entry (mark, size or list offset)";
    case IndexError::kOrdinalOutOfRange:
      return "consumer ordinal out of range";
    case IndexError::kDuplicateOrdinal:
      return "consumer ordinal listed twice";
    case IndexError::kUnorderedList:
      return "consumer list not in ascending order";
    case IndexError::kBadTrailer:
      return "trailer is not all zero";
  }
  return "unknown error";
}

IndexError ParseHeader(const uint8_t* data, size_t size, uint32_t* consumer_count,
                       uint32_t* section_table_offset, size_t* error_offset) {
  if (size < kHeaderSize) return Fail(IndexError::kTooShort, size, error_offset);
  if (data[kFormatMarkOffset] != kFormatMark) {
    return Fail(IndexError::kBadHeader, kFormatMarkOffset, error_offset);
  }
  if (data[kColumnCountOffset] != kColumnCount) {
    return Fail(IndexError::kBadHeader, kColumnCountOffset, error_offset);
  }
  // Bytes 2 and 5 are the gaps around the two-byte consumer count at 3 and 4, and must be zero.
  if (data[2] != 0) return Fail(IndexError::kBadHeader, 2, error_offset);
  if (data[5] != 0) return Fail(IndexError::kBadHeader, 5, error_offset);
  const size_t pad = kDescriptorsOffset + kColumnCount * kDescriptorSize;
  for (size_t i = pad; i < kHeaderSize; ++i) {
    if (data[i] != 0) return Fail(IndexError::kBadHeader, i, error_offset);
  }
  uint32_t n = GetU16(data + kConsumerCountOffset);
  // The count is settled before the descriptors are looked at, because their expected offsets are
  // computed from it.
  if (n == 0 || n > kMaxConsumers) {
    return Fail(IndexError::kBadConsumerCount, kConsumerCountOffset, error_offset);
  }
  for (size_t i = 0; i < kColumnCount; ++i) {
    const size_t base = kDescriptorsOffset + i * kDescriptorSize;
    const uint8_t* d = data + base;
    uint8_t tag[kColumnTagLength];
    // The expected tag is padded the same way BuildHeader pads it, so the comparison covers all 10
    // bytes and rejects stray bytes after a tag.
    WriteTextField(tag, kColumnTagLength, kColumns[i].tag);
    if (std::memcmp(d + kColumnTagOffset, tag, kColumnTagLength) != 0) {
      return Fail(IndexError::kBadDescriptor, base + kColumnTagOffset, error_offset);
    }
    if (d[kColumnWidthOffset] != kColumns[i].width) {
      return Fail(IndexError::kBadDescriptor, base + kColumnWidthOffset, error_offset);
    }
    if (GetU32(d + kColumnOffsetOffset) != ColumnOffset(i, n)) {
      return Fail(IndexError::kBadDescriptor, base + kColumnOffsetOffset, error_offset);
    }
    // Covers the five unused bytes at the descriptor's end. The reported offset is the first of
    // them, not necessarily the nonzero one.
    if (!AllZero(d + kColumnOffsetOffset + 4, kDescriptorSize - kColumnOffsetOffset - 4)) {
      return Fail(IndexError::kBadDescriptor, base + kColumnOffsetOffset + 4, error_offset);
    }
  }
  *consumer_count = n;
  *section_table_offset = GetU32(data + kSectionTableOffsetOffset);
  return IndexError::kNone;
}

IndexError ParseIndex(const uint8_t* data, size_t size, ParsedIndex* out, size_t* error_offset) {
  if (size < kHeaderSize + kTrailerSize) {
    return Fail(IndexError::kTooShort, size, error_offset);
  }
  uint32_t n = 0;
  uint32_t table = 0;
  IndexError error = ParseHeader(data, size, &n, &table, error_offset);
  if (error != IndexError::kNone) return error;
  // A header-only file with offset 0 passes ParseHeader but stops here.
  if (table != SectionTableOffset(n)) {
    return Fail(IndexError::kBadSectionTable, kSectionTableOffsetOffset, error_offset);
  }
  // What follows the section table: S entries, 2n list bytes, the trailer.
  const uint64_t fixed = uint64_t{table} + kOrdinalSize * uint64_t{n} + kTrailerSize;
  // The first test requires at least one section and also keeps the unsigned subtraction in the
  // second from wrapping. For n = 3, fixed is 665 + 6 + 3000 = 3671, so a size of 3751 leaves 80
  // bytes, two entries.
  if (size < fixed + kSectionEntrySize || (size - fixed) % kSectionEntrySize != 0) {
    return Fail(IndexError::kBadSize, size, error_offset);
  }
  const size_t section_count = (size - fixed) / kSectionEntrySize;
  const size_t lists_start = table + section_count * kSectionEntrySize;
  const size_t trailer_start = lists_start + kOrdinalSize * size_t{n};

  out->consumer_count = n;
  out->section_table_offset = table;
  out->sections.clear();
  out->sections.reserve(section_count);
  // Shared by all sections, so an ordinal repeated in another section's list is caught too.
  std::vector<bool> seen(n, false);
  size_t expected_list = lists_start;
  for (size_t k = 0; k < section_count; ++k) {
    const size_t base = table + k * kSectionEntrySize;
    const uint8_t* e = data + base;
    if (e[kEntryMarkOffset] != kEntryMark) {
      return Fail(IndexError::kBadEntry, base + kEntryMarkOffset, error_offset);
    }
    if (e[kSectionNameOffset + kSectionNameLength - 1] != 0) {
      return Fail(IndexError::kBadEntry, base + kSectionNameOffset + kSectionNameLength - 1,
                  error_offset);
    }
    ParsedSection section;
    section.name = std::string(BoundedText(e + kSectionNameOffset, kSectionNameLength - 1));
    section.size = GetU32(e + kSectionSizeOffset);
    section.list_offset = GetU32(e + kListOffsetOffset);
    // Dividing the list bytes still left by 2 bounds the size before anything is reserved or read.
    // It also keeps expected_list from passing trailer_start, so this subtraction cannot wrap on
    // the next entry.
    if (section.size == 0 || section.size > kMaxSectionSize ||
        section.size > (trailer_start - expected_list) / kOrdinalSize) {
      return Fail(IndexError::kBadEntry, base + kSectionSizeOffset, error_offset);
    }
    // Lists must follow one another without gaps or overlap, in entry order.
    if (section.list_offset != expected_list) {
      return Fail(IndexError::kBadEntry, base + kListOffsetOffset, error_offset);
    }
    section.ordinals.reserve(section.size);
    for (uint32_t j = 0; j < section.size; ++j) {
      const size_t at = expected_list + j * kOrdinalSize;
      uint16_t ordinal = GetU16(data + at);
      if (ordinal >= n) {
        return Fail(IndexError::kOrdinalOutOfRange, at, error_offset);
      }
      if (seen[ordinal]) {
        return Fail(IndexError::kDuplicateOrdinal, at, error_offset);
      }
      // Equal ordinals were already rejected as duplicates, so testing for less is enough to make
      // each list strictly ascending.
      if (!section.ordinals.empty() && ordinal < section.ordinals.back()) {
        return Fail(IndexError::kUnorderedList, at, error_offset);
      }
      seen[ordinal] = true;
      section.ordinals.push_back(ordinal);
    }
    expected_list += section.size * kOrdinalSize;
    out->sections.push_back(std::move(section));
  }
  // Together with the range and duplicate checks, reaching trailer_start exactly means each of the
  // n consumers is listed once. With n = 3 and two sections of size 1, the lists end at 749
  // instead of 751 and fail here.
  if (expected_list != trailer_start) {
    // The sizes add up to fewer than n consumers.
    return Fail(IndexError::kBadSize, expected_list, error_offset);
  }
  for (size_t i = trailer_start; i < size; ++i) {
    if (data[i] != 0) return Fail(IndexError::kBadTrailer, i, error_offset);
  }
  return IndexError::kNone;
}

// The limit is the full cell width, so a cell without a NUL still ends at its own boundary instead
// of running into the next consumer's.
std::string_view CellText(const uint8_t* data, uint32_t n, size_t column, uint32_t ordinal) {
  return BoundedText(data + ColumnOffset(column, n) + size_t{ordinal} * kColumns[column].width,
                     kColumns[column].width);
}

}  // namespace section_index
}  // namespace ravelink
