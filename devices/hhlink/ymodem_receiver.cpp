// YMODEM receiver: the batch header, the data blocks, the end of the file
// and the end of the batch, each with bounded waits and retries.
#include "ymodem_receiver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "ymodem_format.h"

namespace hhlink {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimedOutByte = -1;
constexpr int kClosedByte = -2;
// Invitations for the block 0 that ends the batch, after the file is complete.
constexpr int kEndOfBatchTries = 3;

// Milliseconds left until `deadline`, rounded up, never negative.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// What the receiver found at the start of the line.
enum class Event { kBlock, kEot, kCancel, kBad, kTimedOut, kClosed };

class Receiver {
 public:
  Receiver(SerialPort* port, const Timeouts& timeouts, ReceiveObserver* observer)
      : port_(port), timeouts_(timeouts), observer_(observer) {}

  ReceiveStatus Run(OwnedRegion* file);

 private:
  ReceiveStatus ReceiveHeader(HeaderInfo* header);
  ReceiveStatus ReceiveData(OwnedRegion* file);
  ReceiveStatus ReceiveBlocks(OwnedRegion* file);
  // Where the data blocks stand: the number of the block awaited, the bytes
  // taken, and the failures counted since the last good block.
  struct BlockState {
    uint8_t expected = 1;
    uint64_t received = 0;
    int retries = 0;
    int repeats = 0;
    bool early_eot = false;
    // Nothing taken yet: block 1 is awaited and block 0 was the last.
    bool AtStart() const { return expected == 1 && received == 0; }
  };
  // The steps of ReceiveBlocks for what ReadPacket found: each answers the
  // sender, and returns the result when the file ends, nullopt to go on.
  std::optional<ReceiveStatus> OnEot(BlockState* state);
  std::optional<ReceiveStatus> OnMissedBlock(Event event, BlockState* state);  // kTimedOut, kBad
  std::optional<ReceiveStatus> OnBlock(OwnedRegion* file, BlockState* state);
  std::optional<ReceiveStatus> OnRepeatedBlock(BlockState* state);  // the block before `expected`
  ReceiveStatus FinishFile();
  ReceiveStatus FinishBatch();

  // Waits up to `timeout_ms` for a block, EOT or cancel; noise and single CAN
  // bytes before it are skipped. A block lands in frame_; block_number_ and
  // block_size_ describe it.
  Event ReadPacket(int timeout_ms);
  // Reads the check after the data in the mode the sender is expected to
  // use, and switches mode when the block carries the other check.
  Event CheckBlock();

  // Waits at most timeout_ms, and never past the file's deadline while one
  // is set (then expired_ is set).
  int ReadByte(int timeout_ms);
  int ReadByteBy(Clock::time_point deadline) { return ReadByte(MillisecondsUntil(deadline)); }
  // Discards input until the line has been quiet for quiet_ms (at most
  // block_ms in all); false when the line closed.
  bool Purge();
  bool Send(uint8_t byte) { return port_->Write(&byte, 1); }
  void Cancel();

  SerialPort* port_;
  Timeouts timeouts_;
  ReceiveObserver* observer_;  // may be null
  uint8_t input_[4096];
  size_t input_pos_ = 0;
  size_t input_end_ = 0;
  bool closed_ = false;
  bool sum_mode_ = false;  // the sender sends 8-bit sums instead of CRCs
  uint8_t frame_[kMaxFrameSize];
  uint8_t block_number_ = 0;
  size_t block_size_ = 0;
  uint64_t file_size_ = 0;
  bool has_deadline_ = false;
  Clock::time_point deadline_;
  bool expired_ = false;
};

int Receiver::ReadByte(int timeout_ms) {
  if (input_pos_ == input_end_) {
    if (closed_) return kClosedByte;
    if (has_deadline_) {
      const int left = MillisecondsUntil(deadline_);
      if (left == 0) {
        expired_ = true;
        return kTimedOutByte;
      }
      timeout_ms = std::min(timeout_ms, left);
    }
    const long n = port_->Read(input_, sizeof input_, timeout_ms);
    if (n == SerialPort::kClosed) {
      closed_ = true;
      return kClosedByte;
    }
    if (n <= 0) return kTimedOutByte;
    input_pos_ = 0;
    input_end_ = static_cast<size_t>(n);
  }
  return input_[input_pos_++];
}

bool Receiver::Purge() {
  const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeouts_.block_ms);
  for (;;) {
    const int wait = std::min(timeouts_.quiet_ms, MillisecondsUntil(limit));
    const int c = ReadByte(wait);
    if (c == kClosedByte) return false;
    if (c == kTimedOutByte || MillisecondsUntil(limit) == 0) return true;
  }
}

