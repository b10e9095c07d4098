// Entering a meter reader's results into one ConsumerRecord, as the handheld
// does: each result text NUL-ended inside its field, THIS_YMD as seven bytes,
// READ_FLAG set. Everything is checked before the first byte is written, so
// a refused entry leaves the record untouched.
#ifndef RAVELINK_TOOLS_COMMON_RESULT_ENTRY_H_
#define RAVELINK_TOOLS_COMMON_RESULT_ENTRY_H_

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "formats/consumer_record.h"

namespace ravelink {
namespace tools {

// THIS_YMD: century, year in century, month, day, hour, minute, second.
using Moment = std::array<int8_t, 7>;

// "YYYY-MM-DD HH:MM:SS" as a Moment; false for any other form or an
// impossible date or time.
bool ParseMoment(const std::string& text, Moment* moment);
// The local time `t` as a Moment.
Moment MomentFromTime(std::time_t t);

// One reading: its type code (11, 13, 14, 15, 21 or 31) and the decimal text.
struct Reading {
  int32_t code = 0;
  std::string value;
};

// What the meter reader enters. Unset fields keep what the record holds.
// Texts are as they go into the record (GBK for `mode`).
struct ResultEntry {
  std::vector<Reading> readings;
  std::optional<std::string> status;     // MR_STATUS, two characters
  std::optional<std::string> exception;  // EXCP_TYPE, two characters
  std::optional<std::string> pq;         // THIS_PQ, integer
  std::optional<std::string> settle;     // SETTLE_PQ, integer
  std::optional<std::string> amount;     // THIS_AMT, decimal
  std::optional<std::string> card;       // CARD_PQ, integer
  std::optional<std::string> mode;       // ACT_MODE, text
  std::optional<std::string> auto_read;  // AUTO_READ, integer
  Moment at{};                           // THIS_YMD
};

// Parses "TYPE=VALUE" (for example "11=1234.5"); false on another form or a
// code that is no reading type.
bool ParseReading(const std::string& text, Reading* reading);

// Checks `entry` against the record (every reading's type must be one the
// consumer has, every value a number of its kind that fits its field with
// the NUL after it), then writes it. On a refusal returns false with *error
// and leaves the record as it was.
bool EnterResults(uint8_t* record, const ResultEntry& entry, std::string* error);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_RESULT_ENTRY_H_
