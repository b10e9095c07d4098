// Tests of the one text converter: each rule for bytes that are not a
// character and for characters the target lacks, across the conversions the
// library makes (a table's code page, UTF-16 for ODBC, UTF-8 for the tools,
// a locale's character set).
#include "platform/text_converter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/code_page.h"

namespace ravelink {
namespace {

const std::string kZhang = "\xd5\xc5";          // 张 in GBK
const std::string kZhangUtf8 = "\xe5\xbc\xa0";  // 张 in UTF-8
const std::string kZhangUtf16("\x20\x5f", 2);   // U+5F20, little-endian
const std::string kFffd = "\xef\xbf\xbd";
const std::string kFffdUtf16("\xfd\xff", 2);
const std::string kEAcuteGbk = "\xa8\xa6";      // é in GBK
const std::string kThaiKoKaiUtf16("\x01\x0e", 2);   // U+0E01, not in GBK
const std::string kGrinningUtf16("\x3d\xd8\x00\xde", 4);  // U+1F600, a surrogate pair
const std::string kLoneHighUtf16("\x00\xd8", 2);
const std::string kAUtf16("A\0", 2);

TEST(TextConverterTest, EachRuleByCodePage) {
  const struct {
    unsigned from;
    unsigned to;
    InvalidBytes rule;
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      // A table's code page (the table's rule): one '?' per bad byte and per
      // character the target lacks.
      {936, 65001, InvalidBytes::kQuestionMark, kZhang + "A" + "\xd5", true, kZhangUtf8 + "A?"},
      {936, 65001, InvalidBytes::kQuestionMark, "\xff" "A" + kZhang, true, "?A" + kZhangUtf8},
      {936, 1252, InvalidBytes::kQuestionMark, "x" + kZhang + "y", true, "x?y"},
      {936, 1252, InvalidBytes::kQuestionMark, "x" + kEAcuteGbk + "y", true, "x\xe9y"},
      {1252, 936, InvalidBytes::kQuestionMark, "caf\xe9", true, "caf" + kEAcuteGbk},
      {1252, 936, InvalidBytes::kQuestionMark, "plain", true, "plain"},
      {936, 1252, InvalidBytes::kQuestionMark, "", true, ""},
      // UTF-16 (ODBC): a lone surrogate is one '?', a pair one character.
      {1200, 936, InvalidBytes::kQuestionMark, kZhangUtf16 + kAUtf16, true, kZhang + "A"},
      {1200, 936, InvalidBytes::kQuestionMark, kThaiKoKaiUtf16 + kAUtf16, true, "?A"},
      {1200, 936, InvalidBytes::kQuestionMark, kGrinningUtf16 + kZhangUtf16, true, "?" + kZhang},
      {1200, 936, InvalidBytes::kQuestionMark, kLoneHighUtf16 + kAUtf16, true, "?A"},
      {1200, 936, InvalidBytes::kQuestionMark, kAUtf16 + kLoneHighUtf16, true, "A?"},
      {936, 1200, InvalidBytes::kRefuse, kZhang + "A", true, kZhangUtf16 + kAUtf16},
      {936, 1200, InvalidBytes::kRefuse, kZhang + "\xd5", false, ""},
      {936, 1200, InvalidBytes::kRefuse, "\xff", false, ""},
      {1200, 936, InvalidBytes::kRefuse, kZhangUtf16 + kThaiKoKaiUtf16, false, ""},
      // UTF-8 (the tools): refused, or U+FFFD for each bad byte.
      {65001, 936, InvalidBytes::kRefuse, kZhangUtf8 + "1", true, kZhang + "1"},
      {65001, 936, InvalidBytes::kRefuse, "\xf0\x9f\x98\x80", false, ""},
      {65001, 936, InvalidBytes::kRefuse, "", true, ""},
      {936, 65001, InvalidBytes::kReplacementCharacter, kZhang + "\xd5", true, kZhangUtf8 + kFffd},
      {936, 65001, InvalidBytes::kReplacementCharacter, "\xff" "A", true, kFffd + "A"},
      {936, 1200, InvalidBytes::kReplacementCharacter, "\xff", true, kFffdUtf16},
      {936, 1252, InvalidBytes::kReplacementCharacter, "\xff" "A", true, "?A"},
      // Straight through, one '?' for each byte where conversion stops.
      {936, 1252, InvalidBytes::kQuestionMarkEachByte, "x" + kZhang + "y", true, "x??y"},
      {936, 65001, InvalidBytes::kQuestionMarkEachByte, kZhang + "\xd5", true, kZhangUtf8 + "?"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TextConverter> converter = TextConverter::Open(c.from, c.to, c.rule);
    ASSERT_TRUE(converter) << c.from << " to " << c.to;
    std::string out = "left over";
    EXPECT_EQ(converter->Convert(c.in.data(), c.in.size(), &out), c.ok)
        << c.from << " to " << c.to << " rule " << static_cast<int>(c.rule) << ": [" << c.in << "]";
    EXPECT_EQ(out, c.out) << c.from << " to " << c.to << " rule " << static_cast<int>(c.rule)
                          << ": [" << c.in << "]";
  }
}

TEST(TextConverterTest, OpensByCharsetName) {
  const struct {
    const char* from;
    const char* to;
    InvalidBytes rule;
    std::string in;
    std::string out;
  } cases[] = {
      {"GBK", "ISO-8859-1", InvalidBytes::kQuestionMarkEachByte, "x" + kZhang + "y", "x??y"},
      {"GBK", "ISO-8859-1", InvalidBytes::kQuestionMark, "x" + kZhang + "y", "x?y"},
      {"GBK", "UTF-8", InvalidBytes::kReplacementCharacter, "\xce", kFffd},
      {"GBK", "GBK", InvalidBytes::kQuestionMarkEachByte, kZhang + "\xce", kZhang + "?"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TextConverter> converter = TextConverter::Open(c.from, c.to, c.rule);
    ASSERT_TRUE(converter) << c.from << " to " << c.to;
    std::string out;
    converter->Convert(c.in.data(), c.in.size(), &out);
    EXPECT_EQ(out, c.out) << c.from << " to " << c.to << " rule " << static_cast<int>(c.rule);
  }
}

TEST(TextConverterTest, UnknownCharacterSetsOpenNothing) {
  for (InvalidBytes rule : {InvalidBytes::kRefuse, InvalidBytes::kQuestionMark,
                            InvalidBytes::kQuestionMarkEachByte,
                            InvalidBytes::kReplacementCharacter}) {
    EXPECT_FALSE(TextConverter::Open(936, 99999, rule));
    EXPECT_FALSE(TextConverter::Open(99999, 936, rule));
    EXPECT_FALSE(TextConverter::Open("GBK", "NO-SUCH-CHARSET", rule));
  }
}

TEST(TextConverterTest, AFailedConversionLeavesTheConverterUsable) {
  for (InvalidBytes rule : {InvalidBytes::kRefuse, InvalidBytes::kQuestionMark,
                            InvalidBytes::kQuestionMarkEachByte,
                            InvalidBytes::kReplacementCharacter}) {
    std::unique_ptr<TextConverter> converter = TextConverter::Open(936, 65001, rule);
    ASSERT_TRUE(converter);
    std::string out;
    const std::string cut = kZhang + "\xd5";
    converter->Convert(cut.data(), cut.size(), &out);
    ASSERT_TRUE(converter->Convert(kZhang.data(), kZhang.size(), &out));
    EXPECT_EQ(out, kZhangUtf8) << static_cast<int>(rule);
  }
}

TEST(TextConverterTest, ConvertsTextLongerThanOneBufferWhole) {
  std::string gbk, utf8, wide;
  for (int i = 0; i < 3000; ++i) {
    gbk += kZhang;
    utf8 += kZhangUtf8;
    wide += kZhangUtf16;
  }
  std::string out;
  ASSERT_TRUE(TextConverter::Open(936, 65001, InvalidBytes::kQuestionMark)
                  ->Convert(gbk.data(), gbk.size(), &out));
  EXPECT_EQ(out, utf8);
  ASSERT_TRUE(
      TextConverter::Open(936, 1200, InvalidBytes::kRefuse)->Convert(gbk.data(), gbk.size(), &out));
  EXPECT_EQ(out, wide);
  ASSERT_TRUE(TextConverter::Open(1200, 936, InvalidBytes::kQuestionMark)
                  ->Convert(wide.data(), wide.size(), &out));
  EXPECT_EQ(out, gbk);
}

TEST(GbkTextTest, RefusesWhatIsNotGbkAndMarksWhatGbkLacks) {
  GbkText text;
  std::u16string wide;
  EXPECT_TRUE(text.ToWide(kZhang + "A", &wide));
  EXPECT_EQ(wide, u"\u5f20A");
  EXPECT_TRUE(text.ToWide("", &wide));
  EXPECT_EQ(wide, u"");
  wide = u"left over";
  EXPECT_FALSE(text.ToWide(kZhang + "\xd5", &wide));
  EXPECT_EQ(wide, u"");

  const struct {
    std::u16string wide;
    std::string gbk;
  } cases[] = {
      {u"abc", "abc"},
      {u"\u5f20A", kZhang + "A"},
      {u"\u0e01\u5f20", "?" + kZhang},
      {u"\U0001F600x", "?x"},
      {std::u16string(1, u'\xd800') + u"x", "?x"},
      {u"x" + std::u16string(1, u'\xdc00'), "x?"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    std::string gbk = "left over";
    text.FromWide(c.wide.data(), c.wide.size(), &gbk);
    EXPECT_EQ(gbk, c.gbk) << c.gbk;
  }
}

}  // namespace
}  // namespace ravelink
