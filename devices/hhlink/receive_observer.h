// What the serial library's own tools may learn while a receive runs: the
// device that could not be opened, the wait for the sender, the size that
// block 0 announces and the bytes received so far. The library itself never
// prints; TxGetData runs without an observer. Callbacks come on the
// receiving thread, between the receiver's reads, and must return quickly.
#ifndef RAVELINK_DEVICES_HHLINK_RECEIVE_OBSERVER_H_
#define RAVELINK_DEVICES_HHLINK_RECEIVE_OBSERVER_H_

#include <cstdint>
#include <string>

namespace hhlink {

class ReceiveObserver {
 public:
  virtual ~ReceiveObserver() = default;
  // The device could not be opened or set up; `cause` is the system's reason
  // ("No such file or directory").
  virtual void OpenFailed(const std::string& /*device*/, const std::string& /*cause*/) {}
  // The device is open; the receiver invites the sender for `timeout_ms`.
  virtual void Waiting(const std::string& /*device*/, int /*timeout_ms*/) {}
  // Block 0 arrived and announced `size` bytes of the file `name`.
  virtual void Announced(const std::string& /*name*/, uint64_t /*size*/) {}
  // `received` of the announced bytes have arrived and been acknowledged.
  virtual void Progress(uint64_t /*received*/, uint64_t /*size*/) {}
};

}  // namespace hhlink

#endif  // RAVELINK_DEVICES_HHLINK_RECEIVE_OBSERVER_H_
