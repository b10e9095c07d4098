// A strict reader of JSON texts (RFC 8259) for the fuzz targets' checks: it
// refuses what the RFC refuses, strings that are not well-formed UTF-8
// (overlong forms, surrogates, code points above U+10FFFF) and unpaired
// \u surrogate escapes, and keeps object members in their order, duplicates
// included.
#ifndef RAVELINK_FUZZ_JSON_TREE_H_
#define RAVELINK_FUZZ_JSON_TREE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravelink_fuzz {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's value (UTF-8), a number as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  bool Is(Kind k) const { return kind == k; }
  // The first member called `key`, or null.
  const JsonValue* Get(std::string_view key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
};

class JsonReader {
 public:
  // Reads the whole of `text` as one JSON value. False with *error (and the
  // byte offset in it) when it is not.
  static bool Read(std::string_view text, JsonValue* out, std::string* error) {
    JsonReader r(text);
    r.SkipSpace();
    if (!r.Value(out, 0)) {
      *error = r.error_ + " at byte " + std::to_string(r.pos_);
      return false;
    }
    r.SkipSpace();
    if (r.pos_ != text.size()) {
      *error = "text after the value at byte " + std::to_string(r.pos_);
      return false;
    }
    return true;
  }

 private:
  static constexpr int kMaxDepth = 64;

  explicit JsonReader(std::string_view text) : s_(text) {}

  bool Fail(const char* what) {
    error_ = what;
    return false;
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(s_[pos_]); }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
      ++pos_;
  }
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return Fail("bad literal");
    pos_ += word.size();
    return true;
  }

  bool Value(JsonValue* v, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (AtEnd()) return Fail("value expected");
    switch (Peek()) {
      case '{': return Object(v, depth);
      case '[': return Array(v, depth);
      case '"': v->kind = JsonValue::Kind::kString; return String(&v->text);
      case 't': v->kind = JsonValue::Kind::kBool; v->boolean = true; return Literal("true");
      case 'f': v->kind = JsonValue::Kind::kBool; return Literal("false");
      case 'n': v->kind = JsonValue::Kind::kNull; return Literal("null");
      default: v->kind = JsonValue::Kind::kNumber; return Number(&v->text);
    }
  }

  bool Object(JsonValue* v, int depth) {
    v->kind = JsonValue::Kind::kObject;
    ++pos_;
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (AtEnd() || Peek() != '"') return Fail("member name expected");
      std::pair<std::string, JsonValue> member;
      if (!String(&member.first)) return false;
      SkipSpace();
      if (AtEnd() || Peek() != ':') return Fail("':' expected");
      ++pos_;
      SkipSpace();
      if (!Value(&member.second, depth + 1)) return false;
      v->members.push_back(std::move(member));
      SkipSpace();
      if (AtEnd()) return Fail("unterminated object");
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return Fail("',' or '}' expected");
      ++pos_;
    }
  }

  bool Array(JsonValue* v, int depth) {
    v->kind = JsonValue::Kind::kArray;
    ++pos_;
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      JsonValue item;
      if (!Value(&item, depth + 1)) return false;
      v->items.push_back(std::move(item));
      SkipSpace();
      if (AtEnd()) return Fail("unterminated array");
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return Fail("',' or ']' expected");
      ++pos_;
    }
  }

  bool Digits() {
    const size_t start = pos_;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool Number(std::string* text) {
    const size_t start = pos_;
    if (!AtEnd() && Peek() == '-') ++pos_;
    if (AtEnd()) return Fail("number expected");
    if (Peek() == '0') {
      ++pos_;
    } else if (!Digits()) {
      return Fail("number expected");
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (!Digits()) return Fail("digits expected after '.'");
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!Digits()) return Fail("digits expected in the exponent");
    }
    text->assign(s_.substr(start, pos_ - start));
    return true;
  }

  static void PutUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | cp >> 6));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | cp >> 12));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | cp >> 18));
      out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool Hex4(uint32_t* value) {
    if (s_.size() - pos_ < 4) return Fail("short \\u escape");
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = Peek();
      uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return Fail("bad \\u escape");
      *value = *value << 4 | d;
      ++pos_;
    }
    return true;
  }

  bool Escape(std::string* out) {
    if (AtEnd()) return Fail("unterminated escape");
    const unsigned char c = Peek();
    ++pos_;
    switch (c) {
      case '"': out->push_back('"'); return true;
      case '\\': out->push_back('\\'); return true;
      case '/': out->push_back('/'); return true;
      case 'b': out->push_back('\b'); return true;
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'u': break;
      default: return Fail("bad escape");
    }
    uint32_t cp;
    if (!Hex4(&cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("unpaired low surrogate escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low;
      if (s_.substr(pos_, 2) != "\\u") return Fail("unpaired high surrogate escape");
      pos_ += 2;
      if (!Hex4(&low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fail("unpaired high surrogate escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    PutUtf8(cp, out);
    return true;
  }

  // One well-formed UTF-8 sequence of a non-ASCII character.
  bool Utf8(std::string* out) {
    const unsigned char lead = Peek();
    size_t n;
    uint32_t cp, min;
    if (lead >= 0xC2 && lead <= 0xDF) n = 1, cp = lead & 0x1F, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 2, cp = lead & 0x0F, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 3, cp = lead & 0x07, min = 0x10000;
    else return Fail("not UTF-8 (bad lead byte)");
    if (s_.size() - pos_ <= n) return Fail("not UTF-8 (cut sequence)");
    for (size_t i = 1; i <= n; ++i) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_ + i]);
      if ((c & 0xC0) != 0x80) return Fail("not UTF-8 (bad continuation byte)");
      cp = cp << 6 | (c & 0x3F);
    }
    if (cp < min) return Fail("not UTF-8 (overlong form)");
    if (cp >= 0xD800 && cp <= 0xDFFF) return Fail("not UTF-8 (surrogate)");
    if (cp > 0x10FFFF) return Fail("not UTF-8 (above U+10FFFF)");
    out->append(s_.substr(pos_, n + 1));
    pos_ += n + 1;
    return true;
  }

  bool String(std::string* out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (AtEnd()) return Fail("unterminated string");
      const unsigned char c = Peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("raw control character in a string");
      if (c == '\\') {
        ++pos_;
        if (!Escape(out)) return false;
      } else if (c < 0x80) {
        out->push_back(static_cast<char>(c));
        ++pos_;
      } else if (!Utf8(out)) {
        return false;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace ravelink_fuzz

#endif  // RAVELINK_FUZZ_JSON_TREE_H_
