// GbkText over iconv (glibc's CP936). ASCII-only texts, most of a meter
// table's values, are copied without calling iconv.
#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>

namespace ravelink {
namespace {

// iconv_open reports failure as (iconv_t)-1, not as null, so each descriptor is compared with this
// before use.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Falls back to the name GBK on whichever side asked for CP936. The result may still be
// kNoConverter, which callers must check.
iconv_t OpenConverter(const char* to, const char* from) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == kNoConverter && std::string(from) == "CP936") cd = ::iconv_open(to, "GBK");
  if (cd == kNoConverter && std::string(to) == "CP936") cd = ::iconv_open("GBK", from);
  return cd;
}

bool IsAscii(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

}  // namespace

// The two directions open independently, so one may work while the other is kNoConverter. An iconv
// descriptor carries conversion state, so two threads must not convert through the same GbkText at
// once.
struct GbkText::Converters {
  iconv_t to_wide = OpenConverter("UTF-16LE", "CP936");
  iconv_t from_wide = OpenConverter("CP936", "UTF-16LE");
  ~Converters() {
    if (to_wide != kNoConverter) ::iconv_close(to_wide);
    if (from_wide != kNoConverter) ::iconv_close(from_wide);
  }
};

GbkText::GbkText() : converters_(new Converters) {}
GbkText::~GbkText() = default;

// On false, `wide` is left empty. ASCII input succeeds even when no converter could be opened.
bool GbkText::ToWide(const std::string& gbk, std::u16string* wide) {
  wide->clear();
  if (IsAscii(gbk.data(), gbk.size())) {
    wide->assign(gbk.begin(), gbk.end());
    return true;
  }
  if (converters_->to_wide == kNoConverter) return false;
  ::iconv(converters_->to_wide, nullptr, nullptr, nullptr, nullptr);
  // Room for one UTF-16 unit per input byte, plus 4 spare bytes: "A" and one two-byte character
  // are 3 bytes in, 10 reserved, 4 used, so `wide` gets 2 units.
  std::string out(gbk.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char* o = &out[0];
  size_t out_left = out.size();
  if (::iconv(converters_->to_wide, &in, &in_left, &o, &out_left) == static_cast<size_t>(-1))
    return false;
  const size_t bytes = out.size() - out_left;
  wide->resize(bytes / 2);
  // Joins the bytes low first whatever the host's byte order: 0x2D, 0x4E becomes 0x4E2D.
  for (size_t i = 0; i < wide->size(); ++i)
    (*wide)[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                       static_cast<unsigned char>(out[2 * i + 1]) << 8);
  return true;
}

void GbkText::FromWide(const char16_t* wide, size_t count, std::string* gbk) {
  gbk->clear();
  bool ascii = true;
  // An empty text counts as ASCII and returns below, so the buffers further down are never empty.
  for (size_t i = 0; i < count && ascii; ++i) ascii = wide[i] < 0x80;
  if (ascii) {
    gbk->assign(wide, wide + count);
    return;
  }
  iconv_t cd = converters_->from_wide;
  if (cd != kNoConverter) {
    std::string in_bytes(count * 2, '\0');
    for (size_t i = 0; i < count; ++i) {
      in_bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
      in_bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    gbk->resize(count * 2);
    char* in = &in_bytes[0];
    size_t in_left = in_bytes.size();
    char* o = &(*gbk)[0];
    size_t out_left = gbk->size();
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1) && in_left == 0) {
      gbk->resize(gbk->size() - out_left);
      return;
    }
    // Drops what the failed attempt wrote before every character is converted again from the
    // start.
    gbk->clear();
  }
  // One character at a time, so that one GBK cannot hold becomes '?' and
  // the rest still converts.
  for (size_t i = 0; i < count;) {
    // A surrogate pair is converted as one character, so it yields one '?' rather than two. An
    // unpaired surrogate goes alone.
    size_t units = 1;
    if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < count && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF)
      units = 2;
    if (wide[i] < 0x80) {
      gbk->push_back(static_cast<char>(wide[i]));
      i += units;
      continue;
    }
    char in_bytes[4];
    for (size_t u = 0; u < units; ++u) {
      in_bytes[2 * u] = static_cast<char>(wide[i + u] & 0xFF);
      in_bytes[2 * u + 1] = static_cast<char>(wide[i + u] >> 8);
    }
    char out_bytes[8];
    char* in = in_bytes;
    size_t in_left = 2 * units;
    char* o = out_bytes;
    size_t out_left = sizeof out_bytes;
    // Without a converter, each non-ASCII character becomes '?'.
    bool ok = cd != kNoConverter;
    if (ok) {
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      ok = ::iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1) &&
           in_left == 0;
    }
    if (ok)
      gbk->append(out_bytes, sizeof out_bytes - out_left);
    else
      gbk->push_back('?');
    i += units;
  }
}

}  // namespace ravelink
