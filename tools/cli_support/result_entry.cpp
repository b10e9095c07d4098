// The checks and writes of a meter reader's result entry.
#include "cli_support/result_entry.h"

#include <cstdio>

#include "cli_support/text_convert.h"

namespace ravelink {
namespace tools {
namespace {

namespace cr = consumer_record;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [-]digits, or with `decimal` [-]digits[.digits]; `allow_sign` permits '-'.
bool IsNumberText(const std::string& s, bool decimal, bool allow_sign) {
  size_t i = 0;
  if (allow_sign && i < s.size() && s[i] == '-') ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (digits == 0) return false;
  if (decimal && i < s.size() && s[i] == '.') {
    ++i;
    size_t fraction = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++fraction;
    if (fraction == 0) return false;
  }
  return i == s.size();
}

enum class Kind { kReading, kInteger, kDecimal, kCode, kText };

bool CheckValue(const char* what, const std::string& value, Kind kind, cr::Span field,
                std::string* error) {
  const size_t room = field.length - 1u;  // the NUL stays inside the field
  // Messages are for the terminal: a GBK text is shown in UTF-8.
  const std::string shown = kind == Kind::kText ? GbkToUtf8(value) : value;
  bool ok = true;
  switch (kind) {
    case Kind::kReading:
      ok = IsNumberText(value, true, false);
      break;
    case Kind::kInteger:
      ok = IsNumberText(value, false, true);
      break;
    case Kind::kDecimal:
      ok = IsNumberText(value, true, true);
      break;
    case Kind::kCode:
      ok = !value.empty();
      for (char c : value) ok = ok && c > ' ' && c < 0x7F;
      break;
    case Kind::kText:
      ok = value.find('\0') == std::string::npos;
      break;
  }
  if (!ok) {
    static const char* const kExpect[] = {"a reading (digits, optionally with a fraction)",
                                          "an integer", "a decimal number",
                                          "printable ASCII characters", "a text without NUL"};
    *error = std::string(what) + " '" + shown + "' is not " + kExpect[static_cast<int>(kind)];
    return false;
  }
  if (value.size() > room) {
    *error = std::string(what) + " '" + shown + "' does not fit: the field holds " +
             std::to_string(room) + (kind == Kind::kText ? " bytes" : " characters") +
             " and its NUL";
    return false;
  }
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool ParseMoment(const std::string& text, Moment* moment) {
  int y, mo, d, h, mi, s;
  char tail;
  if (text.size() != 19 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
    return false;
  for (size_t i : {4u, 7u})
    if (text[i] != '-') return false;
  if (text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1000 || y > 9999 || mo < 1 || mo > 12 || d < 1 ||
      d > kDays[mo - 1] + (mo == 2 && IsLeap(y) ? 1 : 0) || h > 23 || mi > 59 || s > 59 || h < 0 ||
      mi < 0 || s < 0)
    return false;
  // A century above 127 does not fit the signed byte.
  if (y / 100 > 127) return false;
  *moment = {static_cast<int8_t>(y / 100), static_cast<int8_t>(y % 100), static_cast<int8_t>(mo),
             static_cast<int8_t>(d),       static_cast<int8_t>(h),       static_cast<int8_t>(mi),
             static_cast<int8_t>(s)};
  return true;
}

Moment MomentFromTime(std::time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  int y = tm.tm_year + 1900;
  return {static_cast<int8_t>(y / 100),
          static_cast<int8_t>(y % 100),
          static_cast<int8_t>(tm.tm_mon + 1),
          static_cast<int8_t>(tm.tm_mday),
          static_cast<int8_t>(tm.tm_hour),
          static_cast<int8_t>(tm.tm_min),
          static_cast<int8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec)};
}

bool ParseReading(const std::string& text, Reading* reading) {
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string code = text.substr(0, eq);
  for (char c : code)
    if (!IsDigit(c)) return false;
  if (code.size() > 3) return false;
  reading->code = std::atoi(code.c_str());
  reading->value = text.substr(eq + 1);
  for (const cr::ReadingType& t : cr::kReadingTypes)
    if (t.code == reading->code) return true;
  return false;
}

bool EnterResults(uint8_t* record, const ResultEntry& entry, std::string* error) {
  std::vector<const cr::ReadingType*> types;
  for (const Reading& r : entry.readings) {
    const cr::ReadingType* type = nullptr;
    for (const cr::ReadingType& t : cr::kReadingTypes)
      if (t.code == r.code) type = &t;
    if (type == nullptr) {
      *error = "reading type " + std::to_string(r.code) + " is not one of 11, 13, 14, 15, 21, 31";
      return false;
    }
    if (!cr::HasReading(record, *type)) {
      *error = "this consumer has no reading of type " + std::to_string(r.code);
      return false;
    }
    std::string what = "the reading " + std::to_string(r.code);
    if (!CheckValue(what.c_str(), r.value, Kind::kReading, type->this_read, error)) return false;
    types.push_back(type);
  }
  struct Optional {
    const char* what;
    const std::optional<std::string>& value;
    Kind kind;
    cr::Span field;
  };
  const Optional optionals[] = {
      {"--status", entry.status, Kind::kCode, cr::kMR_STATUS},
      {"--exception", entry.exception, Kind::kCode, cr::kEXCP_TYPE},
      {"--pq", entry.pq, Kind::kInteger, cr::kTHIS_PQ},
      {"--settle", entry.settle, Kind::kInteger, cr::kSETTLE_PQ},
      {"--amount", entry.amount, Kind::kDecimal, cr::kTHIS_AMT},
      {"--card", entry.card, Kind::kInteger, cr::kCARD_PQ},
      {"--mode", entry.mode, Kind::kText, cr::kACT_MODE},
      {"--auto", entry.auto_read, Kind::kInteger, cr::kAUTO_READ},
  };
  for (const Optional& o : optionals) {
    if (o.value && !CheckValue(o.what, *o.value, o.kind, o.field, error)) return false;
  }
  for (size_t i = 0; i < types.size(); ++i) {
    cr::PutResultText(record, types[i]->this_read, entry.readings[i].value);
  }
  for (const Optional& o : optionals) {
    if (o.value) cr::PutResultText(record, o.field, *o.value);
  }
  const Moment& at = entry.at;
  cr::PutThisYmd(record, {at[0], at[1], at[2], at[3], at[4], at[5], at[6]});
  cr::PutReadFlag(record, 1);
  return true;
}

}  // namespace tools
}  // namespace ravelink
