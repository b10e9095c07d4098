// TextConverter over iconv: the source into UTF-32, then into the target,
// so that a bad source byte and a character the target lacks are told apart
// and each becomes one '?'.
#include "platform/text_converter.h"

#include <errno.h>
#include <iconv.h>

#include <cstdio>
#include <string>

namespace ravelink {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// iconv's name of a Windows code page.
std::string CharsetName(unsigned code_page) {
  if (code_page == 65001) return "UTF-8";
  if (code_page == 936) return "CP936";
  char name[16];
  std::snprintf(name, sizeof name, "CP%u", code_page);
  return name;
}

iconv_t OpenIconv(const std::string& to, const std::string& from) {
  iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
  // Some iconv builds know GBK but not the name CP936.
  if (cd == kNoConverter && from == "CP936") cd = ::iconv_open(to.c_str(), "GBK");
  if (cd == kNoConverter && to == "CP936") cd = ::iconv_open("GBK", from.c_str());
  return cd;
}

// Converts all of `in` with `cd` onto the end of *out; where iconv refuses
// the input, `bad` is appended and `skip` input bytes are passed over.
void Run(iconv_t cd, const std::string& in, const std::string& bad, size_t skip,
         std::string* out) {
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t r = ::iconv(cd, &src, &left, &dst, &room);
    out->append(buf, sizeof buf - room);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a character cut at the end): replace and go on.
    out->append(bad);
    const size_t n = left < skip ? left : skip;
    src += n;
    left -= n;
  }
}

class IconvConverter final : public TextConverter {
 public:
  IconvConverter(iconv_t to_wide, iconv_t from_wide) : to_wide_(to_wide), from_wide_(from_wide) {}
  ~IconvConverter() override {
    ::iconv_close(to_wide_);
    ::iconv_close(from_wide_);
  }

  void Convert(const char* p, size_t n, std::string* out) override {
    out->clear();
    size_t i = 0;
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    if (i == n) {
      out->assign(p, n);
      return;
    }
    std::string wide;
    Run(to_wide_, std::string(p, n), std::string("?\0\0\0", 4), 1, &wide);
    Run(from_wide_, wide, "?", 4, out);
  }

 private:
  iconv_t to_wide_;
  iconv_t from_wide_;
};

}  // namespace

std::unique_ptr<TextConverter> TextConverter::Open(unsigned from_code_page,
                                                   unsigned to_code_page) {
  iconv_t to_wide = OpenIconv("UTF-32LE", CharsetName(from_code_page));
  if (to_wide == kNoConverter) return nullptr;
  iconv_t from_wide = OpenIconv(CharsetName(to_code_page), "UTF-32LE");
  if (from_wide == kNoConverter) {
    ::iconv_close(to_wide);
    return nullptr;
  }
  return std::unique_ptr<TextConverter>(new IconvConverter(to_wide, from_wide));
}

}  // namespace ravelink
