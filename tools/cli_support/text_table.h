// Aligned text tables for the terminal (UTF-8 cells, CJK characters counted
// as two columns) and JSON output with correct escapes.
#ifndef RAVELINK_TOOLS_COMMON_TEXT_TABLE_H_
#define RAVELINK_TOOLS_COMMON_TEXT_TABLE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ravelink {
namespace tools {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  size_t rows() const { return rows_.size(); }
  // Writes the header, a rule and the rows, columns separated by two spaces.
  // Control characters in cells are shown escaped (TableCell), so a TAB or
  // LF in a value never breaks a row.
  void Print(std::FILE* out) const;
  // Writes the header and the rows as CSV (RFC 4180): fields holding a
  // comma, a quote, CR or LF are quoted with quotes doubled, lines end with
  // CRLF; cells are written exactly as they are.
  void PrintCsv(std::FILE* out) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// A streaming JSON writer. Commas and nesting are tracked; strings are
// UTF-8 (GbkToUtf8 guarantees it), escaped per RFC 8259 (see JsonQuote).
class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view key);
  void String(std::string_view utf8);
  void Int(int64_t value);
  void Number(double value);  // non-finite values as null
  void Bool(bool value);
  void Null();

 private:
  void Value();
  void Open(char c);
  void Close(char c);
  std::string* out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

// A cell for a text table: TAB, LF and CR as \t, \n and \r, every other
// control character (U+0000 to U+001F, U+007F) as \xHH.
std::string TableCell(std::string_view utf8);

// One CSV field (RFC 4180).
std::string CsvField(std::string_view utf8);

// A JSON string literal of UTF-8 text: quotes, backslashes and control
// characters (U+0000 to U+001F, U+007F to U+009F) escaped, and each byte
// that is not part of a well-formed UTF-8 character written as \ufffd, so
// the document is valid UTF-8 whatever the text held.
std::string JsonQuote(std::string_view utf8);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_TEXT_TABLE_H_
