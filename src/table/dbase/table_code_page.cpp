// Finding a table's declared code page.
#include "table/dbase/table_code_page.h"

#include <cstdlib>
#include <memory>

namespace ravelink {
namespace dbf {
namespace {

struct DriverCodePage {
  uint8_t driver;
  unsigned code_page;
};

// Language driver bytes of dBase, FoxPro and Visual FoxPro tables.
constexpr DriverCodePage kDrivers[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x08, 865},  {0x09, 437},
    {0x0A, 850},  {0x0B, 437},  {0x0D, 437},  {0x0E, 850},   {0x0F, 437},  {0x10, 850},
    {0x11, 437},  {0x12, 850},  {0x13, 932},  {0x14, 850},   {0x15, 437},  {0x16, 850},
    {0x17, 865},  {0x18, 437},  {0x19, 437},  {0x1A, 850},   {0x1B, 437},  {0x1C, 863},
    {0x1D, 850},  {0x1F, 852},  {0x22, 852},  {0x23, 852},   {0x24, 860},  {0x25, 850},
    {0x26, 866},  {0x37, 850},  {0x40, 852},  {0x4D, 936},   {0x4E, 949},  {0x4F, 950},
    {0x50, 874},  {0x58, 1252}, {0x59, 1252}, {0x64, 852},   {0x65, 866},  {0x66, 865},
    {0x67, 861},  {0x6A, 737},  {0x6B, 857},  {0x78, 950},   {0x79, 949},  {0x7A, 936},
    {0x7B, 932},  {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256},  {0xC8, 1250}, {0xC9, 1251},
    {0xCA, 1254}, {0xCB, 1253},
};

// The text in upper case without blanks, '-' or '_' ("utf-8 " -> "UTF8").
std::string Squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-' || c == '_') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// The number that `text` is, all digits; 0 otherwise.
unsigned Number(const std::string& text) {
  if (text.empty() || text.size() > 6) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

bool StartsWith(const std::string& s, const char* prefix, std::string* rest) {
  const std::string p = prefix;
  if (s.compare(0, p.size(), p) != 0) return false;
  *rest = s.substr(p.size());
  return true;
}

}  // namespace

unsigned LanguageDriverCodePage(uint8_t language_driver) {
  for (const DriverCodePage& d : kDrivers)
    if (d.driver == language_driver) return d.code_page;
  return kSystemCodePage;
}

unsigned CpgCodePage(const std::string& text) {
  const std::string s = Squeeze(text);
  std::string rest;
  if (s == "UTF8") return 65001;
  if (s == "GBK" || s == "GB2312" || s == "EUCCN") return 936;
  if (s == "BIG5") return 950;
  if (s == "SJIS" || s == "SHIFTJIS") return 932;
  if (StartsWith(s, "LDID/", &rest)) {
    const unsigned driver = Number(rest);
    return driver > 0 && driver < 256 ? LanguageDriverCodePage(static_cast<uint8_t>(driver)) : 0;
  }
  if (StartsWith(s, "ISO8859", &rest) || StartsWith(s, "8859", &rest)) {
    const unsigned part = Number(rest);
    return part >= 1 && part <= 15 ? 28590 + part : 0;
  }
  if (StartsWith(s, "CP", &rest) || StartsWith(s, "ANSI", &rest) || StartsWith(s, "OEM", &rest) ||
      StartsWith(s, "WINDOWS", &rest) || StartsWith(s, "IBM", &rest))
    return Number(rest);
  return Number(s);
}

namespace {

// The path of the table's .cpg file in the spelling `ext`.
std::string CpgPath(const std::string& table_path, const char* ext) {
  const size_t dot = table_path.find_last_of('.');
  const size_t slash = table_path.find_last_of("/\\");
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? table_path.substr(0, dot)
                               : table_path;
  return stem + ext;
}

constexpr const char* kCpgExtensions[] = {".cpg", ".CPG"};

// The code page that the table's .cpg file names: true with *code_page 0
// when there is no such file, false with *error when it cannot be read or
// names none that is known.
bool CpgFileCodePage(Platform* platform, const std::string& table_path, unsigned* code_page,
                     std::string* error) {
  *code_page = 0;
  for (const char* ext : kCpgExtensions) {
    const std::string cpg = CpgPath(table_path, ext);
    if (!platform->FileExists(cpg)) continue;
    (void)platform->TakeFailureCause();  // an earlier failure's, not this one's
    std::unique_ptr<File> file = platform->OpenFile(cpg, OpenMode::kReadRegular);
    char buf[64];
    size_t got = 0;
    if (!file || !file->Read(buf, sizeof buf, &got)) {
      const std::string cause = platform->TakeFailureCause();
      *error = "Cannot read the code page file '" + cpg + "' of the table" +
               (cause.empty() ? std::string() : " (" + cause + ")") + ".";
      return false;
    }
    const std::string text(buf, got);
    *code_page = CpgCodePage(text);
    if (*code_page == 0) {
      *error = "The code page file '" + cpg + "' of the table names no known code page ('" +
               Squeeze(text) + "').";
      return false;
    }
    return true;
  }
  return true;
}

}  // namespace

bool TableCodePage(Platform* platform, const std::string& table_path, uint8_t language_driver,
                   unsigned* code_page, std::string* error) {
  if (!CpgFileCodePage(platform, table_path, code_page, error)) return false;
  if (*code_page == 0) *code_page = LanguageDriverCodePage(language_driver);
  return true;
}

bool CheckCodePageFile(Platform* platform, const std::string& table_path, std::string* error) {
  unsigned ignored = 0;
  return CpgFileCodePage(platform, table_path, &ignored, error);
}

}  // namespace dbf
}  // namespace ravelink
