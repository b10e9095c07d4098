// Tests of the section index: header, cells, section region, the two-stage
// writing through a File, and parsing files back (damaged ones included).
#include "common/trim.h"
#include "formats/section_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "formats/text_rules.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace section_index {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::FakePlatform;
using testing_support::Op;

// Checks the index.dat layout from both ends. Consumers become a column area, WriteIndex sends
// header, area and sections through a File, and the bytes are compared with fixtures or with
// offsets worked out by hand. ParseIndex is then run on good, damaged and hand-assembled files,
// and both the error kind and the reported offset are checked. For n consumers and s sections the
// sizes are 200 bytes of header, 155n of cells, 40s of entries, 2n of ordinals and 3000 of
// trailer. The section table offset in the header stays zero until the second stage, so an
// interrupted write can be recognised.
Bytes ReadFixture(const std::string& name) {
  std::ifstream in(std::string(RAVELINK_FIXTURES_DIR "/formats/") + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The length is explicit, so NUL padding stays in the result and comparisons cover the whole cell.
std::string Text(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// One consumer's values: cells as the download gives them, the name as read.
struct Consumer {
  std::string made_no, asset_no, cons_no, cons_name_as_read, sect_no;
};

// The area is column-major: the n cells of one column lie together, then those of the next. With n
// = 3, the cell of consumer 1 in the 21-byte column that starts at 1 is at 1 * 3 + 21 = 24.
std::vector<uint8_t> BuildColumnArea(const std::vector<Consumer>& consumers) {
  const uint32_t n = static_cast<uint32_t>(consumers.size());
  std::vector<uint8_t> area(size_t{kCellsPerConsumer} * n, 0);
  for (uint32_t c = 0; c < n; ++c) {
    // ConsumerCells holds string views, so the trimmed name needs a named string that lives until
    // FillCells has run. The list name is made from the untrimmed text, because its leading spaces
    // are kept.
    std::string trimmed(TrimView(consumers[c].cons_name_as_read));
    ConsumerCells cells{consumers[c].made_no, consumers[c].asset_no,
                        consumers[c].cons_no, trimmed,
                        consumers[c].sect_no, MakeListName(consumers[c].cons_name_as_read)};
    FillCells(area.data(), n, c, cells);
  }
  return area;
}

// Writes a whole index.dat through the platform's File, in the two stages.
bool WriteIndex(Platform* platform, const std::string& path, const std::vector<Consumer>& consumers,
                const std::vector<Section>& sections) {
  // A null result means that the open failed; the helper then reports false like any later
  // failure.
  auto file = platform->OpenFile(path, OpenMode::kCreate);
  if (!file) return false;
  const uint32_t n = static_cast<uint32_t>(consumers.size());
  std::vector<uint8_t> area = BuildColumnArea(consumers);
  // The order matters: the area is appended after the header, and completing needs both in place.
  // The && chain stops at the first failure, so Close is not reached after a failed write.
  return WriteHeader(file.get(), n) && AppendColumnArea(file.get(), area.data(), n) &&
         CompleteIndex(file.get(), sections) && file->Close();
}

Bytes ReadBytes(const std::string& path) {
  std::string s = testing_support::ReadFileBytes(path);
  return Bytes(s.begin(), s.end());
}

// The three consumers cover a two-character GBK name, empty fields, and values too long for their
// cells. For the third, 25, 40, 20, 40 and 35 bytes are stored as 20, 32, 16, 30 and 30.
const std::vector<Consumer> kThree = {
    {"123", "ZC-A", "1001", "\xd5\xc5\xc8\xfd", "S1"},
    {"AB-12", "", "1002", "", ""},
    {std::string(25, 'X'), std::string(40, 'Y'), std::string(20, 'Z'), std::string(40, 'N'),
     std::string(35, 'S')},
};
// The section key keeps all 35 bytes here; the cut to 30 happens when the entry is stored. Every
// ordinal from 0 to 2 occurs exactly once, as the parser demands.
const std::vector<Section> kThreeSections = {{"S1", {0}}, {"", {1}}, {std::string(35, 'S'), {2}}};

TEST(IndexFileTest, OneConsumerMatchesTheFixture) {
  FakePlatform platform;
  const std::string path = platform.WorkFilePath("c:\\index.dat");
  ASSERT_TRUE(
      WriteIndex(&platform, path, {{"0012345", "ZC1", "1001", "  Wang  ", "S1"}}, {{"S1", {0}}}));
  Bytes file = ReadBytes(path);
  EXPECT_EQ(file, ReadFixture("index_one_consumer.dat"));
  ASSERT_EQ(file.size(), 3397u);
  EXPECT_EQ(GetU16(&file[kConsumerCountOffset]), 1);
  // With one consumer the table starts at 200 + 155 = 355, its single 40-byte entry ends at 395,
  // the one ordinal takes two bytes, and 3000 trailer bytes bring the size to 3397.
  EXPECT_EQ(GetU32(&file[kSectionTableOffsetOffset]), 355u);
  EXPECT_EQ(GetU32(&file[355 + kSectionSizeOffset]), 1u);
  EXPECT_EQ(GetU32(&file[355 + kListOffsetOffset]), 395u);
  EXPECT_EQ(GetU16(&file[395]), 0);
  EXPECT_EQ(FileSize(1, 1), 3397u);
}

TEST(IndexFileTest, ThreeConsumersInThreeSectionsMatchTheFixture) {
  FakePlatform platform;
  const std::string path = platform.WorkFilePath("c:\\index.dat");
  ASSERT_TRUE(WriteIndex(&platform, path, kThree, kThreeSections));
  Bytes file = ReadBytes(path);
  Bytes expected = ReadFixture("index_three_consumers.dat");
  ASSERT_EQ(file.size(), expected.size());
  // Comparing byte by byte names the first wrong offset in the failure text. The size check above
  // keeps both indexes in range.
  for (size_t i = 0; i < file.size(); ++i) {
    ASSERT_EQ(file[i], expected[i]) << "offset " << i;
  }
  EXPECT_EQ(file.size(), FileSize(3, 3));
}

TEST(IndexFileTest, HeaderStageLeavesTheSectionTableOffsetZero) {
  FakePlatform platform;
  const std::string path = platform.WorkFilePath("c:\\index.dat");
  {
    // The inner block destroys the file object before the path is read back, with stage two left
    // out on purpose.
    auto file = platform.OpenFile(path, OpenMode::kCreate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteHeader(file.get(), 3));
  }
  Bytes file = ReadBytes(path);
  Bytes expected = ReadFixture("index_three_consumers.dat");
  ASSERT_EQ(file.size(), kHeaderSize);
  // The fixture is a finished file, so its table offset is cleared to give what stage one alone
  // must leave.
  PutU32(&expected[kSectionTableOffsetOffset], 0);
  EXPECT_EQ(file, Bytes(expected.begin(), expected.begin() + kHeaderSize));
  // The start values differ from the expected results 3 and 0, so the checks below prove that
  // ParseHeader sets both outputs. A zero table offset is valid for the header alone, while
  // ParseIndex refuses the file as a whole.
  uint32_t n = 0, table = 1;
  EXPECT_EQ(ParseHeader(file.data(), file.size(), &n, &table), IndexError::kNone);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(table, 0u);
  ParsedIndex parsed;
  EXPECT_EQ(ParseIndex(file.data(), file.size(), &parsed), IndexError::kTooShort);
}

TEST(IndexFileTest, WriteFailuresAreReportedAsFalse) {
  // Four writes (header, column area, offset, section region) and two
  // length queries (appending the area, completing).
  const std::pair<Op, int> ops[] = {{Op::kWrite, 4}, {Op::kLength, 2}};
  for (const auto& [op, calls] : ops) {
    for (int nth = 1; nth <= calls; ++nth) {
      // A new platform for each pass keeps the file and the armed failure of one pass out of the
      // next.
      FakePlatform platform;
      const std::string path = platform.WorkFilePath("c:\\index.dat");
      platform.FailNth(op, nth);
      EXPECT_FALSE(WriteIndex(&platform, path, kThree, kThreeSections))
          << "op " << static_cast<int>(op) << " call " << nth;
    }
  }
}

TEST(HeaderTest, ConsumerCountAndColumnOffsetsForTheLargestDownload) {
  auto header = BuildHeader(9999);
  // The count is little-endian: 9999 is 0x270F, so 0x0F comes first.
  EXPECT_EQ(header[3], 0x0F);
  EXPECT_EQ(header[4], 0x27);
  // Each column starts after the n cells of all columns before it, so the factors are running sums
  // of the widths: 1, 1 + 21 = 22, 22 + 33 = 55, up to 134. Adding the last width, 21, gives the
  // 155 bytes per consumer.
  const uint32_t offsets[] = {200,
                              200 + 9999,
                              200 + 22 * 9999,
                              200 + 55 * 9999,
                              200 + 72 * 9999,
                              200 + 103 * 9999,
                              200 + 134 * 9999};
  const char* tags[] = {"cbbz", "dbbh", "zcbh", "hhhh", "yhmc", "cbb", "kfc"};
  const uint8_t widths[] = {1, 21, 33, 17, 31, 31, 21};
  for (size_t i = 0; i < kColumnCount; ++i) {
    // A descriptor takes 20 bytes: a NUL-padded tag of 10, one width byte, a four-byte column
    // offset at 11 and five zero bytes. Seven of them after the 10 leading bytes end at 150, where
    // the header padding starts.
    const uint8_t* d = &header[10 + 20 * i];
    std::string tag = tags[i];
    tag.resize(10, '\0');
    EXPECT_EQ(Text(d, 10), tag);
    EXPECT_TRUE(std::all_of(d + 15, d + 20, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(d[10], widths[i]) << tags[i];
    EXPECT_EQ(GetU32(d + 11), offsets[i]) << tags[i];
  }
  EXPECT_TRUE(std::all_of(&header[150], &header[200], [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(header[0], 0x64);
  EXPECT_EQ(header[1], 7);
  EXPECT_EQ(GetU32(&header[6]), 0u);
  EXPECT_EQ(SectionTableOffset(9999), 200u + 155u * 9999u);
}

TEST(ListNameTest, FirstEighteenBytesSpacePaddedThenASpace) {
  struct Case {
    std::string as_read, list_name;
  };
  // The result has 19 bytes whatever the input. The cut counts bytes, not characters: 17 letters
  // followed by a two-byte character keep just its first byte, and the closing space follows. Tabs
  // and carriage returns are kept as they are.
  const Case cases[] = {
      {"", std::string(19, ' ')},
      {"  AB", "  AB" + std::string(15, ' ')},
      {"ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMNOPQR "},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQR "},
      {std::string(17, 'a') + "\xd6\xd0", std::string(17, 'a') + "\xd6 "},
      {"x\t\r", "x\t\r" + std::string(16, ' ')},
  };
  for (const Case& c : cases) {
    ListName name = MakeListName(c.as_read);
    EXPECT_EQ(std::string(name.data(), name.size()), c.list_name) << c.as_read;
  }
}

TEST(CellsTest, EachCellIsCutToItsWidthLessOneAndNulPadded) {
  struct Case {
    size_t column;
    std::string value, stored;
  };
  const Case cases[] = {
      {kDbbh, std::string(21, '1'), std::string(20, '1')},
      {kZcbh, std::string(32, 'z'), std::string(32, 'z')},
      {kZcbh, std::string(33, 'z'), std::string(32, 'z')},
      {kHhhh, "1234567890123456", "1234567890123456"},
      {kHhhh, "12345678901234567", "1234567890123456"},
      {kYhmc, std::string(29, 'n') + "\xd6\xd0", std::string(29, 'n') + "\xd6"},
      {kCbb, std::string(30, 's'), std::string(30, 's')},
      {kCbb, std::string(31, 's'), std::string(30, 's')},
  };
  for (const Case& c : cases) {
    // Three consumers give the middle one a neighbour on both sides, and the 0xEE fill shows any
    // byte written outside its own cell.
    const uint32_t n = 3;
    std::vector<uint8_t> area(kCellsPerConsumer * n, 0xEE);
    ConsumerCells cells{"", "", "", "", "", MakeListName("")};
    // The array is indexed by column number. Column 0 has no text field, hence the null, and the
    // list name column is not in the array, so a case may use neither of them.
    std::string_view* fields[] = {nullptr,        &cells.MADE_NO,   &cells.ASSET_NO,
                                  &cells.CONS_NO, &cells.CONS_NAME, &cells.SECT_NO};
    *fields[c.column] = c.value;
    FillCells(area.data(), n, 1, cells);
    const size_t width = kColumns[c.column].width;
    // This is the cell of ordinal 1: the column start times n, plus one width. The byte before it
    // therefore ends the cell of ordinal 0, and the byte at width begins that of ordinal 2.
    const uint8_t* cell = &area[kColumns[c.column].start * n + width];
    std::string expected = c.stored;
    expected.resize(width, '\0');
    EXPECT_EQ(Text(cell, width), expected) << kColumns[c.column].tag << " " << c.value;
    // The neighbouring cells of ordinals 0 and 2 are untouched.
    EXPECT_EQ(cell[-1], 0xEE);
    EXPECT_EQ(cell[width], 0xEE);
  }
}

TEST(CellsTest, EmptyNameGivesSpacesInKfcAndNulsInYhmc) {
  std::vector<uint8_t> area = BuildColumnArea({{"1", "2", "3", "", "4"}});
  // With one consumer, a column's start is also the offset of its cell. The list name fills 19 of
  // the 21 bytes with spaces even for an empty name, and the other two stay NUL.
  EXPECT_EQ(Text(&area[kColumns[kKfc].start], 21), std::string(19, ' ') + std::string(2, '\0'));
  EXPECT_EQ(Text(&area[kColumns[kYhmc].start], 31), std::string(31, '\0'));
  EXPECT_EQ(area[kColumns[kCbbz].start], 0);
}

TEST(SectionRegionTest, EntriesListsAndTrailer) {
  // Two keys that share their first 30 bytes keep two entries with the same
  // stored name.
  const std::string a = std::string(30, 'K') + "A";
  const std::string b = std::string(30, 'K') + "B";
  std::vector<Section> sections = {{a, {0, 2}}, {b, {1}}, {"", {3}}};
  // List offsets are stored as positions in the file, not in the region, so the builder needs the
  // table's own position. For four consumers that is 200 + 155 * 4 = 820.
  const uint32_t table = SectionTableOffset(4);
  Bytes region = BuildSectionRegion(table, sections);
  ASSERT_EQ(region.size(), 3 * 40 + 2 * 4 + kTrailerSize);
  const uint32_t lists = table + 120;
  // The lists follow the three entries in entry order without gaps, at two bytes per ordinal: the
  // first holds two ordinals, so the second starts 4 bytes on and the third 6.
  const uint32_t list_offsets[] = {lists, lists + 4, lists + 6};
  const uint32_t sizes[] = {2, 1, 1};
  const std::string names[] = {std::string(30, 'K'), std::string(30, 'K'), ""};
  for (size_t k = 0; k < 3; ++k) {
    const uint8_t* e = &region[k * 40];
    std::string name = names[k];
    name.resize(31, '\0');
    EXPECT_EQ(Text(e, 31), name) << k;
    EXPECT_EQ(GetU32(e + 31), sizes[k]) << k;
    EXPECT_EQ(GetU32(e + 35), list_offsets[k]) << k;
    EXPECT_EQ(e[39], 0xAA) << k;
  }
  const uint16_t ordinals[] = {0, 2, 1, 3};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(GetU16(&region[120 + 2 * i]), ordinals[i]);
  // The trailer begins right after 120 bytes of entries and 8 bytes of ordinals, and it is all
  // zero.
  for (size_t i = 128; i < region.size(); ++i) ASSERT_EQ(region[i], 0) << i;
}

TEST(ParseTest, ReadsBackAGoodFile) {
  Bytes file = ReadFixture("index_three_consumers.dat");
  ParsedIndex parsed;
  ASSERT_EQ(ParseIndex(file.data(), file.size(), &parsed), IndexError::kNone);
  EXPECT_EQ(parsed.consumer_count, 3u);
  EXPECT_EQ(parsed.section_table_offset, 665u);
  ASSERT_EQ(parsed.sections.size(), 3u);
  EXPECT_EQ(parsed.sections[0].name, "S1");
  EXPECT_EQ(parsed.sections[1].name, "");
  // The parser returns the stored name, so the 35-byte key comes back with 30 bytes.
  EXPECT_EQ(parsed.sections[2].name, std::string(30, 'S'));
  EXPECT_EQ(parsed.sections[2].list_offset, 665u + 120 + 4);
  EXPECT_EQ(parsed.sections[2].ordinals, std::vector<uint16_t>{2});
  EXPECT_EQ(CellText(file.data(), 3, kHhhh, 0), "1001");
  EXPECT_EQ(CellText(file.data(), 3, kYhmc, 0), "\xd5\xc5\xc8\xfd");
  // CellText ends at the first NUL, which leaves the 19 spaces of an empty list name out of a
  // 21-byte cell.
  EXPECT_EQ(CellText(file.data(), 3, kKfc, 1), std::string(19, ' '));
  EXPECT_EQ(CellText(file.data(), 3, kZcbh, 2), std::string(32, 'Y'));
  EXPECT_EQ(CellText(file.data(), 3, kCbbz, 2), "");
}

// The largest download: 9999 consumers in sections of 3000, 3000, 3000 and
// 999, interleaved, through build and parse.
TEST(ParseTest, LargestDownloadRoundTrips) {
  const uint32_t n = kMaxConsumers;
  std::vector<Section> sections = {{"S0", {}}, {"S1", {}}, {"S2", {}}, {"S3", {}}};
  for (uint32_t c = 0; c < n; ++c) {
    // Ordinals below 9000 are dealt out in turn, so S0 gets 0, 3, 6 and so on, 3000 to a section;
    // 9000 to 9998 go to S3. Appending in rising order keeps each list ascending, which the parser
    // requires.
    sections[c < 9000 ? c % 3 : 3].ordinals.push_back(static_cast<uint16_t>(c));
  }
  ASSERT_EQ(sections[0].ordinals.size() + sections[1].ordinals.size() +
                sections[2].ordinals.size() + sections[3].ordinals.size(),
            n);
  Bytes file;
  auto header = BuildHeader(n);
  file.insert(file.end(), header.begin(), header.end());
  // Zeroed cells are enough here, since the parser accepts the file whatever the cells hold.
  file.resize(file.size() + kCellsPerConsumer * n, 0);
  PutU32(&file[kSectionTableOffsetOffset], SectionTableOffset(n));
  Bytes region = BuildSectionRegion(SectionTableOffset(n), sections);
  file.insert(file.end(), region.begin(), region.end());
  // For 9999 consumers and four sections this is 200 + 1549845 + 160 + 19998 + 3000 = 1573203
  // bytes.
  ASSERT_EQ(file.size(), FileSize(n, 4));
  ParsedIndex parsed;
  ASSERT_EQ(ParseIndex(file.data(), file.size(), &parsed), IndexError::kNone);
  ASSERT_EQ(parsed.sections.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(parsed.sections[k].ordinals, sections[k].ordinals) << k;
  }
  EXPECT_EQ(parsed.sections[0].size, 3000u);
  EXPECT_EQ(parsed.sections[3].size, 999u);
}

// One way to spoil a good file, with the error and position the parser must then report. The
// function edits the bytes in place and may change the length.
struct DamageCase {
  const char* what;
  std::function<void(Bytes*)> damage;
  IndexError error;
  size_t offset;  // where the error is reported
};

// The XOR changes the byte whatever its value was, so the damage cannot turn out to be a no-op.
void Flip(Bytes* b, size_t at) { (*b)[at] ^= 0x01; }
void Set16(Bytes* b, size_t at, uint16_t v) { PutU16(&(*b)[at], v); }
void Set32(Bytes* b, size_t at, uint32_t v) { PutU32(&(*b)[at], v); }
// The caller must keep n within the size, because the subtraction is unsigned and would wrap.
void Cut(Bytes* b, size_t n) { b->resize(b->size() - n); }
void Pad(Bytes* b, size_t n) { b->resize(b->size() + n, 0); }

// The three-consumer fixture: section table at 665, three entries, lists at
// 785 (ordinals 0, 1, 2), trailer from 791 to 3790.
TEST(ParseTest, RefusesDamagedFiles) {
  // The offset is that of the first field that contradicts the rest. With the count set to 4,
  // column 0 still starts at 200, but column 1 should start at 204 and the file says 203, so the
  // error is reported at 10 + 20 + 11 = 41. In the last entry, size 2 makes the sum 1 + 1 + 2 = 4,
  // above the three consumers, and the error is at 665 + 80 + 31 = 776.
  const DamageCase cases[] = {
      {"format mark", [](Bytes* b) { Flip(b, 0); }, IndexError::kBadHeader, 0},
      {"column count", [](Bytes* b) { (*b)[1] = 6; }, IndexError::kBadHeader, 1},
      {"gap byte 2", [](Bytes* b) { (*b)[2] = 1; }, IndexError::kBadHeader, 2},
      {"header padding", [](Bytes* b) { (*b)[199] = 1; }, IndexError::kBadHeader, 199},
      {"no consumers", [](Bytes* b) { Set16(b, 3, 0); }, IndexError::kBadConsumerCount, 3},
      {"10000 consumers", [](Bytes* b) { Set16(b, 3, 10000); }, IndexError::kBadConsumerCount, 3},
      {"count not matching offsets", [](Bytes* b) { Set16(b, 3, 4); }, IndexError::kBadDescriptor,
       10 + 20 + 11},
      {"tag", [](Bytes* b) { Flip(b, 10 + 20 * 6); }, IndexError::kBadDescriptor, 130},
      {"width", [](Bytes* b) { Flip(b, 10 + 20 * 1 + 10); }, IndexError::kBadDescriptor, 40},
      {"column offset", [](Bytes* b) { Flip(b, 10 + 20 * 3 + 11); }, IndexError::kBadDescriptor,
       81},
      {"descriptor padding", [](Bytes* b) { (*b)[10 + 15] = 1; }, IndexError::kBadDescriptor, 25},
      {"stage 2 never ran", [](Bytes* b) { Set32(b, 6, 0); }, IndexError::kBadSectionTable, 6},
      {"section table offset", [](Bytes* b) { Set32(b, 6, 666); }, IndexError::kBadSectionTable, 6},
      {"one byte short", [](Bytes* b) { Cut(b, 1); }, IndexError::kBadSize, 3790},
      {"one byte long", [](Bytes* b) { Pad(b, 1); }, IndexError::kBadSize, 3792},
      {"an entry short", [](Bytes* b) { Cut(b, 40); }, IndexError::kBadEntry, 665 + 35},
      {"an entry long", [](Bytes* b) { Pad(b, 40); }, IndexError::kBadEntry, 665 + 35},
      {"shorter than a trailer", [](Bytes* b) { b->resize(3199); }, IndexError::kTooShort, 3199},
      {"entry mark", [](Bytes* b) { Flip(b, 665 + 40 + 39); }, IndexError::kBadEntry, 744},
      {"name not ended", [](Bytes* b) { (*b)[665 + 30] = 'x'; }, IndexError::kBadEntry, 695},
      {"section size 0", [](Bytes* b) { Set32(b, 665 + 31, 0); }, IndexError::kBadEntry, 696},
      {"section size 3001", [](Bytes* b) { Set32(b, 665 + 31, 3001); }, IndexError::kBadEntry, 696},
      {"sizes above n", [](Bytes* b) { Set32(b, 665 + 80 + 31, 2); }, IndexError::kBadEntry, 776},
      {"huge section size", [](Bytes* b) { Set32(b, 665 + 80 + 31, 0x7FFFFFFF); },
       IndexError::kBadEntry, 776},
      {"list offset", [](Bytes* b) { Set32(b, 665 + 40 + 35, 789); }, IndexError::kBadEntry, 740},
      {"list offset past the end", [](Bytes* b) { Set32(b, 665 + 35, 0xFFFFFFF0); },
       IndexError::kBadEntry, 700},
      {"ordinal n", [](Bytes* b) { Set16(b, 787, 3); }, IndexError::kOrdinalOutOfRange, 787},
      {"ordinal 65535", [](Bytes* b) { Set16(b, 789, 0xFFFF); }, IndexError::kOrdinalOutOfRange,
       789},
      {"ordinal twice", [](Bytes* b) { Set16(b, 789, 0); }, IndexError::kDuplicateOrdinal, 789},
      {"trailer first byte", [](Bytes* b) { (*b)[791] = 1; }, IndexError::kBadTrailer, 791},
      {"trailer last byte", [](Bytes* b) { b->back() = 1; }, IndexError::kBadTrailer, 3790},
  };
  const Bytes good = ReadFixture("index_three_consumers.dat");
  // The edits use absolute offsets up to the last byte, 3790, so the size is settled before any of
  // them runs.
  ASSERT_EQ(good.size(), 3791u);
  // Removing 40 bytes leaves 3751, exactly the size of a file with two entries, so the length
  // alone raises no error. The lists would then begin at 745 while the first entry still says 785,
  // and the fault shows up at 665 + 35 = 700. Adding 40 bytes works the same way with four
  // entries. A change of one byte fits no number of entries and gives kBadSize at the damaged
  // length.
  for (const DamageCase& c : cases) {
    Bytes file = good;
    c.damage(&file);
    ParsedIndex parsed;
    size_t offset = 0;
    EXPECT_EQ(ParseIndex(file.data(), file.size(), &parsed, &offset), c.error) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
    EXPECT_STRNE(IndexErrorText(c.error), IndexErrorText(IndexError::kNone));
  }
}

TEST(ParseTest, RefusesAListOutOfOrder) {
  // Every consumer is listed once and the sizes add up to 3, so the descending pair 2, 0 is the
  // one rule broken.
  std::vector<Section> sections = {{"S1", {2, 0}}, {"", {1}}};
  Bytes file;
  auto header = BuildHeader(3);
  file.insert(file.end(), header.begin(), header.end());
  Bytes area = BuildColumnArea(kThree);
  file.insert(file.end(), area.begin(), area.end());
  PutU32(&file[6], SectionTableOffset(3));
  Bytes region = BuildSectionRegion(SectionTableOffset(3), sections);
  file.insert(file.end(), region.begin(), region.end());
  ParsedIndex parsed;
  size_t offset = 0;
  EXPECT_EQ(ParseIndex(file.data(), file.size(), &parsed, &offset), IndexError::kUnorderedList);
  // Two entries take 80 bytes, so the first list is at 745; its second ordinal, at 747, is the one
  // smaller than its predecessor.
  EXPECT_EQ(offset, 665u + 80 + 2);
}

// Random damage to a good file never makes the parser read out of bounds,
// and whatever it accepts keeps the file's promises.
TEST(ParseTest, SurvivesRandomDamage) {
  const Bytes good = ReadFixture("index_three_consumers.dat");
  // A fixed seed makes the engine give the same numbers on each run, so a failure can be repeated.
  std::mt19937 rng(3397);
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes file = good;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:  // any byte of the structure
          // The first 800 bytes hold everything up to the ordinals plus nine trailer bytes. The
          // min keeps the index valid when an earlier edit has shortened the file.
          file[rng() % std::min<size_t>(800, file.size())] = static_cast<uint8_t>(rng());
          break;
        case 1:  // a new length
          // The new length is at least 8, which keeps the modulus above non-zero and the count at
          // offsets 3 and 4 present for later edits. It can also grow by up to 107 zero bytes.
          file.resize(8 + rng() % (file.size() + 100), 0);
          break;
        case 2:  // an entry's size or list offset
          // An earlier edit may have cut the file. The highest field written here starts at 665 +
          // 31 + 4 + 80 = 780 and ends at 783, inside 800 bytes.
          if (file.size() >= 800) {
            PutU32(&file[665 + 31 + (rng() % 2) * 4 + (rng() % 3) * 40],
                   static_cast<uint32_t>(rng() % 1000));
          }
          break;
        default:  // the consumer count
          PutU16(&file[3], static_cast<uint16_t>(rng() % 8));
          break;
      }
    }
    // An exact heap copy, so a read past the end is caught.
    auto exact = std::make_unique<uint8_t[]>(file.size());
    // A shortened vector keeps its old capacity, so a read past its size could go unnoticed; this
    // allocation has no spare bytes.
    std::copy(file.begin(), file.end(), exact.get());
    ParsedIndex parsed;
    // Any refusal will do here, whatever its kind. The promises below are checked on accepted
    // files.
    if (ParseIndex(exact.get(), file.size(), &parsed) != IndexError::kNone) {
      continue;
    }
    ++accepted;
    size_t total = 0;
    for (const ParsedSection& s : parsed.sections) {
      total += s.ordinals.size();
      for (uint16_t o : s.ordinals) ASSERT_LT(o, parsed.consumer_count);
    }
    // Together with the size check below, this ties the header count, the lists and the file
    // length to one another.
    ASSERT_EQ(total, parsed.consumer_count);
    ASSERT_EQ(file.size(), FileSize(parsed.consumer_count, parsed.sections.size()));
  }
  EXPECT_GT(accepted, 0);  // some edits are harmless (cell bytes)
}

// Sizes that sum to fewer than n consumers leave list bytes nobody owns.
TEST(ParseTest, RefusesListsThatDoNotCoverEveryConsumer) {
  // n = 3, but the two entries hold one ordinal each; the file is sized
  // for two entries and three list values.
  std::vector<Consumer> consumers = kThree;
  // Consumer 2 belongs to no section, so the sizes sum to 2 while the header says 3.
  std::vector<Section> sections = {{"S1", {0}}, {"", {1}}};
  Bytes file;
  auto header = BuildHeader(3);
  file.insert(file.end(), header.begin(), header.end());
  Bytes area = BuildColumnArea(consumers);
  file.insert(file.end(), area.begin(), area.end());
  PutU32(&file[6], SectionTableOffset(3));
  Bytes region = BuildSectionRegion(SectionTableOffset(3), sections);
  // Put the missing two list bytes before the trailer.
  region.insert(region.begin() + 80 + 4, {0, 0});
  file.insert(file.end(), region.begin(), region.end());
  // The total, 200 + 465 + 80 + 6 + 3000 = 3751, is right for three consumers and two entries, so
  // a check of the length alone would pass this file.
  ASSERT_EQ(file.size(), FileSize(3, 2));
  ParsedIndex parsed;
  size_t offset = 0;
  EXPECT_EQ(ParseIndex(file.data(), file.size(), &parsed, &offset), IndexError::kBadSize);
  // The error points just past the last owned ordinal: 665 + 80 of entries + 4 of lists = 749.
  EXPECT_EQ(offset, 665u + 80 + 4);
}

}  // namespace
}  // namespace section_index
}  // namespace ravelink
