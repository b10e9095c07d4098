// The scripted sender, the standard file flow, and the harness that runs
// the receiver against a script.
#include "script_sender.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "test_line.h"
#include "ymodem_format.h"

namespace hhlink_test {

using hhlink::kAck;
using hhlink::kCan;
using hhlink::kEot;
using hhlink::kNak;

// A 1024-byte block with CRC makes 3 + 1024 + 2 = 1029 bytes, and a 128-byte block with a sum
// makes 132. A payload longer than size is cut to it.
Bytes Frame(uint8_t number, const Bytes& payload, size_t size, Check check, Damage damage) {
  Bytes data(payload.begin(), payload.begin() + std::min(payload.size(), size));
  data.resize(size, 0x1A);
  Bytes frame;
  frame.push_back(size == 1024 ? hhlink::kStx : hhlink::kSoh);
  frame.push_back(number);
  // Block 5 carries 250 as its complement. The damaged form repeats 5, and since no byte equals
  // its own complement, the pair can never match.
  frame.push_back(static_cast<uint8_t>(damage == Damage::kBadComplement ? number : 255 - number));
  frame.insert(frame.end(), data.begin(), data.end());
  if (check == Check::kCrc) {
    const uint16_t crc = hhlink::Crc16(data.data(), data.size());
    // The CRC goes high byte first: 0x1234 is sent as 0x12, 0x34.
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
  } else {
    frame.push_back(hhlink::Sum8(data.data(), data.size()));
  }
  if (damage == Damage::kBadCheck) frame.back() ^= 0x5A;
  // Half of a 1029-byte frame is 514 bytes, so the receiver is left waiting for the rest.
  if (damage == Damage::kShort) frame.resize(frame.size() / 2);
  return frame;
}

Bytes HeaderPayload(const std::string& name, const std::string& size_field) {
  Bytes payload(name.begin(), name.end());
  payload.push_back(0);
  payload.insert(payload.end(), size_field.begin(), size_field.end());
  // Filling the block here leaves Frame no room to add its 0x1A padding when it is built with size
  // 128.
  payload.resize(std::max<size_t>(payload.size(), 128), 0);  // block 0 pads with NUL
  return payload;
}

void ScriptSender::Send(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return, which becomes a ScriptError;
    // otherwise SIGPIPE would end the whole test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ScriptError("the receiver's end is closed");
    done += static_cast<size_t>(n);
  }
}

int ScriptSender::ReadByte(int timeout_ms) {
  if (fd_ < 0) return -2;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return -1;
  uint8_t byte;
  if (::read(fd_, &byte, 1) != 1) return -2;
  return byte;
}

void ScriptSender::Expect(uint8_t expected, const char* what, bool skip_invites, int timeout_ms) {
  int got;
  do {
    // Silence (-1) and hang-up (-2) are not 'C', so they end the skipping too. The timeout starts
    // anew for each byte read.
    got = ReadByte(timeout_ms);
  } while (skip_invites && got == 'C');
  if (got != expected) {
    throw ScriptError(std::string("expected ") + what + ", got " +
                      (got == -1 ? "silence" : got == -2 ? "hang-up" : std::to_string(got)));
  }
}

void ScriptSender::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the descriptor as gone, so the destructor does not close it twice and ReadByte reports a
  // hang-up.
  fd_ = -1;
}

Bytes ScriptSender::Drain(int quiet_ms) {
  Bytes got;
  for (int b; (b = ReadByte(quiet_ms)) >= 0;) got.push_back(static_cast<uint8_t>(b));
  return got;
}

