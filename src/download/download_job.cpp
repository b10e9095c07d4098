// The download job: a counting pass, the section index header, a building
// pass of exactly as many iterations as the counting pass found rows, and
// the rest of the index. See download_job.h.
#include "download/download_job.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/short_copy.h"
#include "common/trace.h"
#include "common/trim.h"
#include "download/download_columns.h"
#include "download/key_index.h"
#include "download/record_writer.h"
#include "formats/consumer_record.h"
#include "formats/section_index.h"
#include "formats/section_names.h"
#include "formats/text_rules.h"
#include "handheld/work_files.h"
#include "messages/messages.h"
#include "table/database_error.h"
#include "table/database_error_question.h"
#include "table/meter_reading_set.h"

namespace ravelink {
namespace {

namespace cr = consumer_record;
namespace si = section_index;
namespace dc = download_columns;

static_assert(cr::kPseudoNull == kNullNumber, "the record's NULL rule is the table's pseudo-null");

void Warn(Platform* platform, const std::string& text) {
  platform->ShowMessage(text, MessageKind::kWarning);
}

// The report for a database error outside the building pass's rows (the
// counting pass, either MoveFirst, the final Close): an OK box with the
// error's text and code.
void ReportReadFailure(Platform* platform, const DatabaseError& e) {
  Warn(platform, FormatText(kMsgDatabaseReadFailed, e.errorText().c_str(),
                            static_cast<int>(e.returnCode())));
}

void ReportWriteFailure(Platform* platform, const std::string& path) {
  Warn(platform, FormatText(kMsgWriteWorkFileFailedFormat, path.c_str()));
}

struct Counts {
  uint32_t rows = 0;
  uint32_t consumers = 0;
  size_t sections = 0;
};

// Restores reading every column of the set when it goes: each pass reads
// only the columns it uses (SetReadColumns; the fields left out are still
// checked, so every error is the one a full read raises).
class ReadColumnsGuard {
 public:
  explicit ReadColumnsGuard(MeterReadingSet* set) : set_(set) {}
  ~ReadColumnsGuard() { set_->ReadAllColumns(); }
  ReadColumnsGuard(const ReadColumnsGuard&) = delete;
  ReadColumnsGuard& operator=(const ReadColumnsGuard&) = delete;

 private:
  MeterReadingSet* set_;
};

// Makes `set` fetch the columns of the download's list: only those the
// counting pass reads, or all of them for the building pass but `late`.
void ReadListedColumns(MeterReadingSet* set, bool counting_pass, ColumnMask late = 0) {
  std::vector<const std::string*> texts;
  std::vector<const double*> numbers;
  for (const dc::TextColumn& c : dc::kTextColumns) {
    if (!counting_pass || c.counted) texts.push_back(&(set->*c.member));
  }
  if (!counting_pass) {
    for (const dc::NumberColumn& c : dc::kNumberColumns) numbers.push_back(&(set->*c.member));
  }
  set->SetReadColumns(set->Columns(texts, numbers) & ~late);
}

// The building pass's columns that only a consumer's first row uses and
// that the set can fetch when such a row comes (MeterReadingSet::
// LateColumns): the other rows skip them.
ColumnMask LateFirstRowColumns(MeterReadingSet* set) {
  std::vector<const std::string*> texts;
  std::vector<const double*> numbers;
  for (const dc::TextColumn& c : dc::kTextColumns) {
    if (!dc::EveryRow(c)) texts.push_back(&(set->*c.member));
  }
  for (const dc::NumberColumn& c : dc::kNumberColumns) {
    if (!dc::EveryRow(c)) numbers.push_back(&(set->*c.member));
  }
  return set->LateColumns(set->Columns(texts, numbers));
}

// The counting pass. Needs an open set with at least one row. Throws the
// set's DatabaseError. Other members are stale afterwards: the building
// pass starts with MoveFirst.
Counts CountTable(MeterReadingSet* set) {
  ReadColumnsGuard guard(set);
  ReadListedColumns(set, true);
  Counts counts;
  KeyIndex seen_sections;
  std::string last_section;
  bool have_last_section = false;
  std::string previous_cons_no = " ";
  set->MoveFirst();
  while (!set->IsEOF()) {
    std::string_view sect_no = TrimView(set->SECT_NO);
    std::string_view cons_no = TrimView(set->CONS_NO);
    // Rows of one section mostly follow each other: skip the set lookup
    // while the value repeats.
    if (!have_last_section || !SameText(sect_no, last_section)) {
      last_section.assign(sect_no.data(), sect_no.size());
      have_last_section = true;
      bool added = false;
      seen_sections.FindOrAdd(last_section, &added);
      if (added) ++counts.sections;
    }
    ++counts.rows;
    if (!SameText(cons_no, previous_cons_no)) {
      ++counts.consumers;
      previous_cons_no.assign(cons_no.data(), cons_no.size());
    }
    set->MoveNext();
  }
  return counts;
}

// The building pass's state and its handling of one row. The records and
// cells are composed by a RecordWriter from what each row hands over.
class Builder {
 public:
  enum class RowResult { kDone, kSectionFull, kTooManyConsumers };

