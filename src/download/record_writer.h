// RecordWriter: composes the download's consumer records and their cells in
// the section index's column area from the building pass's rows. The pass
// hands over what each row contributes (a consumer's first-row values, a
// reading slot) and goes on reading the table; a worker thread does the
// conversion and the formatting meanwhile. On a machine with one processor,
// or when no thread can be started, the same work is done in the caller's
// thread. Either way the records and cells are exactly those of the rows in
// the order given.
#ifndef RAVELINK_DOWNLOAD_RECORD_WRITER_H_
#define RAVELINK_DOWNLOAD_RECORD_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/consumer_record.h"
#include "formats/section_index.h"

namespace ravelink {

class RecordWriter {
 public:
  enum class Mode {
    kAuto,    // a worker thread where there is more than one processor
    kWorker,  // a worker thread (the caller's thread if none can start)
    kInline,  // the caller's thread
  };

  // records: room for `consumers` records; column_area: the index's cells
  // for `consumers` (section_index::FillCells). Neither is touched by the
  // caller until Finish has returned.
  RecordWriter(uint8_t* records, uint8_t* column_area, uint32_t consumers, Mode mode = Mode::kAuto);
  // Stops the worker; what Finish did not complete is left undone.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Consumer `ordinal` (the previous one plus one, < consumers) opens with
  // its first row: the previous consumer's record is complete, this one's
  // gets the first-row conversion of `values` and its cells these values
  // (MADE_NO as the conversion leaves it) and `list_name`. The texts are
  // copied: the caller may change them once the call returns.
  void OpenConsumer(uint32_t ordinal, const consumer_record::FirstRow& values,
                    const section_index::ListName& list_name);
  // A row of the open consumer whose READ_TYPE names `type`.
  void AddSlot(const consumer_record::ReadingType& type, double last_read, double t_owe);
  // Completes the last record and waits until everything handed over is
  // written. Rethrows what the conversion threw (it allocates). Once only.
  void Finish();

  bool threaded() const { return worker_.joinable(); }

 private:
  // The records being composed: the conversion's state, owned by the worker
  // while it runs.
  class Composer {
   public:
    Composer(uint8_t* records, uint8_t* column_area, uint32_t consumers);
    void Open(uint32_t ordinal, const consumer_record::FirstRow& values,
              const section_index::ListName& list_name);
    void Slot(const consumer_record::ReadingType& type, double last_read, double t_owe);
    // Copies the open record into the records at its ordinal.
    void Store();

   private:
    uint8_t* records_;
    uint8_t* column_area_;
    uint32_t consumers_;
    int64_t ordinal_ = -1;
    double owe_total_ = 0;
    bool owe_total_pending_ = false;  // T_OWE not yet written for owe_total_
    uint8_t work_[consumer_record::kRecordSize] = {};
  };

  // A block of handed-over rows, encoded one after the other.
  struct Block {
    std::vector<uint8_t> bytes;
    size_t used = 0;
  };

  // Room for `need` more bytes in the block being filled.
  uint8_t* Reserve(size_t need);
  // Hands the filled block over (or, inline, works through it); with
  // `refill`, takes a block to fill next, waiting for one when all are in
  // flight.
  void Publish(bool refill);
  void Decode(const Block& block);
  void Work();  // the worker's loop

  Composer composer_;
  std::unique_ptr<Block> filling_;
  // Blocks handed over and blocks free for filling, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Block>> full_;
  std::vector<std::unique_ptr<Block>> free_;
  size_t blocks_ = 1;  // in all
  bool closing_ = false;
  bool abandon_ = false;
  std::exception_ptr failure_;  // what the worker's conversion threw
  bool finished_ = false;
  std::thread worker_;
};

}  // namespace ravelink

#endif  // RAVELINK_DOWNLOAD_RECORD_WRITER_H_
