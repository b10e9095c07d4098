// TextConverter over iconv, the only place the POSIX build opens an iconv
// conversion. Under kQuestionMark the source goes into UTF-32 and then into
// the target, so that a bad source byte and a character the target lacks are
// told apart and each becomes one '?'; every other rule converts straight
// from the source into the target.
#include "platform/text_converter.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <cstdio>
#include <string>
#include <utility>

namespace ravelink {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
const size_t kIconvError = static_cast<size_t>(-1);

// iconv's name of a Windows code page.
std::string CharsetName(unsigned code_page) {
  if (code_page == kCodePageUtf8) return "UTF-8";
  if (code_page == kCodePageUtf16) return "UTF-16LE";
  if (code_page == kCodePageGbk) return "CP936";
  char name[16];
  std::snprintf(name, sizeof name, "CP%u", code_page);
  return name;
}

bool IsUtf16(const std::string& charset) { return ::strcasecmp(charset.c_str(), "UTF-16LE") == 0; }

bool IsUtf8(const std::string& charset) {
  return ::strcasecmp(charset.c_str(), "UTF-8") == 0 || ::strcasecmp(charset.c_str(), "UTF8") == 0;
}

iconv_t OpenIconv(const std::string& to, const std::string& from) {
  iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
  // Some iconv builds know GBK but not the name CP936.
  if (cd == kNoConverter && from == "CP936") cd = ::iconv_open(to.c_str(), "GBK");
  if (cd == kNoConverter && to == "CP936") cd = ::iconv_open("GBK", from.c_str());
  return cd;
}

// Converts all of [in, in + size) with `cd` onto the end of *out; where iconv
// refuses the input (a bad sequence, or EINVAL for one cut at the end), the
// shift state is reset, `bad` is appended and `skip` input bytes are passed
// over. With `bad` null the first refusal stops it: false.
bool Run(iconv_t cd, const char* in, size_t size, const std::string* bad, size_t skip,
         std::string* out) {
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  size_t left = size;
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t r = ::iconv(cd, &src, &left, &dst, &room);
    const int err = r == kIconvError ? errno : 0;
    out->append(buf, sizeof buf - room);
    if (err == 0 || err == E2BIG) continue;
    if (bad == nullptr) return false;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out->append(*bad);
    const size_t n = left < skip ? left : skip;
    src += n;
    left -= n;
  }
  return true;
}

class IconvConverter final : public TextConverter {
 public:
  // `first` converts the source into the target, or (two_stage) into
  // UTF-32LE and `second` from there into the target.
  IconvConverter(InvalidBytes rule, iconv_t first, iconv_t second, bool utf16_source,
                 bool byte_wise, std::string replacement)
      : rule_(rule),
        first_(first),
        second_(second),
        utf16_source_(utf16_source),
        byte_wise_(byte_wise),
        replacement_(std::move(replacement)) {}
  ~IconvConverter() override {
    ::iconv_close(first_);
    if (second_ != kNoConverter) ::iconv_close(second_);
  }

  bool Convert(const char* p, size_t n, std::string* out) override {
    out->clear();
    switch (rule_) {
      case InvalidBytes::kRefuse:
        if (!Run(first_, p, n, nullptr, 0, out)) {
          out->clear();
          return false;
        }
        return true;
      case InvalidBytes::kQuestionMark: {
        size_t i = 0;
        while (byte_wise_ && i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
        if (byte_wise_ && i == n) {
          out->assign(p, n);
          return true;
        }
        static const std::string kWideQuestion("?\0\0\0", 4);
        static const std::string kQuestion("?");
        std::string wide;
        Run(first_, p, n, &kWideQuestion, utf16_source_ ? 2 : 1, &wide);
        Run(second_, wide.data(), wide.size(), &kQuestion, 4, out);
        return true;
      }
      case InvalidBytes::kQuestionMarkEachByte:
      case InvalidBytes::kReplacementCharacter:
        Run(first_, p, n, &replacement_, 1, out);
        return true;
    }
    return true;
  }

 private:
  InvalidBytes rule_;
  iconv_t first_;
  iconv_t second_;
  bool utf16_source_;
  bool byte_wise_;  // neither side is UTF-16: ASCII bytes are the same on both
  std::string replacement_;
};

std::unique_ptr<TextConverter> OpenNamed(const std::string& from, const std::string& to,
                                         InvalidBytes rule) {
  const bool byte_wise = !IsUtf16(from) && !IsUtf16(to);
  if (rule == InvalidBytes::kQuestionMark) {
    iconv_t to_wide = OpenIconv("UTF-32LE", from);
    if (to_wide == kNoConverter) return nullptr;
    iconv_t from_wide = OpenIconv(to, "UTF-32LE");
    if (from_wide == kNoConverter) {
      ::iconv_close(to_wide);
      return nullptr;
    }
    return std::unique_ptr<TextConverter>(
        new IconvConverter(rule, to_wide, from_wide, IsUtf16(from), byte_wise, ""));
  }
  iconv_t cd = OpenIconv(to, from);
  if (cd == kNoConverter) return nullptr;
  std::string replacement = "?";
  if (rule == InvalidBytes::kReplacementCharacter && IsUtf8(to)) replacement = "\xEF\xBF\xBD";
  if (rule == InvalidBytes::kReplacementCharacter && IsUtf16(to)) replacement = "\xFD\xFF";
  return std::unique_ptr<TextConverter>(
      new IconvConverter(rule, cd, kNoConverter, IsUtf16(from), byte_wise, replacement));
}

}  // namespace

std::unique_ptr<TextConverter> TextConverter::Open(unsigned from_code_page, unsigned to_code_page,
                                                   InvalidBytes rule) {
  return OpenNamed(CharsetName(from_code_page), CharsetName(to_code_page), rule);
}

std::unique_ptr<TextConverter> TextConverter::Open(const std::string& from_charset,
                                                   const std::string& to_charset,
                                                   InvalidBytes rule) {
  return OpenNamed(from_charset, to_charset, rule);
}

}  // namespace ravelink