  // late: the columns the set fetches only for a consumer's first row.
  Builder(MeterReadingSet* set, uint32_t consumers, uint8_t* records, uint8_t* column_area,
          size_t sections, ColumnMask late)
      : set_(set),
        late_(late),
        n_(consumers),
        writer_(records, column_area, consumers),
        section_by_key_(sections) {
    sections_.reserve(sections);
  }

  // Handles the set's current row: trims it, opens a consumer when its
  // CONS_NO changes, and hands the reading slot over. Reads the bound
  // members only; those of a first row's late columns once it is one.
  // Throws DatabaseError for a number that would lose digits in its field
  // of kdata.dat, before the row has changed anything.
  RowResult HandleRow() {
    MeterReadingSet& row = *set_;
    for (std::string MeterReadingSet::*member : dc::kEveryRowTexts) TrimInPlace(&(row.*member));
    if (!SameText(row.CONS_NO, previous_cons_no_)) return HandleFirstRow();
    if (const cr::ReadingType* type = cr::FindReadingType(row.READ_TYPE)) {
      OweTotal owe = owe_;
      CheckSlot(&owe);
      writer_.AddSlot(*type, row.LAST_READ, row.T_OWE);
      owe_ = owe;
    }
    return RowResult::kDone;
  }

  // Completes the records and cells; see RecordWriter::Finish.
  void Finish() { writer_.Finish(); }

  const std::vector<si::Section>& sections() const { return sections_; }
  const section_names::SectionNameSet& names() const { return names_; }

 private:
  // The open consumer's owed-amount total as the record writer sums it,
  // and whether a NULL T_OWE went into it.
  struct OweTotal {
    double sum = 0;
    bool null_added = false;
  };

  // HandleRow for a row that opens a consumer.
  RowResult HandleFirstRow() {
    MeterReadingSet& row = *set_;
    // More consumers than the counting pass found can only come from a row
    // re-read after a database error; the buffers have no room.
    if (ordinal_ + 1 >= static_cast<int64_t>(n_)) return RowResult::kTooManyConsumers;
    if (late_ != 0) set_->FetchLate(late_);  // before any change, should it throw
    cr::FirstRow values;
    for (const dc::NumberColumn& c : dc::kNumberColumns) {
      if (c.first_row != nullptr) values.*c.first_row = row.*c.member;
    }
    if (const cr::FormattedNumber* misfit = cr::FirstRowMisfit(values)) {
      ThrowMisfit("Column " + std::string(misfit->name) + " of", "holds", values.*misfit->member,
                  misfit->decimals, misfit->field.length);
    }
    const cr::ReadingType* type = cr::FindReadingType(row.READ_TYPE);
    OweTotal owe;
    if (type != nullptr) CheckSlot(&owe);
    // The list name comes from CONS_NAME as read, before trimming.
    const si::ListName list_name = si::MakeListName(row.CONS_NAME);
    for (const dc::TextColumn& c : dc::kTextColumns) {
      if (c.trim == dc::Trim::kFirstRow) TrimInPlace(&(row.*c.member));
      if (c.first_row != nullptr) values.*c.first_row = row.*c.member;
    }
    ++ordinal_;
    previous_cons_no_ = row.CONS_NO;
    bool new_section = false;
    if (!JoinSection(row.SECT_NO, &new_section)) return RowResult::kSectionFull;
    writer_.OpenConsumer(static_cast<uint32_t>(ordinal_), values, list_name);
    // A section's name is its key's; it is in the set once the section is.
    if (new_section) names_.Insert(row.SECT_NO);
    if (type != nullptr) writer_.AddSlot(*type, row.LAST_READ, row.T_OWE);
    owe_ = owe;
    return RowResult::kDone;
  }

