// Every fixed text is checked byte for byte: its GBK bytes, decoded with
// iconv, must give exactly its readable form.
#include "messages/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace ravelink {
namespace {

std::string GbkToUtf8(const std::string& gbk, bool* ok) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out(gbk.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char* o = &out[0];
  size_t out_left = out.size();
  *ok = iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1) && in_left == 0;
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

struct Entry {
  const char* name;
  const char* gbk;
  const char* readable;
};

const Entry kEntries[] = {
#define RAVELINK_MESSAGE(name, gbk, readable) {#name, name, readable},
#include "messages/messages.def"
#undef RAVELINK_MESSAGE
};

TEST(MessagesTest, EveryTextDecodesToItsReadableForm) {
  for (const Entry& e : kEntries) {
    bool ok = false;
    std::string decoded = GbkToUtf8(e.gbk, &ok);
    EXPECT_TRUE(ok) << e.name;
    EXPECT_EQ(decoded, e.readable) << e.name;
  }
}

TEST(MessagesTest, KnownBytes) {
  // Spot checks of bytes that are easy to get wrong: the full-width
  // exclamation mark, the ellipsis and a line break inside a text.
  EXPECT_EQ(std::string(kMsgNoRecords).substr(16), "\xa3\xa1");
  EXPECT_NE(std::string(kMsgReplacingProgressFormat).find("\xa1\xad\xa1\xad\xa1\xad"),
            std::string::npos);
  EXPECT_NE(std::string(kMsgNoVersionFilePrefix).find("!\r\n"), std::string::npos);
  EXPECT_EQ(std::string(kTextOtherSection), "\xc6\xe4\xcb\xfc");
}

TEST(MessagesTest, FormatTextCopiesGbkArgumentsUnchanged) {
  EXPECT_EQ(FormatText(kMsgLengthCheckFailedFormat, "kdata.dat"),
            std::string("\xbe\xad\xd0\xa3\xd1\xe9") + "kdata.dat" +
                "\xce\xc4\xbc\xfe\xb3\xa4\xb6\xc8\xb4\xed\xce\xf3\xa3\xa1");
  EXPECT_EQ(FormatText("%s|%d", "\xc6\xe4", -1), "\xc6\xe4|-1");
}

}  // namespace
}  // namespace ravelink