void SendFile(ScriptSender& s, const FileScript& f) {
  const std::string size_field =
      f.size_field.empty() ? std::to_string(f.content.size()) : f.size_field;
  const Bytes header = HeaderPayload(f.name, size_field);
  // All the invitations are read before the first answer, so the copies of block 0 arrive back to
  // back. One ACK followed by 'C' must answer them together.
  for (int i = 0; i < f.queued_invites; ++i) s.Expect('C', "an invitation");
  for (int i = 0; i < f.queued_invites; ++i) s.Send(Frame(0, header, 128, f.check));
  s.Expect(kAck, "ACK of block 0", true);
  s.Expect('C', "the invitation for data");
  size_t offset = 0;
  // Empty content skips the loop and goes straight to the EOT. With 1238 bytes and 1024-byte
  // blocks, block 2 holds 214 bytes plus padding, and offset ends at 2048. A block size of 0 would
  // never end.
  for (int n = 1; offset < f.content.size(); ++n) {
    const size_t size = f.block_size(n);
    const Bytes payload(f.content.begin() + offset,
                        f.content.begin() + std::min(f.content.size(), offset + size));
    // The number on the wire wraps, so block 256 is sent as 0, while the sets of the script go by
    // the unwrapped n.
    const uint8_t number = static_cast<uint8_t>(n);
    // No answer is expected here: the receiver must pass over the lone CAN and acknowledge the
    // block that follows.
    if (f.can_before.count(n)) s.Send(kCan);
    if (f.eot_before.count(n)) {
      s.Send(kEot);
      s.Expect(kNak, "NAK of an EOT before the end");
    }
    if (f.damaged.count(n)) {
      s.Send(Frame(number, payload, size, f.check, f.damage));
      s.Expect(kNak, "NAK of a damaged block");
    }
    s.Send(Frame(number, payload, size, f.check));
    s.Expect(kAck, "ACK of a block");
    if (f.repeated.count(n)) {
      s.Send(Frame(number, payload, size, f.check));
      s.Expect(kAck, "ACK of a repeated block");
    }
    offset += size;
  }
  s.Send(kEot);
  s.Expect(kNak, "NAK of the first EOT");
  // With single_eot nothing more is sent, and the receiver has to give the ACK by itself within
  // the 5000 ms default of Expect.
  if (!f.single_eot) s.Send(kEot);
  s.Expect(kAck, "ACK of the EOT");
  if (f.end_batch) {
    s.Expect('C', "the invitation for the next file");
    s.Send(Frame(0, HeaderPayload("", ""), 128, f.check));
    s.Expect(kAck, "ACK of the end of the batch");
  }
}

Outcome RunScript(const hhlink::Timeouts& timeouts,
                  const std::function<void(ScriptSender&)>& script) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return Outcome();
  }
  std::promise<void> receiver_done;
  std::shared_future<void> done = receiver_done.get_future().share();
  Bytes leftover;
  std::thread sender_thread([&, done] {
    ScriptSender sender(fds[1]);
    try {
      script(sender);
      // Keeps the sender's end open until ReceiveFile has returned, so the receiver sees no
      // hang-up and its last bytes can be drained as leftover.
      done.wait();
      leftover = sender.Drain(50);
    } catch (const ScriptError& e) {
      ADD_FAILURE() << "sender: " << e.what();
    }
  });
  Outcome outcome;
  CountingAllocator allocator;
  {
    FdLine line(fds[0]);
    // Declared inside this block so that it releases its region at the closing brace, before the
    // final check that no region is live.
    hhlink::OwnedRegion file(&allocator);
    const auto start = std::chrono::steady_clock::now();
    outcome.status = hhlink::ReceiveFile(&line, timeouts, &file);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.live_regions = allocator.live();  // before `file` lets go of its region
    outcome.has_region = file.data() != nullptr;
    if (file.data() != nullptr) outcome.data.assign(file.data(), file.data() + file.size());
  }
  // This must come before the join, because the sender thread waits for it. The join in turn makes
  // leftover ready to read.
  receiver_done.set_value();
  sender_thread.join();
  ::close(fds[0]);
  outcome.leftover = leftover;
  outcome.allocations = allocator.allocations();
  if (allocator.live() != 0) ADD_FAILURE() << "a region outlived its owner";
  return outcome;
}

// Each wait is shorter than the 5000 ms default of Expect, so a script can sit through one
// receiver timeout and still see the answer.
hhlink::Timeouts FastTimeouts() {
  hhlink::Timeouts t;
  t.first_header_ms = 3000;
  t.invite_ms = 200;
  t.block_ms = 400;
  t.byte_ms = 100;
  t.quiet_ms = 40;
  t.max_retries = 10;
  return t;
}

}  // namespace hhlink_test
