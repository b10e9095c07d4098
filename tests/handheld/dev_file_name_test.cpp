// The name rules of the handheld file lookup: trimming and GBK-aware
// upper-casing.
#include "handheld/dev_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelink {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(DevFileNameTest, TrimRemovesTheSixAsciiSpacesAtBothEndsOnly) {
  const Case cases[] = {
      {"kdata.dat", "kdata.dat"},
      {"  kdata.dat  ", "kdata.dat"},
      {"\t\n\v\f\r kdata.dat \r\n\f\v\t", "kdata.dat"},
      {"k data.dat", "k data.dat"},  // inner space stays
      {"   ", ""},
      {"", ""},
      {std::string("\0kdata", 6), std::string("\0kdata", 6)},  // NUL is no space
      {"\xa1\xa1x", "\xa1\xa1x"},                              // the GBK ideographic space stays
  };
  for (const Case& c : cases) EXPECT_EQ(TrimDevFileName(c.in), c.out) << c.in;
}

TEST(DevFileNameTest, UpperCaseChangesSingleByteLettersOnly) {
  const Case cases[] = {
      {"kdata.dat", "KDATA.DAT"},
      {"KData.Dat", "KDATA.DAT"},
      {"az@[`{09", "AZ@[`{09"},
      // A double-byte character is passed over whole: 0x81 0x61 keeps its
      // trail byte 'a', the single 'b' after it is changed.
      {"\x81\x61"
       "b",
       "\x81\x61"
       "B"},
      {"\xb0\xe6\xb1\xbe.dat", "\xb0\xe6\xb1\xbe.DAT"},
      // A lead byte at the very end (a cut character) stays as it is.
      {"a\x81", "A\x81"},
      // Full-width letters are left alone.
      {"\xa3\xe1", "\xa3\xe1"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperCaseGbk(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ravelink