  // Adds the current consumer to the section keyed `sect_no`, creating it
  // (after the ones created so far, *created set true) when there is none.
  // Sections are found by key, so a table of many small sections costs no
  // more per consumer than one of few. False when the section would hold
  // more than its limit.
  bool JoinSection(const std::string& sect_no, bool* created) {
    const uint16_t ordinal = static_cast<uint16_t>(ordinal_);
    const uint32_t number = section_by_key_.FindOrAdd(sect_no, created);
    if (!*created) {
      si::Section& section = sections_[number];
      section.ordinals.push_back(ordinal);
      return section.ordinals.size() <= si::kMaxSectionSize;
    }
    sections_.push_back(si::Section{sect_no, {ordinal}});
    return true;
  }

  // For a row that has a reading type: its LAST_READ must fit the slot,
  // and the total *owe with its T_OWE added must fit T_OWE, every digit
  // before the point kept (the layout's cut drops decimals only). Adds the
  // row's T_OWE to *owe; throws DatabaseError naming the first that does
  // not fit.
  void CheckSlot(OweTotal* owe) const {
    const MeterReadingSet& row = *set_;
    if (!cr::LastReadFits(row.LAST_READ)) {
      ThrowMisfit("Column LAST_READ of", "holds", row.LAST_READ, cr::kLastReadDecimals,
                  cr::kLastReadTextLength);
    }
    owe->sum += row.T_OWE;
    owe->null_added = owe->null_added || row.T_OWE == kNullNumber;
    if (!cr::OweTotalFits(owe->sum, owe->null_added)) {
      ThrowMisfit("The sum of column T_OWE over the consumer's rows up to", "is", owe->sum,
                  cr::kOweDecimals, cr::kT_OWE.length);
    }
  }

  // The error of a number that does not fit: "<what> the row of CONS_NO c
  // (READ_TYPE t) <verb> <its text with the field's decimals>, wider than
  // the n characters of its field ...".
  [[noreturn]] void ThrowMisfit(const std::string& what, const char* verb, double value,
                                int decimals, size_t width) const {
    const MeterReadingSet& row = *set_;
    std::string text = what + " the row of ";
    text += row.CONS_NO.empty() ? std::string("an empty CONS_NO") : "CONS_NO " + row.CONS_NO;
    if (!row.READ_TYPE.empty()) text += " (READ_TYPE " + row.READ_TYPE + ")";
    text += std::string(" ") + verb + " " + FormatFixed(value, decimals);
    text += std::isfinite(value) ? ", wider than the " + std::to_string(width) +
                                       " characters of its field in kdata.dat"
                                 : std::string(", which is no number for its field in kdata.dat");
    text += "; the row was not used.";
    throw DatabaseError(kDriverError, text);
  }

