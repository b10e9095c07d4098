// Tests of the trim rule.
#include "common/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelink {
namespace {

struct TrimCase {
  std::string in;
  std::string out;
};

TEST(TrimTest, RemovesExactlyTheSixAsciiSpaces) {
  const TrimCase cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \t\n\v\f\rabc \r\n\v\f\t", "abc"},
      {"a b", "a b"},
      {"  1001  ", "1001"},
      // Not white space: full-width space, NBSP, NEL, a NUL byte.
      {"\xa1\xa1"
       "abc\xa1\xa1",
       "\xa1\xa1"
       "abc\xa1\xa1"},
      {"\xa0x\xa0", "\xa0x\xa0"},
      {"\x85x\x85", "\x85x\x85"},
      {std::string("x\0", 2), std::string("x\0", 2)},
      // A trail byte that looks like nothing special stays.
      {" \xd5\xc5 ", "\xd5\xc5"},
  };
  for (const TrimCase& c : cases) {
    std::string s = c.in;
    TrimInPlace(&s);
    EXPECT_EQ(s, c.out) << "in place: [" << c.in << "]";
    EXPECT_EQ(std::string(TrimView(c.in)), c.out) << "view: [" << c.in << "]";
  }
}

}  // namespace
}  // namespace ravelink
