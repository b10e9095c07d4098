// YMODEM sender: block 0, 1K data blocks with CRC-16, EOT, closing block 0.
#include "cli_support/ymodem_sender.h"

#include <chrono>
#include <cstring>

#include "hhlink/ymodem_format.h"

namespace ravelink {
namespace tools {
namespace ymodem {
namespace {

using Clock = std::chrono::steady_clock;
using hhlink::CrcFrame;
using hhlink::kAck;
using hhlink::kCan;
using hhlink::kCrcInvite;
using hhlink::kEot;
using hhlink::kLongBlockSize;
using hhlink::kNak;
using hhlink::kPad;
using hhlink::kShortBlockSize;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

enum class Reply { kAck, kNak, kCrcInvite, kCancel, kTimedOut, kClosed };

class Sender {
 public:
  Sender(SerialLine* line, const Timeouts& t) : line_(line), t_(t) {}

  // The next meaningful byte within `ms`: ACK, NAK, 'C' or CAN CAN; any
  // other byte (line noise, a lone CAN) is skipped.
  Reply Next(int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    bool saw_can = false;
    for (;;) {
      uint8_t b;
      long r = line_->Read(&b, 1, RemainingMs(deadline));
      if (r == SerialLine::kClosed) return Reply::kClosed;
      if (r == SerialLine::kTimedOut) return Reply::kTimedOut;
      if (b == kCan) {
        if (saw_can) return Reply::kCancel;
        saw_can = true;
        continue;
      }
      saw_can = false;
      if (b == kAck) return Reply::kAck;
      if (b == kNak) return Reply::kNak;
      if (b == kCrcInvite) return Reply::kCrcInvite;
    }
  }

  // Sends `frame` until it is acknowledged. A 'C' counts as a request to
  // resend only when `invite_is_nak` (block 0: the receiver did not get it).
  SendStatus SendUntilAck(const std::vector<uint8_t>& frame, bool invite_is_nak) {
    for (int attempt = 0; attempt <= t_.max_retries; ++attempt) {
      if (!line_->Write(frame.data(), frame.size())) return SendStatus::kClosed;
      started_ = true;
      // Stray invitations do not extend the wait for this attempt.
      Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(t_.reply_ms);
      for (;;) {
        Reply r = Next(RemainingMs(deadline));
        if (r == Reply::kAck) return SendStatus::kSent;
        if (r == Reply::kCancel) return SendStatus::kCancelled;
        if (r == Reply::kClosed) return SendStatus::kClosed;
        if (r == Reply::kCrcInvite && !invite_is_nak) continue;
        break;  // NAK, an invitation for block 0, or silence: send again
      }
    }
    return SendStatus::kGaveUp;
  }

  // Waits for the receiver's 'C'.
  SendStatus WaitInvite(int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = RemainingMs(deadline);
      if (left == 0) return SendStatus::kNoReceiver;
      Reply r = Next(left);
      if (r == Reply::kCrcInvite) return SendStatus::kSent;
      if (r == Reply::kCancel) return SendStatus::kCancelled;
      if (r == Reply::kClosed) return SendStatus::kClosed;
      if (r == Reply::kTimedOut) return SendStatus::kNoReceiver;
    }
  }

  SendStatus SendEot() {
    const uint8_t eot = kEot;
    for (int attempt = 0; attempt <= t_.max_retries; ++attempt) {
      if (!line_->Write(&eot, 1)) return SendStatus::kClosed;
      Reply r = Next(t_.reply_ms);
      if (r == Reply::kAck) return SendStatus::kSent;
      if (r == Reply::kCancel) return SendStatus::kCancelled;
      if (r == Reply::kClosed) return SendStatus::kClosed;
    }
    return SendStatus::kGaveUp;
  }

  void Cancel() {
    if (!started_) return;
    const uint8_t can[] = {kCan, kCan, kCan, kCan, kCan};
    line_->Write(can, sizeof can);
  }

 private:
  SerialLine* line_;
  Timeouts t_;
  bool started_ = false;
};

}  // namespace

const char* SendStatusText(SendStatus status) {
  switch (status) {
    case SendStatus::kSent:
      return "sent";
    case SendStatus::kNoReceiver:
      return "no receiver asked for the file (no 'C' on the line)";
    case SendStatus::kCancelled:
      return "the receiver cancelled the transfer";
    case SendStatus::kGaveUp:
      return "the receiver did not acknowledge a block after all resends";
    case SendStatus::kClosed:
      return "the line hung up or failed";
  }
  return "?";
}

SendStatus SendFile(SerialLine* line, const std::string& name, const uint8_t* data, size_t size,
                    const Timeouts& timeouts) {
  Sender sender(line, timeouts);
  auto finish = [&](SendStatus s) {
    if (s != SendStatus::kSent) sender.Cancel();
    return s;
  };
  SendStatus s = sender.WaitInvite(timeouts.start_ms);
  if (s != SendStatus::kSent) return finish(s);
  const std::vector<uint8_t> header = hhlink::HeaderBlockData(name, size);
  s = sender.SendUntilAck(CrcFrame(0, header.data(), header.size(), kShortBlockSize, 0), true);
  if (s != SendStatus::kSent) return finish(s);
  if (size > 0) {
    // The receiver asks for the data with a second 'C'.
    s = sender.WaitInvite(timeouts.reply_ms);
    if (s == SendStatus::kCancelled || s == SendStatus::kClosed) return finish(s);
  }
  uint8_t number = 1;
  for (size_t at = 0; at < size; at += kLongBlockSize, ++number) {
    size_t n = size - at < kLongBlockSize ? size - at : kLongBlockSize;
    s = sender.SendUntilAck(CrcFrame(number, data + at, n, kLongBlockSize, kPad), false);
    if (s != SendStatus::kSent) return finish(s);
  }
  s = sender.SendEot();
  if (s != SendStatus::kSent) return finish(s);
  // Close the batch. The file is delivered already; a receiver that does
  // not ask for the closing block changes nothing.
  if (sender.WaitInvite(timeouts.reply_ms) == SendStatus::kSent) {
    Timeouts closing = timeouts;
    closing.reply_ms = timeouts.close_reply_ms;
    closing.max_retries = timeouts.close_retries;
    Sender closer(line, closing);
    std::vector<uint8_t> empty(kShortBlockSize, 0);
    closer.SendUntilAck(CrcFrame(0, empty.data(), empty.size(), kShortBlockSize, 0), false);
  }
  return SendStatus::kSent;
}

}  // namespace ymodem
}  // namespace tools
}  // namespace ravelink
