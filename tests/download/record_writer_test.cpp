// Tests of RecordWriter: the records and cells it composes, with a worker
// and in the caller's thread, against the conversions applied one row after
// the other; a stream many blocks long, a text longer than a block, a
// writer dropped before it finishes, and a conversion that throws.
#include "download/record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/consumer_record.h"
#include "formats/section_index.h"

namespace ravelink {
namespace {

namespace cr = consumer_record;
namespace si = section_index;

// One consumer of the stream: its first-row values (owned) and its slots.
struct Consumer {
  std::vector<std::string> texts;  // in kFirstRowTexts order
  std::vector<double> numbers;     // in kFirstRowNumbers order
  si::ListName list_name{};
  struct Slot {
    size_t type;
    double last_read;
    double t_owe;
  };
  std::vector<Slot> slots;

  cr::FirstRow Values() const {
    cr::FirstRow values;
    for (size_t i = 0; i < std::size(cr::kFirstRowTexts); ++i)
      values.*cr::kFirstRowTexts[i] = texts[i];
    for (size_t i = 0; i < std::size(cr::kFirstRowNumbers); ++i)
      values.*cr::kFirstRowNumbers[i] = numbers[i];
    return values;
  }
};

// Consumers with texts of every length up to `longest` bytes (GBK
// double-byte characters among them), MADE_NO with and without a '-',
// values with decimals, and 0 to 8 slots of random types (none: T_OWE
// stays the first row's; repeats: the same slot written again).
std::vector<Consumer> MakeConsumers(size_t count, size_t longest, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Consumer> out(count);
  for (size_t c = 0; c < count; ++c) {
    Consumer& k = out[c];
    for (size_t i = 0; i < std::size(cr::kFirstRowTexts); ++i) {
      std::string text;
      const size_t length = rng() % (longest + 1);
      while (text.size() < length) text += (rng() % 3 == 0) ? "\xb5\xe7" : std::to_string(rng() % 10);
      k.texts.push_back(text);
    }
    if (c % 2 == 0) k.texts[7] = "MD-" + std::to_string(c);  // MADE_NO: digits after the '-'
    for (size_t i = 0; i < std::size(cr::kFirstRowNumbers); ++i)
      k.numbers.push_back(static_cast<double>(rng() % 10000000) / 100);
    for (size_t i = 0; i < k.list_name.size(); ++i)
      k.list_name[i] = static_cast<char>('A' + (c + i) % 26);
    const size_t slots = rng() % 9;
    for (size_t s = 0; s < slots; ++s)
      k.slots.push_back({rng() % cr::kReadingTypeCount, static_cast<double>(rng() % 100000) / 100,
                         static_cast<double>(rng() % 100000) / 100});
  }
  return out;
}

struct Output {
  std::vector<uint8_t> records;
  std::vector<uint8_t> cells;
};

// The conversions one row after the other on one work record, stored at
// each consumer's ordinal when the next one opens.
Output Reference(const std::vector<Consumer>& consumers) {
  const uint32_t n = static_cast<uint32_t>(consumers.size());
  Output out{std::vector<uint8_t>(n * cr::kRecordSize), std::vector<uint8_t>(n * si::kCellsPerConsumer)};
  uint8_t work[cr::kRecordSize] = {};
  for (uint32_t c = 0; c < n; ++c) {
    const cr::FirstRow values = consumers[c].Values();
    cr::MadeNoReplacement replacement = cr::ApplyFirstRow(work, values);
    const std::string made_no =
        replacement.replace_made_no ? replacement.made_no_digits : std::string(values.MADE_NO);
    si::FillCells(out.cells.data(), n, c,
                  si::ConsumerCells{made_no, values.ASSET_NO, values.CONS_NO, values.CONS_NAME,
                                    values.SECT_NO, consumers[c].list_name});
    double total = 0;
    for (const Consumer::Slot& s : consumers[c].slots) {
      cr::ApplyReadingSlot(work, std::to_string(cr::kReadingTypes[s.type].code), s.last_read,
                           s.t_owe, &total);
    }
    std::memcpy(out.records.data() + c * cr::kRecordSize, work, cr::kRecordSize);
  }
  return out;
}

Output Written(const std::vector<Consumer>& consumers, RecordWriter::Mode mode, bool* threaded) {
  const uint32_t n = static_cast<uint32_t>(consumers.size());
  Output out{std::vector<uint8_t>(n * cr::kRecordSize), std::vector<uint8_t>(n * si::kCellsPerConsumer)};
  RecordWriter writer(out.records.data(), out.cells.data(), n, mode);
  *threaded = writer.threaded();
  for (uint32_t c = 0; c < n; ++c) {
    // The writer copies the texts: they change right after the call, as
    // the set's members do with the next fetch.
    Consumer copy = consumers[c];
    writer.OpenConsumer(c, copy.Values(), copy.list_name);
    for (std::string& text : copy.texts) text.assign(text.size(), '#');
    for (const Consumer::Slot& s : consumers[c].slots)
      writer.AddSlot(cr::kReadingTypes[s.type], s.last_read, s.t_owe);
  }
  writer.Finish();
  return out;
}

// Records differ first at which consumer and byte, for a readable failure.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            size_t unit) {
  if (got.size() != want.size()) return "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i])
      return "unit " + std::to_string(i / unit) + " byte " + std::to_string(i % unit);
  }
  return "";
}