void Receiver::Cancel() {
  const uint8_t cancel[] = {kCan, kCan, kCan, kCan, kCan};
  port_->Write(cancel, sizeof cancel);
}

Event Receiver::ReadPacket(int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int c = ReadByteBy(deadline);
  for (;;) {
    if (c == kTimedOutByte) return Event::kTimedOut;
    if (c == kClosedByte) return Event::kClosed;
    if (c == kSoh || c == kStx) break;
    if (c == kEot) return Event::kEot;
    if (c == kCan) {
      // Only two in a row cancel; a lone CAN is noise.
      const int next = ReadByte(timeouts_.byte_ms);
      if (next == kCan) return Event::kCancel;
      if (next == kClosedByte) return Event::kClosed;
      c = (next == kTimedOutByte) ? ReadByteBy(deadline) : next;
      continue;
    }
    c = ReadByteBy(deadline);
  }
  block_size_ = (c == kStx) ? kLongBlockSize : kShortBlockSize;
  // Number, complement, data and the first check byte; a gap longer than
  // byte_ms inside them makes a short (bad) block.
  const size_t need = 2 + block_size_ + kSumSize;
  for (size_t i = 0; i < need; ++i) {
    const int b = ReadByte(timeouts_.byte_ms);
    if (b == kClosedByte) return Event::kClosed;
    if (b == kTimedOutByte) return Event::kBad;
    frame_[kNumberOffset + i] = static_cast<uint8_t>(b);
  }
  if ((frame_[kNumberOffset] ^ frame_[kComplementOffset]) != 0xFF) return Event::kBad;
  block_number_ = frame_[kNumberOffset];
  return CheckBlock();
}

Event Receiver::CheckBlock() {
  const uint8_t* data = frame_ + kDataOffset;
  const uint8_t first = data[block_size_];
  const auto crc_matches = [&](int second) {
    return Crc16(data, block_size_) == static_cast<uint16_t>((first << 8) | second);
  };
  if (sum_mode_) {
    if (Sum8(data, block_size_) == first) return Event::kBlock;
    // Perhaps the sender went back to CRCs: the second byte follows at once.
    const int second = ReadByte(timeouts_.byte_ms);
    if (second == kClosedByte) return Event::kClosed;
    if (second == kTimedOutByte || !crc_matches(second)) return Event::kBad;
    sum_mode_ = false;
    return Event::kBlock;
  }
  const int second = ReadByte(timeouts_.byte_ms);
  if (second == kClosedByte) return Event::kClosed;
  if (second != kTimedOutByte) return crc_matches(second) ? Event::kBlock : Event::kBad;
  // One byte short: a sender that fell back to 8-bit sums.
  if (Sum8(data, block_size_) != first) return Event::kBad;
  sum_mode_ = true;
  return Event::kBlock;
}

ReceiveStatus Receiver::ReceiveHeader(HeaderInfo* header) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeouts_.first_header_ms);
  int bad = 0;
  for (;;) {
    const int left = MillisecondsUntil(deadline);
    if (left == 0) {
      Cancel();
      return ReceiveStatus::kTimedOut;
    }
    // A 'C' asks for CRC blocks; a sender also takes it as NAK for a bad
    // block 0, so the receiver never sends NAK before block 0 (a NAK would
    // switch many senders to 8-bit sums).
    if (!Send(kCrcInvite)) return ReceiveStatus::kClosed;
    const Event event = ReadPacket(std::min(timeouts_.invite_ms, left));
    if (event == Event::kTimedOut || event == Event::kEot) continue;  // EOT: an earlier transfer
    if (event == Event::kClosed) return ReceiveStatus::kClosed;
    if (event == Event::kCancel) return ReceiveStatus::kCancelled;
    if (event == Event::kBlock && block_number_ == 0) {
      *header = ParseHeaderBlock(frame_ + kDataOffset, block_size_);
      return ReceiveStatus::kReceived;
    }
    // A bad block, or a data block of some earlier transfer.
    if (++bad > timeouts_.max_retries) {
      Cancel();
      return ReceiveStatus::kProtocolError;
    }
    if (!Purge()) return ReceiveStatus::kClosed;
  }
}

