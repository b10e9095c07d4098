// The real peers of the serial tests and what runs between them: a child
// process stopped by its pid, a socat pseudo-terminal pair, a temporary
// directory, and a relay thread between two pairs that can damage one byte
// or go silent after a given number of bytes.
#ifndef RAVELINK_TESTS_DEVICES_HHLINK_PEERS_H_
#define RAVELINK_TESTS_DEVICES_HHLINK_PEERS_H_

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hhlink_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A child process; killed (SIGKILL) and reaped by the destructor if still
// running.
class Child {
 public:
  // Runs `argv` in `dir`; stdin and stdout go to `line` when it is not
  // empty (opened read-write), stderr to `log`.
  Child(const std::vector<std::string>& argv, const std::string& dir, const std::string& line,
        const std::string& log);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  pid_t pid() const { return pid_; }
  // Waits up to `timeout_ms` for the exit; its status, or -1 if still running.
  int Wait(int timeout_ms);
  void Kill();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// `socat` joining two pseudo-terminals, raw, no echo, reachable through the
// links `a` and `b` (stale links of an earlier pair are removed first, and
// these when the pair stops).
class PtyPair {
 public:
  PtyPair(const std::string& a, const std::string& b, const std::string& log);
  ~PtyPair() { Stop(); }
  bool ready() const { return ready_; }
  void Stop();

 private:
  std::string a_, b_;
  std::unique_ptr<Child> socat_;
  bool ready_ = false;
};

// Forwards bytes between two terminal devices until stopped.
class Relay {
 public:
  struct Options {
    long damage_at = -1;  // sender byte (from 0) flipped once
    long cut_after = -1;  // after this many sender bytes: call on_cut, forward nothing more
    std::function<void()> on_cut;
  };
  Relay(const std::string& sender_side, const std::string& receiver_side, Options options);
  ~Relay();
  bool ready() const { return sender_fd_ >= 0 && receiver_fd_ >= 0; }
  // NAK bytes the receiver sent back.
  long naks() const { return naks_; }

 private:
  void Run();

  Options options_;
  int sender_fd_ = -1;
  int receiver_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> naks_{0};
  std::thread thread_;
};

}  // namespace hhlink_test

#endif  // RAVELINK_TESTS_DEVICES_HHLINK_PEERS_H_
