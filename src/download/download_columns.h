// The columns the download job reads, in one list: which pass reads each,
// which are trimmed and when, and which feed the first-row conversion. The
// counting pass, the building pass and the conversion's values all come
// from this list, so a column the conversion reads is always one the
// building pass fetches (checked at compile time).
#ifndef RAVELINK_DOWNLOAD_DOWNLOAD_COLUMNS_H_
#define RAVELINK_DOWNLOAD_DOWNLOAD_COLUMNS_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "formats/consumer_record.h"
#include "table/meter_reading_set.h"

namespace ravelink {
namespace download_columns {

using consumer_record::FirstRow;

// When the building pass trims a text column. The trimmed values are the
// only ones anything sees; trimming a column only on a consumer's first row
// gives the same result because only that row's value is used.
enum class Trim {
  kNever,       // AMR_FLAG, POWEROFF: read as they stand
  kEveryRow,    // used on every row (the consumer key, the reading type)
  kFirstRow,    // used only on a consumer's first row
};

struct TextColumn {
  std::string MeterReadingSet::*member;
  std::string_view FirstRow::*first_row;  // nullptr: not read by the conversion
  bool counted;                           // also read by the counting pass
  Trim trim;
};

struct NumberColumn {
  double MeterReadingSet::*member;
  double FirstRow::*first_row;  // nullptr: read by the reading-slot update only
  bool every_row;               // read by the reading-slot update of every row
};

using M = MeterReadingSet;
using F = FirstRow;

// The texts. The trimmed columns that nothing of the download uses
// (MR_STATUS, EXCP_TYPE, THIS_YMD, METER_DAT, ACT_MODE, NEW_NO) are not
// fetched: their trimmed value would reach nobody.
inline constexpr TextColumn kTextColumns[] = {
    {&M::SECT_NO, &F::SECT_NO, true, Trim::kFirstRow},
    {&M::CONS_NO, &F::CONS_NO, true, Trim::kEveryRow},
    {&M::CONS_NAME, &F::CONS_NAME, false, Trim::kFirstRow},
    {&M::ELEC_ADDR, &F::ELEC_ADDR, false, Trim::kFirstRow},
    {&M::CONTACT, &F::CONTACT, false, Trim::kFirstRow},
    {&M::TEL, &F::TEL, false, Trim::kFirstRow},
    {&M::MOBILE, &F::MOBILE, false, Trim::kFirstRow},
    {&M::MADE_NO, &F::MADE_NO, false, Trim::kFirstRow},
    {&M::READ_TYPE, nullptr, false, Trim::kEveryRow},
    {&M::MEAS_BOX, &F::MEAS_BOX, false, Trim::kFirstRow},
    {&M::ASSET_NO, &F::ASSET_NO, false, Trim::kFirstRow},
    {&M::ELEC_TYPE, &F::ELEC_TYPE, false, Trim::kFirstRow},
    {&M::AMR_FLAG, &F::AMR_FLAG, false, Trim::kNever},
    {&M::POWEROFF, &F::POWEROFF, false, Trim::kNever},
};

// The numbers; none is read by the counting pass.
inline constexpr NumberColumn kNumberColumns[] = {
    {&M::MR_DIGIT, &F::MR_DIGIT, false},   {&M::LAST_READ, nullptr, true},
    {&M::T_FACTOR, &F::T_FACTOR, false},   {&M::LAST_PQ, &F::LAST_PQ, false},
    {&M::AVG_PQ, &F::AVG_PQ, false},       {&M::ALARM_FLU, &F::ALARM_FLU, false},
    {&M::REMAIN_PQ, &F::REMAIN_PQ, false}, {&M::ADJ_PQ, &F::ADJ_PQ, false},
    {&M::T_PRC, &F::T_PRC, false},         {&M::T_OWE, &F::T_OWE, true},
    {&M::INTERVAL, &F::INTERVAL, false},
};

// Whether the building pass uses a column on every row (the consumer key,
// the reading slot) or only on a consumer's first row.
constexpr bool EveryRow(const TextColumn& c) { return c.trim == Trim::kEveryRow; }
constexpr bool EveryRow(const NumberColumn& c) { return c.every_row; }

// The text columns used on every row, for trimming them without a walk of
// the whole list per row.
constexpr size_t CountEveryRowTexts() {
  size_t n = 0;
  for (const TextColumn& c : kTextColumns) n += EveryRow(c) ? 1 : 0;
  return n;
}
using EveryRowTextList = std::array<std::string MeterReadingSet::*, CountEveryRowTexts()>;
constexpr EveryRowTextList EveryRowTexts() {
  EveryRowTextList list{};
  size_t n = 0;
  for (const TextColumn& c : kTextColumns) {
    if (EveryRow(c)) list[n++] = c.member;
  }
  return list;
}
inline constexpr EveryRowTextList kEveryRowTexts = EveryRowTexts();

// True when each of `wanted` is the first_row of exactly one of `columns`.
template <typename Member, typename Column, size_t kWanted, size_t kColumns>
constexpr bool EachOnce(Member const (&wanted)[kWanted], const Column (&columns)[kColumns]) {
  for (Member w : wanted) {
    size_t found = 0;
    for (const Column& c : columns) {
      if (c.first_row != nullptr && c.first_row == w) ++found;
    }
    if (found != 1) return false;
  }
  size_t named = 0;
  for (const Column& c : columns) {
    if (c.first_row != nullptr) ++named;
  }
  return named == kWanted;
}
static_assert(EachOnce(consumer_record::kFirstRowTexts, kTextColumns),
              "every text of the first-row conversion is fetched, once");
static_assert(EachOnce(consumer_record::kFirstRowNumbers, kNumberColumns),
              "every number of the first-row conversion is fetched, once");

}  // namespace download_columns
}  // namespace ravelink

#endif  // RAVELINK_DOWNLOAD_DOWNLOAD_COLUMNS_H_
