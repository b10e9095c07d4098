// Child processes, socat pairs, temporary directories and the relay.
#include "peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ymodem_format.h"

namespace hhlink_test {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so it needs this writable copy. If it fails, path_
  // stays empty and the destructor removes nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "hhlink-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Child::Child(const std::vector<std::string>& argv, const std::string& dir,
             const std::string& line, const std::string& log) {
  // The argument array is built before fork because allocating memory is not async-signal-safe.
  // Its pointers refer to the strings in argv, and the null entry ends the list for execv.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  // The parent leaves here, also when fork failed. pid_ is then -1, which Wait and Kill take as no
  // child.
  if (pid_ != 0) return;
  // The child: only async-signal-safe calls until exec.
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
  if (!line.empty()) {
    const int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    // When open itself returned 0 or 1, closing fd would take away the stdin or stdout just set
    // up.
    if (fd > 1) ::close(fd);
  }
  const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err >= 0) ::dup2(err, 2);
  ::execv(args[0], args.data());
  ::_exit(127);
}

Child::~Child() { Kill(); }

int Child::Wait(int timeout_ms) {
  // A reaped child keeps its raw waitpid status, so on Linux an exit code of 1 reads as 256 until
  // WEXITSTATUS decodes it.
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      status_ = status;
      return status_;
    }
    // The deadline is tested after waitpid, so a timeout of 0 still checks the child once.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may be reused by the system, so forgetting it keeps a later Kill from
  // hitting another process.
  pid_ = -1;
  status_ = status;
}

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int OpenRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

// The descriptors from OpenRaw are non-blocking, so a full terminal buffer gives EAGAIN. The loop
// then polls up to 100 ms for room and goes on after the bytes already written.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

PtyPair::PtyPair(const std::string& a, const std::string& b, const std::string& log)
    : a_(a), b_(b) {
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  socat_ = std::make_unique<Child>(
      std::vector<std::string>{HHLINK_TEST_SOCAT, "-d", "-d", "pty,raw,echo=0,link=" + a,
                               "pty,raw,echo=0,link=" + b},
      "", "", log);
  // socat creates the links some time after it starts. The wait lasts at most 500 * 10 ms = 5 s,
  // after which ready_ stays false.
  for (int i = 0; i < 500 && !ready_; ++i) {
    ready_ = Exists(a) && Exists(b);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PtyPair::Stop() {
  // A socat ended by SIGKILL cannot remove its own links, so they are unlinked afterwards. A
  // second Stop from the destructor finds no child and no links.
  socat_->Kill();
  ::unlink(a_.c_str());
  ::unlink(b_.c_str());
}

Relay::Relay(const std::string& sender_side, const std::string& receiver_side, Options options)
    : options_(std::move(options)) {
  sender_fd_ = OpenRaw(sender_side);
  receiver_fd_ = OpenRaw(receiver_side);
  if (ready()) thread_ = std::thread([this] { Run(); });
}

Relay::~Relay() {
  // The thread must be joined before the descriptors close, since Run uses them. Its 20 ms poll
  // timeout lets it notice stop_ on a silent line.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (sender_fd_ >= 0) ::close(sender_fd_);
  if (receiver_fd_ >= 0) ::close(receiver_fd_);
}

void Relay::Run() {
  long from_sender = 0;
  bool cut = false;
  uint8_t buffer[4096];
  while (!stop_) {
    pollfd p[2] = {{sender_fd_, POLLIN, 0}, {receiver_fd_, POLLIN, 0}};
    if (::poll(p, 2, 20) <= 0) continue;
    if (!cut && (p[0].revents & POLLIN)) {
      ssize_t n = ::read(sender_fd_, buffer, sizeof buffer);
      if (n > 0) {
        // Only the bytes up to the limit pass. With cut_after 100, 90 bytes forwarded and 20 just
        // read, n becomes 10.
        if (options_.cut_after >= 0 && from_sender + n >= options_.cut_after) {
          n = options_.cut_after - from_sender;
          cut = true;
        }
        // The position counts over the whole stream: damage_at 1500 with 1024 bytes already
        // forwarded changes buffer[476]. The default -1 never matches because from_sender starts
        // at 0.
        if (options_.damage_at >= from_sender && options_.damage_at < from_sender + n) {
          buffer[options_.damage_at - from_sender] ^= 0x55;
          options_.damage_at = -1;
        }
        WriteAll(receiver_fd_, buffer, static_cast<size_t>(n));
        from_sender += n;
        // Runs on the relay thread after the last bytes were written, and once only, because a cut
        // relay no longer enters this branch.
        if (cut && options_.on_cut) options_.on_cut();
      }
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = ::read(receiver_fd_, buffer, sizeof buffer);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) naks_ += buffer[i] == hhlink::kNak;
        // After the cut the receiver's bytes are still read and its NAKs counted, but the sender
        // no longer gets them.
        if (!cut) WriteAll(sender_fd_, buffer, static_cast<size_t>(n));
      }
    }
    // A hung-up end polls ready at once; do not spin on it.
    if ((cut || ((p[0].revents | p[1].revents) & (POLLHUP | POLLERR))) && !(p[1].revents & POLLIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace hhlink_test
