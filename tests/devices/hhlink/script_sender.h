// A test-side YMODEM sender that follows a script: it writes exactly the
// frames a test asks for and checks each answer of the receiver byte for
// byte, so a test can play a sender's odd habits (queued invitations,
// checksum blocks, noise, repeats, cancels, silence, hang-ups).
#ifndef RAVELINK_TESTS_DEVICES_HHLINK_SCRIPT_SENDER_H_
#define RAVELINK_TESTS_DEVICES_HHLINK_SCRIPT_SENDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "region_allocator.h"
#include "timeouts.h"
#include "ymodem_receiver.h"

namespace hhlink_test {

using Bytes = std::vector<uint8_t>;

// An answer that is not the one the script expects.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Check { kCrc, kSum };
enum class Damage { kNone, kBadCheck, kBadComplement, kShort };

// One frame: start byte, number, complement, `size` data bytes (payload
// padded with 0x1A) and the check.
Bytes Frame(uint8_t number, const Bytes& payload, size_t size, Check check = Check::kCrc,
            Damage damage = Damage::kNone);

// The data of block 0: name, NUL, then `size_field` as it stands.
Bytes HeaderPayload(const std::string& name, const std::string& size_field);

class ScriptSender {
 public:
  explicit ScriptSender(int fd) : fd_(fd) {}  // owns fd
  ~ScriptSender() { Close(); }

  void Send(const Bytes& bytes);
  void Send(uint8_t byte) { Send(Bytes{byte}); }
  // -1 after `timeout_ms` of silence, -2 when the receiver's end is closed.
  int ReadByte(int timeout_ms);
  // The next byte must be `expected`; `skip_invites` passes over 'C's first.
  void Expect(uint8_t expected, const char* what, bool skip_invites = false,
              int timeout_ms = 5000);
  // Hangs up.
  void Close();
  // Everything that arrives within `quiet_ms` of silence.
  Bytes Drain(int quiet_ms);

 private:
  int fd_;
};

// A whole file sent the way a YMODEM sender does, with the habits a test
// turns on.
struct FileScript {
  Bytes content;
  std::string name = "kdata.dat";
  std::string size_field;  // empty: the content's size in decimal
  // Data size of block n (n from 1).
  std::function<size_t(int)> block_size = [](int) { return size_t{1024}; };
  Check check = Check::kCrc;
  int queued_invites = 1;      // 'C's read before block 0; each answered with block 0
  std::set<int> damaged;       // blocks first sent damaged (answered by NAK)
  Damage damage = Damage::kBadCheck;
  std::set<int> repeated;      // blocks sent again after their ACK
  std::set<int> can_before;    // blocks preceded by one stray CAN byte
  std::set<int> eot_before;    // blocks preceded by a stray EOT (answered by NAK)
  bool single_eot = false;     // a sender that does not repeat its EOT
  bool end_batch = true;       // the empty block 0 after the file
};

void SendFile(ScriptSender& sender, const FileScript& file);

// What the receiver did against a script.
struct Outcome {
  hhlink::ReceiveStatus status = hhlink::ReceiveStatus::kClosed;
  Bytes data;
  bool has_region = false;
  int allocations = 0;
  int live_regions = 0;  // right after the receiver returned
  double seconds = 0;
  Bytes leftover;  // what the sender received after the script ended
};

// Runs ReceiveFile against `script`, played on another thread over a socket
// pair. A failed expectation of the script is reported as a test failure and
// hangs up, so the receiver always ends.
Outcome RunScript(const hhlink::Timeouts& timeouts,
                  const std::function<void(ScriptSender&)>& script);

// Timeouts short enough for scripted tests, long enough for a loaded machine.
hhlink::Timeouts FastTimeouts();

}  // namespace hhlink_test

#endif  // RAVELINK_TESTS_DEVICES_HHLINK_SCRIPT_SENDER_H_