  MeterReadingSet* set_;
  const ColumnMask late_;
  const uint32_t n_;
  RecordWriter writer_;
  std::string previous_cons_no_ = " ";
  int64_t ordinal_ = -1;
  OweTotal owe_;
  std::vector<si::Section> sections_;  // in creation order
  KeyIndex section_by_key_;            // key -> index in sections_
  section_names::SectionNameSet names_;
};

}  // namespace

bool RunDownloadJob(Platform* platform, MeterReadingSet* set, DownloadWork* work) {
  TracePhase phase("open");
  try {
    set->Open();
  } catch (const DatabaseError& e) {
    Warn(platform, e.errorText().empty()
                       ? FormatText(kMsgDatabaseReadFailed, "",
                                    static_cast<int>(e.returnCode()))
                       : e.errorText());
    return false;
  }
  if (!set->IsOpen()) {  // the connection prompt was cancelled
    Warn(platform, FormatText(kMsgDatabaseReadFailed, "", 0));
    return false;
  }
  if (set->IsEOF()) {
    CloseQuietly(set);
    Warn(platform, kMsgNoRecords);
    return false;
  }

  Counts counts;
  phase.Next("counting pass");
  try {
    counts = CountTable(set);
  } catch (const DatabaseError& e) {
    CloseQuietly(set);
    ReportReadFailure(platform, e);
    return false;
  }
  if (counts.consumers > si::kMaxConsumers) {
    CloseQuietly(set);
    Warn(platform, kMsgTooManyConsumers);
    return false;
  }
  const uint32_t n = counts.consumers;
  phase.Next("building pass");

  const std::string index_path = platform->WorkFilePath(kIndexWorkFile);
  std::unique_ptr<File> index = platform->OpenFile(index_path, OpenMode::kCreate);
  if (!index || !si::WriteHeader(index.get(), n)) {
    CloseQuietly(set);
    ReportWriteFailure(platform, index_path);
    return false;
  }

  Region records;
  Region column_area;
  if (!records.Allocate(platform, size_t{n} * cr::kRecordSize) ||
      !column_area.Allocate(platform, size_t{n} * si::kCellsPerConsumer)) {
    CloseQuietly(set);
    Warn(platform, kMsgOutOfMemory);
    return false;
  }
  const ColumnMask late = LateFirstRowColumns(set);
  Builder builder(set, n, records.data(), column_area.data(), counts.sections, late);
  ReadColumnsGuard guard(set);
  ReadListedColumns(set, false, late);

  try {
    set->MoveFirst();
  } catch (const DatabaseError& e) {
    CloseQuietly(set);
    ReportReadFailure(platform, e);
    return false;
  }
  // Exactly as many iterations as the counting pass found rows. After a
  // database error answered Retry or Ignore the next iteration works on the
  // row the set now holds, without moving first.
  for (uint32_t row = 0; row < counts.rows; ++row) {
    try {
      Builder::RowResult result = builder.HandleRow();
      if (result == Builder::RowResult::kSectionFull) {
        CloseQuietly(set);
        Warn(platform, kMsgSectionTooLarge);
        return false;
      }
      if (result == Builder::RowResult::kTooManyConsumers) {
        CloseQuietly(set);
        Warn(platform, kMsgUnexpectedError);
        return false;
      }
      set->MoveNext();
    } catch (const DatabaseError& e) {
      if (AskAboutDatabaseError(platform, e) == Answer::kAbort) {
        CloseQuietly(set);
        return false;
      }
    }
  }

  builder.Finish();
  if (!si::AppendColumnArea(index.get(), column_area.data(), n)) {
    CloseQuietly(set);
    ReportWriteFailure(platform, index_path);
    return false;
  }
  column_area.Reset();
  try {
    set->Close();
  } catch (const DatabaseError& e) {
    ReportReadFailure(platform, e);
    return false;
  }

  std::vector<uint8_t> slots = builder.names().Slots();
  if (!si::CompleteIndex(index.get(), builder.sections()) || !index->Close()) {
    ReportWriteFailure(platform, index_path);
    return false;
  }
  index.reset();
  // The index length is the size of the closed file on disk.
  uint64_t index_length = 0;
  std::unique_ptr<File> reopened = platform->OpenFile(index_path, OpenMode::kRead);
  if (!reopened || !reopened->Length(&index_length)) {
    ReportWriteFailure(platform, index_path);
    return false;
  }
  reopened.reset();

  work->records = std::move(records);
  work->consumer_count = n;
  work->name_count = static_cast<uint32_t>(builder.names().size());
  work->name_slots = std::move(slots);
  work->index_length = index_length;
  return true;
}

}  // namespace ravelink
