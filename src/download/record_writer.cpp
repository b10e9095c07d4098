// The download's record writer: rows encoded into blocks, blocks handed to
// a worker that decodes them and runs the first-row conversion and the
// reading-slot updates (see record_writer.h).
#include "download/record_writer.h"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/short_copy.h"

namespace ravelink {
namespace {

namespace cr = consumer_record;
namespace si = section_index;

// A block holds many rows; a few blocks in flight let the pass run ahead
// of the worker without holding much memory.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kMaxBlocks = 8;

// What a row hands over, each entry a kind byte then its fields:
//   kOpen: ordinal (u32), the FirstRow numbers (f64, in kFirstRowNumbers
//          order), the list name, the FirstRow texts (u32 length, bytes,
//          in kFirstRowTexts order);
//   kSlot: the reading type's position in kReadingTypes (u8), LAST_READ
//          and T_OWE (f64).
enum : uint8_t { kOpen = 1, kSlot = 2 };

template <typename T>
uint8_t* Put(uint8_t* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
  return at + sizeof value;
}

template <typename T>
const uint8_t* Get(const uint8_t* at, T* value) {
  std::memcpy(value, at, sizeof *value);
  return at + sizeof *value;
}

}  // namespace

RecordWriter::Composer::Composer(uint8_t* records, uint8_t* column_area, uint32_t consumers)
    : records_(records), column_area_(column_area), consumers_(consumers) {}

void RecordWriter::Composer::Open(uint32_t ordinal, const cr::FirstRow& values,
                                  const si::ListName& list_name) {
  if (ordinal >= consumers_) throw std::out_of_range("consumer ordinal beyond the records");
  Store();
  ordinal_ = ordinal;
  owe_total_ = 0;
  cr::MadeNoReplacement replacement = cr::ApplyFirstRow(work_, values);
  // The "dbbh" cell sees MADE_NO as the conversion leaves it.
  const std::string_view made_no =
      replacement.replace_made_no ? std::string_view(replacement.made_no_digits) : values.MADE_NO;
  si::ConsumerCells cells{made_no,         values.ASSET_NO, values.CONS_NO,
                          values.CONS_NAME, values.SECT_NO,  list_name};
  si::FillCells(column_area_, consumers_, ordinal, cells);
}

// T_OWE holds the running total after each slot; only the last one
// matters, so it is written when the record is stored.
void RecordWriter::Composer::Slot(const cr::ReadingType& type, double last_read, double t_owe) {
  cr::AddReadingSlot(work_, type, last_read, t_owe, &owe_total_);
  owe_total_pending_ = true;
}

// The work record carries over from one consumer to the next (the slots a
// consumer does not use keep an earlier consumer's text), so each record is
// the image as it stands when the next consumer opens.
void RecordWriter::Composer::Store() {
  if (ordinal_ < 0) return;
  if (owe_total_pending_) {
    cr::PutOweTotal(work_, owe_total_);
    owe_total_pending_ = false;
  }
  std::memcpy(records_ + static_cast<size_t>(ordinal_) * cr::kRecordSize, work_, cr::kRecordSize);
}

RecordWriter::RecordWriter(uint8_t* records, uint8_t* column_area, uint32_t consumers, Mode mode)
    : composer_(records, column_area, consumers), filling_(std::make_unique<Block>()) {
  filling_->bytes.resize(kBlockBytes);
  const bool threaded = mode == Mode::kWorker ||
                        (mode == Mode::kAuto && std::thread::hardware_concurrency() > 1);
  if (threaded) {
    try {
      worker_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller's thread does the work.
    }
  }
}

RecordWriter::~RecordWriter() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
    abandon_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void RecordWriter::OpenConsumer(uint32_t ordinal, const cr::FirstRow& values,
                                const si::ListName& list_name) {
  size_t need = 1 + sizeof(uint32_t) + sizeof(double) * std::size(cr::kFirstRowNumbers) +
                list_name.size();
  for (std::string_view cr::FirstRow::*text : cr::kFirstRowTexts)
    need += sizeof(uint32_t) + (values.*text).size();
  uint8_t* at = Reserve(need);
  *at++ = kOpen;
  at = Put(at, ordinal);
  for (double cr::FirstRow::*number : cr::kFirstRowNumbers) at = Put(at, values.*number);
  std::memcpy(at, list_name.data(), list_name.size());
  at += list_name.size();
  for (std::string_view cr::FirstRow::*member : cr::kFirstRowTexts) {
    const std::string_view text = values.*member;
    at = Put(at, static_cast<uint32_t>(text.size()));
    CopyShort(at, text.data(), text.size());
    at += text.size();
  }
}

void RecordWriter::AddSlot(const cr::ReadingType& type, double last_read, double t_owe) {
  uint8_t* at = Reserve(1 + 1 + 2 * sizeof(double));
  *at++ = kSlot;
  *at++ = static_cast<uint8_t>(&type - cr::kReadingTypes);
  at = Put(at, last_read);
  Put(at, t_owe);
}

void RecordWriter::Finish() {
  if (finished_) return;
  finished_ = true;
  Publish(false);
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  if (failure_) std::rethrow_exception(failure_);
  composer_.Store();
}

uint8_t* RecordWriter::Reserve(size_t need) {
  if (filling_->used + need > filling_->bytes.size()) {
    Publish(true);
    if (need > filling_->bytes.size()) filling_->bytes.resize(need);
  }
  uint8_t* at = filling_->bytes.data() + filling_->used;
  filling_->used += need;
  return at;
}

void RecordWriter::Publish(bool refill) {
  if (filling_->used == 0) return;
  if (!worker_.joinable()) {
    Decode(*filling_);
    filling_->used = 0;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  full_.push_back(std::move(filling_));
  changed_.notify_all();
  if (!refill) {
    filling_ = std::make_unique<Block>();  // empty: nothing more comes
    return;
  }
  if (free_.empty() && blocks_ < kMaxBlocks) {
    ++blocks_;
    lock.unlock();
    filling_ = std::make_unique<Block>();
    filling_->bytes.resize(kBlockBytes);
    return;
  }
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = std::move(free_.back());
  free_.pop_back();
}

void RecordWriter::Decode(const Block& block) {
  const uint8_t* at = block.bytes.data();
  const uint8_t* const end = at + block.used;
  while (at < end) {
    const uint8_t kind = *at++;
    if (kind == kOpen) {
      uint32_t ordinal = 0;
      at = Get(at, &ordinal);
      cr::FirstRow values;
      for (double cr::FirstRow::*number : cr::kFirstRowNumbers) at = Get(at, &(values.*number));
      si::ListName list_name;
      std::memcpy(list_name.data(), at, list_name.size());
      at += list_name.size();
      for (std::string_view cr::FirstRow::*member : cr::kFirstRowTexts) {
        uint32_t size = 0;
        at = Get(at, &size);
        values.*member = std::string_view(reinterpret_cast<const char*>(at), size);
        at += size;
      }
      composer_.Open(ordinal, values, list_name);
    } else {
      const cr::ReadingType& type = cr::kReadingTypes[*at++];
      double last_read = 0, t_owe = 0;
      at = Get(at, &last_read);
      at = Get(at, &t_owe);
      composer_.Slot(type, last_read, t_owe);
    }
  }
}

void RecordWriter::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !full_.empty() || closing_; });
    if (full_.empty()) return;  // closing, and every block is done
    std::unique_ptr<Block> block = std::move(full_.front());
    full_.pop_front();
    // After a failure, or once the writer is dropped, blocks are only
    // given back, so the pass never waits for one in vain.
    const bool skip = abandon_ || failure_ != nullptr;
    lock.unlock();
    if (!skip) {
      try {
        Decode(*block);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        lock.unlock();
      }
    }
    block->used = 0;
    lock.lock();
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace ravelink
