// The code page a dBase table's texts are in, found by the library's own
// rule (a .cpg file beside the table, else the language-driver byte; see
// table/dbase/table_code_page.h), and the conversion of its texts to GBK
// that the table reader applies. A table the reader refuses for its code
// page is refused here with the reader's words.
#ifndef RAVELINK_TOOLS_COMMON_TABLE_TEXTS_H_
#define RAVELINK_TOOLS_COMMON_TABLE_TEXTS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/text_converter.h"

namespace ravelink {
namespace tools {

class TableTexts {
 public:
  // Finds the code page of the table at `table_path` whose header holds
  // `language_driver`; an empty path (standard input) has no .cpg file.
  // False with *error when the .cpg file names no known code page or the
  // code page cannot be converted to GBK here.
  bool Open(Platform* platform, const std::string& table_path, uint8_t language_driver,
            std::string* error);

  unsigned code_page() const { return code_page_; }
  // Where the code page comes from: ".cpg file" or "language driver".
  const char* source() const { return from_cpg_ ? ".cpg file" : "language driver"; }
  // `text` of the table as GBK (unchanged for a GBK table).
  std::string ToGbk(const std::string& text);

 private:
  unsigned code_page_ = 0;
  bool from_cpg_ = false;
  std::unique_ptr<TextConverter> to_gbk_;
};

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_TABLE_TEXTS_H_