TEST(RecordWriterTest, WorkerAndCallersThreadComposeTheRecordsOfTheRowsInOrder) {
  struct Case {
    const char* what;
    size_t consumers;
    size_t longest;
  };
  // 3000 consumers with texts up to 255 bytes hand over about 6 MB: many
  // times the blocks in flight, so the pass waits for the worker and
  // blocks are reused.
  const Case cases[] = {{"one consumer", 1, 20}, {"short texts", 500, 16}, {"many blocks", 3000, 255}};
  for (const Case& c : cases) {
    const std::vector<Consumer> consumers = MakeConsumers(c.consumers, c.longest, 7);
    const Output want = Reference(consumers);
    for (RecordWriter::Mode mode : {RecordWriter::Mode::kWorker, RecordWriter::Mode::kInline}) {
      bool threaded = false;
      const Output got = Written(consumers, mode, &threaded);
      EXPECT_EQ(threaded, mode == RecordWriter::Mode::kWorker) << c.what;
      EXPECT_EQ(FirstDifference(got.records, want.records, cr::kRecordSize), "") << c.what;
      EXPECT_EQ(FirstDifference(got.cells, want.cells, si::kCellsPerConsumer), "") << c.what;
    }
  }
}

TEST(RecordWriterTest, ATextLongerThanABlockIsHandedOverWhole) {
  std::vector<Consumer> consumers = MakeConsumers(3, 10, 11);
  consumers[1].texts[2] = std::string(200000, 'N');  // CONS_NAME
  const Output want = Reference(consumers);
  for (RecordWriter::Mode mode : {RecordWriter::Mode::kWorker, RecordWriter::Mode::kInline}) {
    bool threaded = false;
    const Output got = Written(consumers, mode, &threaded);
    EXPECT_EQ(FirstDifference(got.records, want.records, cr::kRecordSize), "");
    EXPECT_EQ(FirstDifference(got.cells, want.cells, si::kCellsPerConsumer), "");
  }
}

TEST(RecordWriterTest, AWriterDroppedBeforeItFinishesStopsItsWorker) {
  // More than the blocks in flight, so the worker holds some when dropped.
  const std::vector<Consumer> consumers = MakeConsumers(2000, 255, 3);
  std::vector<uint8_t> records(consumers.size() * cr::kRecordSize);
  std::vector<uint8_t> cells(consumers.size() * si::kCellsPerConsumer);
  {
    RecordWriter writer(records.data(), cells.data(), static_cast<uint32_t>(consumers.size()),
                        RecordWriter::Mode::kWorker);
    for (uint32_t c = 0; c < consumers.size(); ++c)
      writer.OpenConsumer(c, consumers[c].Values(), consumers[c].list_name);
  }  // no Finish: the destructor must return, and nothing runs afterwards
  SUCCEED();
}

TEST(RecordWriterTest, WhatTheConversionThrowsComesBackByFinish) {
  const std::vector<Consumer> consumers = MakeConsumers(2, 10, 5);
  for (RecordWriter::Mode mode : {RecordWriter::Mode::kWorker, RecordWriter::Mode::kInline}) {
    std::vector<uint8_t> records(2 * cr::kRecordSize);
    std::vector<uint8_t> cells(2 * si::kCellsPerConsumer);
    RecordWriter writer(records.data(), cells.data(), 2, mode);
    EXPECT_THROW(
        {
          writer.OpenConsumer(0, consumers[0].Values(), consumers[0].list_name);
          writer.OpenConsumer(2, consumers[1].Values(), consumers[1].list_name);  // no room
          writer.Finish();
        },
        std::out_of_range);
  }
}

}  // namespace
}  // namespace ravelink
