// A table's code page and the conversion of its texts to GBK.
#include "cli_support/table_texts.h"

#include <sys/stat.h>

#include "table/dbase/table_code_page.h"

namespace ravelink {
namespace tools {
namespace {

// Whether a .cpg or .CPG file lies beside the table (same name): only to
// say where the code page came from; TableCodePage decides which it is.
bool HasCpgFile(const std::string& table_path) {
  const size_t dot = table_path.find_last_of('.');
  const size_t slash = table_path.find_last_of('/');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? table_path.substr(0, dot)
                               : table_path;
  struct stat st;
  return ::stat((stem + ".cpg").c_str(), &st) == 0 || ::stat((stem + ".CPG").c_str(), &st) == 0;
}

}  // namespace

bool TableTexts::Open(Platform* platform, const std::string& table_path, uint8_t language_driver,
                      std::string* error) {
  to_gbk_.reset();
  from_cpg_ = !table_path.empty() && HasCpgFile(table_path);
  if (table_path.empty()) {
    code_page_ = dbf::LanguageDriverCodePage(language_driver);
  } else if (!dbf::TableCodePage(platform, table_path, language_driver, &code_page_, error)) {
    return false;
  }
  if (code_page_ == dbf::kSystemCodePage) return true;
  // The reader converts both ways and refuses a table when either cannot be had.
  to_gbk_ = TextConverter::Open(code_page_, dbf::kSystemCodePage, InvalidBytes::kQuestionMark);
  if (!to_gbk_ ||
      !TextConverter::Open(dbf::kSystemCodePage, code_page_, InvalidBytes::kQuestionMark)) {
    to_gbk_.reset();
    *error = "Table file '" + table_path + "' declares code page " + std::to_string(code_page_) +
             ", which this system cannot convert to GBK.";
    return false;
  }
  return true;
}

std::string TableTexts::ToGbk(const std::string& text) {
  if (!to_gbk_) return text;
  std::string out;
  to_gbk_->Convert(text.data(), text.size(), &out);
  return out;
}

}  // namespace tools
}  // namespace ravelink
