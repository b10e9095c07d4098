// Tests of the one GBK-to-locale conversion: what converts is kept, each
// byte that does not (half a character at the end, a byte that is not GBK,
// a character the target lacks) becomes the replacement. The platform's
// messages, the device library's progress caption and the tools all convert
// through it.
#include "common/locale_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

namespace ravelink {
namespace {

using testing_support::ScopedEnv;

const std::string kZhang = "\xd5\xc5";        // 张 in GBK
const std::string kZhangUtf8 = "\xe5\xbc\xa0";  // 张 in UTF-8
const std::string kFffd = "\xef\xbf\xbd";

TEST(GbkToCharsetTest, KeepsWhatConvertsAndReplacesEachByteThatDoesNot) {
  const struct {
    std::string gbk;
    const char* charset;
    std::string replacement;
    std::string out;
  } cases[] = {
      {kZhang + "A1", "UTF-8", "?", kZhangUtf8 + "A1"},
      {"", "UTF-8", "?", ""},
      // Half a character at the end: the valid part converts, the lead byte
      // alone is replaced.
      {"A" + kZhang + "\xce", "UTF-8", "?", "A" + kZhangUtf8 + "?"},
      {kZhang + "\xce", "UTF-8", kFffd, kZhangUtf8 + kFffd},
      {"\xb0", "UTF-8", "?", "?"},
      // A byte that begins nothing, in the middle: conversion goes on after it.
      {"\xff" "A" + kZhang, "UTF-8", "?", "?A" + kZhangUtf8},
      // Into GBK itself the bytes stay; the cut byte is still replaced.
      {kZhang + "\xce", "GBK", "?", kZhang + "?"},
      // A character the target lacks: each of its bytes is replaced.
      {"x" + kZhang + "y", "ISO-8859-1", "?", "x??y"},
      // No such conversion: ASCII stays, every other byte is replaced.
      {"ab" + kZhang, "NO-SUCH-CHARSET", "?", "ab??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToCharset(c.gbk, c.charset, c.replacement), c.out)
        << "[" << c.gbk << "] to " << c.charset;
  }
}

TEST(GbkToCharsetTest, ConvertsTextLongerThanOneBufferWhole) {
  std::string gbk;
  std::string utf8;
  for (int i = 0; i < 3000; ++i) {
    gbk += kZhang;
    utf8 += kZhangUtf8;
  }
  EXPECT_EQ(GbkToCharset(gbk + "\xd5", "UTF-8", "?"), utf8 + "?");
}

TEST(LocaleCharsetTest, TakesTheFirstLocaleVariableSet) {
  const struct {
    const char* all;
    const char* ctype;
    const char* lang;
    const char* charset;
  } cases[] = {
      {nullptr, nullptr, nullptr, "UTF-8"},
      {nullptr, nullptr, "zh_CN.GBK", "GBK"},
      {nullptr, "en_US.ISO-8859-1", "zh_CN.GBK", "ISO-8859-1"},
      {"C.UTF-8", "en_US.ISO-8859-1", "zh_CN.GBK", "UTF-8"},
      {"", nullptr, "zh_CN.GB18030@euro", "GB18030"},  // empty counts as unset
      {nullptr, nullptr, "C", "UTF-8"},                // no character set named
      {nullptr, nullptr, "zh_CN.", "UTF-8"},
  };
  for (const auto& c : cases) {
    ScopedEnv all("LC_ALL", c.all), ctype("LC_CTYPE", c.ctype), lang("LANG", c.lang);
    EXPECT_EQ(LocaleCharset(), c.charset) << (c.lang ? c.lang : "(unset)");
  }
}

TEST(GbkToLocaleTest, ConvertsForTheTerminalWithQuestionMarks) {
  ScopedEnv ctype("LC_CTYPE", nullptr), lang("LANG", nullptr);
  {
    ScopedEnv all("LC_ALL", "C.UTF-8");
    EXPECT_EQ(GbkToLocale(kZhang + "\xd5"), kZhangUtf8 + "?");
  }
  {
    ScopedEnv all("LC_ALL", "zh_CN.GBK");
    EXPECT_EQ(GbkToLocale(kZhang + "\xd5"), kZhang + "?");
  }
}

}  // namespace
}  // namespace ravelink
