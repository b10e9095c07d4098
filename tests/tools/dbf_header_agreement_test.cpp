// One table of damaged and unusual headers, each run through the library's
// table reader (dbf::DbfTable::Open, what MeterReadingSet opens) and through
// `ravelink inspect`'s lister: both must accept and refuse the same files,
// and the lister names the fault at its byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "cli_support/dbf_lister.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "table/dbase/dbf_format.h"
#include "table/dbase/dbf_table.h"

namespace ravelink {
namespace {

using testing_support::FakePlatform;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

uint32_t Get(const std::string& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t{static_cast<uint8_t>(b[at + i])} << (8 * i);
  return v;
}
void Put(std::string* b, size_t at, size_t n, uint32_t v) {
  for (size_t i = 0; i < n; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}
uint32_t HeaderLength(const std::string& b) { return Get(b, dbf::kHeaderLengthOffset, 2); }
uint32_t RecordLength(const std::string& b) { return Get(b, dbf::kRecordLengthOffset, 2); }
uint32_t Count(const std::string& b) { return Get(b, dbf::kRecordCountOffset, 4); }
// The terminator's offset in the fixture (its header has nothing after it).
size_t Terminator(const std::string& b) { return HeaderLength(b) - 1; }
// Inserts n bytes of `fill` after the terminator and counts them in the
// header length.
void GrowHeader(std::string* b, size_t n, char fill) {
  const uint32_t length = HeaderLength(*b);
  b->insert(length, n, fill);
  Put(b, dbf::kHeaderLengthOffset, 2, static_cast<uint32_t>(length + n));
}

struct HeaderCase {
  const char* name;
  std::function<void(std::string*)> change;
  bool accepted;
  // Refused: where inspect names the fault (the table before the change
  // tells it).
  std::function<size_t(const std::string&)> offset;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderAgreementTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderAgreementTest, LibraryAndInspectAgree) {
  const HeaderCase& c = GetParam();
  const std::string good =
      ReadFileBytes(std::string(RAVELINK_FIXTURES_DIR) + "/tools/table.dbf");
  ASSERT_FALSE(good.empty());
  std::string bytes = good;
  c.change(&bytes);

  TempDir dir;
  const std::string path = dir.File("table.dbf");
  WriteFileBytes(path, bytes);
  FakePlatform platform;
  std::string error;
  const bool library = dbf::DbfTable::Open(&platform, path, &error) != nullptr;
  EXPECT_EQ(platform.open_files(), 0);

  tools::DbfListing listing;
  tools::Problem problem;
  const bool inspect =
      tools::ListDbf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &listing,
                     &problem);

  EXPECT_EQ(library, c.accepted) << error;
  EXPECT_EQ(inspect, c.accepted) << problem.what;
  if (!c.accepted) {
    EXPECT_EQ(problem.offset, c.offset(good)) << problem.what;
    EXPECT_EQ(error.compare(0, problem.what.size(), problem.what), 0)
        << "inspect: " << problem.what << "\nlibrary: " << error;
  } else {
    EXPECT_EQ(listing.records.size(), Count(bytes));
    EXPECT_EQ(listing.columns.size(), 46u);
  }
}

size_t At(size_t offset) { return offset; }

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderAgreementTest,
    testing::Values(
        HeaderCase{"Intact", [](std::string*) {}, true, nullptr},
        HeaderCase{"WithoutEndMark", [](std::string* b) { b->pop_back(); }, true, nullptr},
        HeaderCase{"OneNulAfterTerminator", [](std::string* b) { GrowHeader(b, 1, '\0'); }, true,
                   nullptr},
        HeaderCase{"BacklinkAreaAfterTerminator",
                   [](std::string* b) { GrowHeader(b, dbf::kVfpBacklinkSize, '\0'); }, true,
                   nullptr},
        HeaderCase{"TwoBytesAfterTerminator", [](std::string* b) { GrowHeader(b, 2, '\0'); },
                   false, [](const std::string&) { return At(dbf::kHeaderLengthOffset); }},
        HeaderCase{"HeaderLengthOneDescriptorTooLong",
                   [](std::string* b) { Put(b, 8, 2, HeaderLength(*b) + 32); }, false,
                   [](const std::string&) { return At(dbf::kHeaderLengthOffset); }},
        HeaderCase{"HeaderLengthOneDescriptorTooShort",
                   [](std::string* b) { Put(b, 8, 2, HeaderLength(*b) - 32); }, false,
                   [](const std::string&) { return At(dbf::kHeaderLengthOffset); }},
        HeaderCase{"HeaderLengthPastTheEnd", [](std::string* b) { (*b)[9] = '\xFF'; }, false,
                   [](const std::string&) { return At(dbf::kHeaderLengthOffset); }},
        HeaderCase{"TerminatorLost", [](std::string* b) { (*b)[Terminator(*b)] = ' '; }, false,
                   [](const std::string& g) { return Terminator(g); }},
        HeaderCase{"RecordLengthOneTooLong",
                   [](std::string* b) { Put(b, 10, 2, RecordLength(*b) + 1); }, false,
                   [](const std::string&) { return At(dbf::kRecordLengthOffset); }},
        HeaderCase{"RecordLengthOneTooShort",
                   [](std::string* b) { Put(b, 10, 2, RecordLength(*b) - 1); }, false,
                   [](const std::string&) { return At(dbf::kRecordLengthOffset); }},
        HeaderCase{"ZeroWidthField", [](std::string* b) { (*b)[32 + 32 * 3 + 16] = 0; }, false,
                   [](const std::string&) { return At(32 + 32 * 3 + 16); }},
        HeaderCase{"EmptyFieldName", [](std::string* b) { (*b)[32 + 32 * 5] = 0; }, false,
                   [](const std::string&) { return At(32 + 32 * 5); }},
        HeaderCase{"UnknownVersion", [](std::string* b) { (*b)[0] = 0x02; }, false,
                   [](const std::string&) { return At(0); }},
        HeaderCase{"NoFields",
                   [](std::string* b) {
                     b->erase(32, Terminator(*b) - 32);
                     Put(b, 8, 2, 33);
                   },
                   false, [](const std::string&) { return At(32); }},
        HeaderCase{"CutInsideTheLastRecord",
                   [](std::string* b) { b->resize(b->size() - 1 - 10); }, false,
                   [](const std::string& g) { return g.size() - 1 - 10; }},
        HeaderCase{"CountsOneRecordTooMany",
                   [](std::string* b) {
                     b->pop_back();  // the end mark
                     Put(b, 4, 4, Count(*b) + 1);
                   },
                   false, [](const std::string& g) { return g.size() - 1; }},
        HeaderCase{"CountsFarTooMany", [](std::string* b) { Put(b, 4, 4, 0xFFFFFFFFu); }, false,
                   [](const std::string& g) { return g.size(); }},
        HeaderCase{"ShorterThanAHeader", [](std::string* b) { b->resize(20); }, false,
                   [](const std::string&) { return At(20); }},
        HeaderCase{"Empty", [](std::string* b) { b->clear(); }, false,
                   [](const std::string&) { return At(0); }}),
    [](const testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ravelink
