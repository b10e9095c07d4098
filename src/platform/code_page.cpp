// GbkText over the platform's TextConverter: GBK into UTF-16 refusing what
// is not GBK, UTF-16 into GBK with '?' for what GBK lacks. ASCII-only
// texts, most of a meter table's values, are copied without converting.
#include "platform/code_page.h"

#include "platform/text_converter.h"

namespace ravelink {
namespace {

bool IsAscii(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

struct GbkText::Converters {
  std::unique_ptr<TextConverter> to_wide =
      TextConverter::Open(kCodePageGbk, kCodePageUtf16, InvalidBytes::kRefuse);
  std::unique_ptr<TextConverter> from_wide =
      TextConverter::Open(kCodePageUtf16, kCodePageGbk, InvalidBytes::kQuestionMark);
};

GbkText::GbkText() : converters_(new Converters) {}
GbkText::~GbkText() = default;

bool GbkText::ToWide(const std::string& gbk, std::u16string* wide) {
  wide->clear();
  if (IsAscii(gbk.data(), gbk.size())) {
    wide->assign(gbk.begin(), gbk.end());
    return true;
  }
  std::string bytes;
  if (!converters_->to_wide || !converters_->to_wide->Convert(gbk.data(), gbk.size(), &bytes))
    return false;
  wide->resize(bytes.size() / 2);
  for (size_t i = 0; i < wide->size(); ++i)
    (*wide)[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return true;
}

void GbkText::FromWide(const char16_t* wide, size_t count, std::string* gbk) {
  gbk->clear();
  bool ascii = true;
  for (size_t i = 0; i < count && ascii; ++i) ascii = wide[i] < 0x80;
  if (ascii) {
    gbk->assign(wide, wide + count);
    return;
  }
  if (!converters_->from_wide) {
    // No conversion on this system: ASCII stays, every other character
    // (a surrogate pair is one) becomes '?'.
    for (size_t i = 0; i < count; ++i) {
      if (IsHighSurrogate(wide[i]) && i + 1 < count && IsLowSurrogate(wide[i + 1])) ++i;
      gbk->push_back(wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?');
    }
    return;
  }
  std::string bytes(count * 2, '\0');
  for (size_t i = 0; i < count; ++i) {
    bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  converters_->from_wide->Convert(bytes.data(), bytes.size(), gbk);
}

}  // namespace ravelink