ReceiveStatus Receiver::ReceiveData(OwnedRegion* file) {
  // However the sender behaves (a trickle of bytes each just inside
  // byte_ms, blocks repeated), the file ends within its deadline.
  has_deadline_ = true;
  deadline_ = Clock::now() + std::chrono::milliseconds(FileDeadlineMs(timeouts_, file_size_));
  const ReceiveStatus status = ReceiveBlocks(file);
  has_deadline_ = false;
  return status;
}

ReceiveStatus Receiver::ReceiveBlocks(OwnedRegion* file) {
  BlockState state;
  for (;;) {
    const Event event = ReadPacket(timeouts_.block_ms);
    if (expired_) {
      Cancel();
      return ReceiveStatus::kTimedOut;
    }
    std::optional<ReceiveStatus> end;
    switch (event) {
      case Event::kClosed:
        return ReceiveStatus::kClosed;
      case Event::kCancel:
        return ReceiveStatus::kCancelled;
      case Event::kEot:
        end = OnEot(&state);
        break;
      case Event::kTimedOut:
      case Event::kBad:
        end = OnMissedBlock(event, &state);
        break;
      case Event::kBlock:
        end = OnBlock(file, &state);
        break;
    }
    if (end) return *end;
  }
}

std::optional<ReceiveStatus> Receiver::OnEot(BlockState* state) {
  if (state->received == file_size_) return ReceiveStatus::kReceived;
  // Before the end an EOT is line noise until it is repeated; a repeated
  // one means the file is shorter than block 0 said.
  if (state->early_eot) {
    Cancel();
    return ReceiveStatus::kProtocolError;
  }
  state->early_eot = true;
  if (!Send(kNak)) return ReceiveStatus::kClosed;
  return std::nullopt;
}

std::optional<ReceiveStatus> Receiver::OnMissedBlock(Event event, BlockState* state) {
  if (++state->retries > timeouts_.max_retries) {
    Cancel();
    return event == Event::kBad ? ReceiveStatus::kProtocolError : ReceiveStatus::kTimedOut;
  }
  if (event == Event::kBad && !Purge()) return ReceiveStatus::kClosed;
  if (event == Event::kTimedOut && state->AtStart()) {
    // The ACK of block 0 or the invitation was lost: repeat both (a sender
    // waiting for the invitation ignores the ACK).
    if (!Send(kAck) || !Send(kCrcInvite)) return ReceiveStatus::kClosed;
  } else if (!Send(kNak)) {
    return ReceiveStatus::kClosed;
  }
  return std::nullopt;
}

std::optional<ReceiveStatus> Receiver::OnBlock(OwnedRegion* file, BlockState* state) {
  if (block_number_ == static_cast<uint8_t>(state->expected - 1)) return OnRepeatedBlock(state);
  if (block_number_ != state->expected || state->received >= file_size_) {
    // Out of order, or data past the size of block 0: the two sides no
    // longer agree.
    Cancel();
    return ReceiveStatus::kProtocolError;
  }
  const size_t take =
      static_cast<size_t>(std::min<uint64_t>(block_size_, file_size_ - state->received));
  std::memcpy(file->data() + state->received, frame_ + kDataOffset, take);
  state->received += take;
  ++state->expected;  // wraps at 256
  state->retries = 0;
  state->repeats = 0;
  state->early_eot = false;
  if (!Send(kAck)) return ReceiveStatus::kClosed;
  if (observer_ != nullptr) observer_->Progress(state->received, file_size_);
  return std::nullopt;
}

std::optional<ReceiveStatus> Receiver::OnRepeatedBlock(BlockState* state) {
  if (state->AtStart()) {
    // Block 0 again, for an invitation the sender had queued: it was
    // acknowledged already, so it gets no answer.
    if (++state->retries > timeouts_.max_retries) {
      Cancel();
      return ReceiveStatus::kProtocolError;
    }
    return std::nullopt;
  }
  // Our ACK was lost and the sender repeats the previous block; a sender
  // that keeps repeating it is not listening.
  if (++state->repeats > timeouts_.max_retries) {
    Cancel();
    return ReceiveStatus::kProtocolError;
  }
  if (!Send(kAck)) return ReceiveStatus::kClosed;
  return std::nullopt;
}

