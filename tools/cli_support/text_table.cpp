// Terminal tables and JSON output.
#include "cli_support/text_table.h"

#include <cmath>

#include "cli_support/terminal_text.h"
#include "cli_support/text_convert.h"

namespace ravelink {
namespace tools {

std::string TableCell(std::string_view utf8) {
  std::string s;
  for (unsigned char c : utf8) {
    if (c == '\t') {
      s += "\\t";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

std::string CsvField(std::string_view utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(utf8);
  std::string s = "\"";
  for (char c : utf8) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}

void TextTable::PrintCsv(std::FILE* out) const {
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (size_t i = 0; i < headers_.size(); ++i) {
      if (i > 0) s += ',';
      if (i < cells.size()) s += CsvField(cells[i]);
    }
    s += "\r\n";
    PutText(out, s);
  };
  line(headers_);
  for (const auto& r : rows_) line(r);
}

void TextTable::Print(std::FILE* out) const {
  std::vector<std::vector<std::string>> rows;  // the rows as shown
  rows.reserve(rows_.size());
  for (const auto& r : rows_) {
    std::vector<std::string> shown;
    for (const std::string& cell : r) shown.push_back(TableCell(cell));
    rows.push_back(std::move(shown));
  }
  std::vector<size_t> width(headers_.size(), 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size() && i < width.size(); ++i) {
      size_t w = DisplayWidth(cells[i]);
      if (w > width[i]) width[i] = w;
    }
  };
  measure(headers_);
  for (const auto& r : rows) measure(r);
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (size_t i = 0; i < width.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : "";
      s += cell;
      if (i + 1 < width.size()) s.append(width[i] - DisplayWidth(cell) + 2, ' ');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    PutText(out, s + "\n");
  };
  line(headers_);
  std::vector<std::string> rule;
  for (size_t w : width) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& r : rows) line(r);
}

std::string JsonQuote(std::string_view utf8) {
  std::string s = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = Utf8CharLength(utf8, i);
    if (n == 0) {  // not UTF-8: the document stays valid all the same
      s += "\\ufffd";
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    if (n == 2) cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    switch (cp) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\f':
        s += "\\f";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        // C0 and C1 control characters and DEL as escapes.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          s += buf;
        } else {
          s.append(utf8.data() + i, n);
        }
    }
    i += n;
  }
  s += '"';
  return s;
}

void JsonWriter::Value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) *out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::Open(char c) {
  Value();
  *out_ += c;
  first_.push_back(true);
}

void JsonWriter::Close(char c) {
  first_.pop_back();
  *out_ += c;
}

void JsonWriter::Key(std::string_view key) {
  Value();
  *out_ += JsonQuote(key);
  *out_ += ':';
  after_key_ = true;
}

void JsonWriter::String(std::string_view utf8) {
  Value();
  *out_ += JsonQuote(utf8);
}

void JsonWriter::Int(int64_t value) {
  Value();
  *out_ += std::to_string(value);
}

void JsonWriter::Number(double value) {
  Value();
  if (!std::isfinite(value)) {
    *out_ += "null";
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  *out_ += buf;
}

void JsonWriter::Bool(bool value) {
  Value();
  *out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  Value();
  *out_ += "null";
}

}  // namespace tools
}  // namespace ravelink
