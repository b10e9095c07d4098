// The text rules shared by the work files and the merge (see text_rules.h).
#include "formats/text_rules.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace ravelink {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void TrimInPlace(std::string* text) {
  size_t end = text->size();
  while (end > 0 && IsTrimSpace((*text)[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && IsTrimSpace((*text)[begin])) ++begin;
  if (begin == 0 && end == text->size()) return;
  text->erase(end);
  text->erase(0, begin);
}

std::string_view TrimView(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimSpace(text[begin])) ++begin;
  while (end > begin && IsTrimSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string_view BoundedText(const uint8_t* text, size_t limit) {
  const void* nul = std::memchr(text, 0, limit);
  size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : limit;
  return std::string_view(reinterpret_cast<const char*>(text), length);
}

int32_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsTrimSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude, stopping once it is past the 32-bit range.
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (magnitude < kLimit) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative) return magnitude >= kLimit ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

int32_t LeadingInteger(const uint8_t* text, size_t limit) {
  return LeadingInteger(BoundedText(text, limit));
}

double LeadingDecimal(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsTrimSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t start = i;
  // Mantissa: digits, optional point, digits. Track where the first
  // significant digit stands, for telling overflow from underflow.
  int64_t significant_int_digits = 0;  // integer digits after leading zeros
  int64_t fraction_leading_zeros = 0;  // zeros before the first nonzero
  bool any_digit = false;
  bool nonzero_seen = false;
  for (; i < n && IsDigit(text[i]); ++i) {
    any_digit = true;
    if (text[i] != '0') nonzero_seen = true;
    if (nonzero_seen) ++significant_int_digits;
  }
  if (i < n && text[i] == '.') {
    ++i;
    for (; i < n && IsDigit(text[i]); ++i) {
      any_digit = true;
      if (text[i] != '0') nonzero_seen = true;
      if (!nonzero_seen) ++fraction_leading_zeros;
    }
  }
  if (!any_digit) return 0.0;
  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool exponent_negative = false;
    if (j < n && (text[j] == '+' || text[j] == '-')) {
      exponent_negative = text[j] == '-';
      ++j;
    }
    if (j < n && IsDigit(text[j])) {
      for (; j < n && IsDigit(text[j]); ++j) {
        if (exponent < 1000000) exponent = exponent * 10 + (text[j] - '0');
      }
      if (exponent_negative) exponent = -exponent;
      i = j;
    }
  }
  double value = 0.0;
  auto result =
      std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    int64_t magnitude =
        exponent + (significant_int_digits > 0 ? significant_int_digits : -fraction_leading_zeros);
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

double LeadingDecimal(const uint8_t* text, size_t limit) {
  return LeadingDecimal(BoundedText(text, limit));
}

std::string Digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (IsDigit(c)) digits.push_back(c);
  }
  return digits;
}

size_t FormatFixed(double value, int decimals, char* out) {
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  size_t length = 0;
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 4);
    return 3;
  }
  if (std::signbit(value)) out[length++] = '-';
  if (std::isinf(value)) {
    std::memcpy(out + length, "inf", 4);
    return length + 3;
  }

  // The 17-significant-digit expansion: "d.dddddddddddddddde<exp>".
  char sci[40];
  auto conv =
      std::to_chars(sci, sci + sizeof(sci), std::fabs(value), std::chars_format::scientific, 16);
  *conv.ptr = '\0';
  char digits[18];  // significant digits, most significant first
  int count = 0;
  for (const char* p = sci; *p != 'e'; ++p) {
    if (IsDigit(*p)) digits[count++] = *p;
  }
  int exponent =
      static_cast<int>(std::strtol(std::strchr(sci, 'e') + 1, nullptr, 10));  // of digits[0]

  // Round the expansion half away from zero at the last kept decimal.
  int keep = exponent + 1 + decimals;  // digits with place >= 10^-decimals
  if (keep < 0) {
    count = 0;
  } else if (keep < count) {
    bool round_up = digits[keep] >= '5';
    count = keep;
    if (round_up) {
      int k = count - 1;
      while (k >= 0 && digits[k] == '9') digits[k--] = '0';
      if (k >= 0) {
        ++digits[k];
      } else {
        std::memmove(digits + 1, digits, static_cast<size_t>(count));
        digits[0] = '1';
        ++count;
        ++exponent;
      }
    }
  }
  // The digit at decimal place p (10^p), 0 outside the kept digits.
  auto digit_at = [&](int place) -> char {
    int index = exponent - place;
    return (index >= 0 && index < count) ? digits[index] : '0';
  };
  if (count == 0 || exponent < 0) {
    out[length++] = '0';
  } else {
    for (int place = exponent; place >= 0; --place) {
      out[length++] = digit_at(place);
    }
  }
  if (decimals > 0) {
    out[length++] = '.';
    for (int place = -1; place >= -decimals; --place) {
      out[length++] = count == 0 ? '0' : digit_at(place);
    }
  }
  out[length] = '\0';
  return length;
}

std::string FormatFixed(double value, int decimals) {
  char text[kMaxFixedTextLength + 1];
  size_t length = FormatFixed(value, decimals, text);
  return std::string(text, length);
}

void WriteFixedField(uint8_t* field, size_t length, double value, int decimals) {
  char text[kMaxFixedTextLength + 1];
  size_t text_length = FormatFixed(value, decimals, text);
  WriteTextField(field, length, std::string_view(text, text_length));
}

void WriteTextField(uint8_t* field, size_t length, std::string_view text) {
  size_t copied = text.size() < length ? text.size() : length;
  std::memcpy(field, text.data(), copied);
  std::memset(field + copied, 0, length - copied);
}

}  // namespace ravelink