ReceiveStatus Receiver::FinishFile() {
  // The first EOT is answered with NAK: a real end is repeated, line noise
  // is not. A sender that does not repeat it is taken at its word.
  if (!Send(kNak)) return ReceiveStatus::kClosed;
  switch (ReadPacket(timeouts_.block_ms)) {
    case Event::kCancel:
      return ReceiveStatus::kCancelled;
    case Event::kBlock:
      Cancel();
      return ReceiveStatus::kProtocolError;
    case Event::kClosed:  // the file is complete; the sender has gone
      return ReceiveStatus::kReceived;
    case Event::kEot:
    case Event::kTimedOut:
    case Event::kBad:
      break;
  }
  return Send(kAck) ? ReceiveStatus::kReceived : ReceiveStatus::kClosed;
}

ReceiveStatus Receiver::FinishBatch() {
  // The file is complete; the block 0 with an empty name closes the batch.
  // Whatever the sender does now cannot spoil the file, except sending a
  // second one, which the handheld never does.
  for (int attempt = 0; attempt < kEndOfBatchTries; ++attempt) {
    if (!Send(kCrcInvite)) return ReceiveStatus::kReceived;
    switch (ReadPacket(timeouts_.block_ms)) {
      case Event::kBlock:
        if (block_number_ != 0) break;
        if (!ParseHeaderBlock(frame_ + kDataOffset, block_size_).end_of_batch) {
          Cancel();
          return ReceiveStatus::kProtocolError;
        }
        Send(kAck);
        return ReceiveStatus::kReceived;
      case Event::kEot:  // our ACK of the EOT was lost
        if (!Send(kAck)) return ReceiveStatus::kReceived;
        break;
      case Event::kBad:
        if (!Purge()) return ReceiveStatus::kReceived;
        break;
      case Event::kTimedOut:
        break;
      case Event::kClosed:
      case Event::kCancel:
        return ReceiveStatus::kReceived;
    }
  }
  return ReceiveStatus::kReceived;
}

ReceiveStatus Receiver::Run(OwnedRegion* file) {
  HeaderInfo header;
  ReceiveStatus status = ReceiveHeader(&header);
  if (status != ReceiveStatus::kReceived) return status;
  if (header.end_of_batch) {
    Send(kAck);
    return ReceiveStatus::kNoFile;
  }
  if (!header.has_size) {
    Cancel();
    return ReceiveStatus::kNoSize;
  }
  if (header.size > kMaxFileSize) {
    Cancel();
    return ReceiveStatus::kTooLarge;
  }
  file_size_ = header.size;
  if (observer_ != nullptr) observer_->Announced(header.name, file_size_);
  // A sender that had several invitations queued answers each with block 0
  // again: let those copies pass before the one ACK and invitation.
  if (!Purge()) return ReceiveStatus::kClosed;
  if (!file->Allocate(static_cast<size_t>(file_size_))) {
    Cancel();
    return ReceiveStatus::kNoMemory;
  }
  if (!Send(kAck) || !Send(kCrcInvite)) return ReceiveStatus::kClosed;
  status = ReceiveData(file);
  if (status == ReceiveStatus::kReceived) status = FinishFile();
  if (status == ReceiveStatus::kReceived) status = FinishBatch();
  return status;
}

}  // namespace

const char* ReceiveStatusName(ReceiveStatus status) {
  switch (status) {
    case ReceiveStatus::kReceived: return "received";
    case ReceiveStatus::kTimedOut: return "timed out";
    case ReceiveStatus::kClosed: return "line closed";
    case ReceiveStatus::kCancelled: return "cancelled by the sender";
    case ReceiveStatus::kProtocolError: return "protocol error";
    case ReceiveStatus::kNoSize: return "no size in block 0";
    case ReceiveStatus::kTooLarge: return "file too large";
    case ReceiveStatus::kNoFile: return "empty batch";
    case ReceiveStatus::kNoMemory: return "out of memory";
    case ReceiveStatus::kNoDevice: return "no such serial device";
  }
  return "unknown";
}

ReceiveStatus ReceiveFile(SerialPort* port, const Timeouts& timeouts, OwnedRegion* file,
                          ReceiveObserver* observer) {
  file->Reset();
  Receiver receiver(port, timeouts, observer);
  const ReceiveStatus status = receiver.Run(file);
  if (status != ReceiveStatus::kReceived) file->Reset();
  return status;
}

}  // namespace hhlink
