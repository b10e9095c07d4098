// The YMODEM sender against a scripted receiver (NAK and retransmission,
// silence, cancellation, a lost EOT acknowledgement) and against the real
// receiver, libhhlink.so's TxGetData, over a socat pseudo-terminal pair.
#include "cli_support/ymodem_sender.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hhlink/ymodem_format.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace tools {
namespace ymodem {
namespace {

using hhlink::kCan;
using hhlink::kEot;
using hhlink::kLongBlockSize;
using hhlink::kPad;
using hhlink::kShortBlockSize;
using hhlink::kSoh;
using hhlink::kStx;

// A receiver played by a script: each frame the sender writes is recorded,
// and `react` queues the receiver's answer to it.
class ScriptedLine : public SerialLine {
 public:
  explicit ScriptedLine(std::function<std::string(const std::vector<uint8_t>&, int)> react)
      : react_(std::move(react)) {}

  long Read(uint8_t* buffer, size_t, int) override {
    if (pending_.empty()) return kTimedOut;  // the scripted receiver is silent
    buffer[0] = pending_.front();
    pending_.pop_front();
    return 1;
  }
  bool Write(const uint8_t* data, size_t size) override {
    writes_.emplace_back(data, data + size);
    for (char c : react_(writes_.back(), static_cast<int>(writes_.size()) - 1))
      pending_.push_back(static_cast<uint8_t>(c));
    return true;
  }
  void Queue(const std::string& bytes) {
    for (char c : bytes) pending_.push_back(static_cast<uint8_t>(c));
  }
  const std::vector<std::vector<uint8_t>>& writes() const { return writes_; }

 private:
  std::function<std::string(const std::vector<uint8_t>&, int)> react_;
  std::deque<uint8_t> pending_;
  std::vector<std::vector<uint8_t>> writes_;
};

const std::string kAck(1, '\x06'), kNak(1, '\x15'), kC = "C", kCanCan = "\x18\x18";

Timeouts Quick() {
  Timeouts t;
  t.start_ms = 50;
  t.reply_ms = 20;
  t.close_reply_ms = 20;
  return t;
}

std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7 + 3);
  return d;
}

// A well-behaved receiver: ACK (and 'C' after block 0 and after EOT).
std::string Good(const std::vector<uint8_t>& w, int) {
  if (w.size() == 1 && w[0] == kEot) return kAck + kC;
  if (w[0] == kSoh && w[1] == 0 && w[3] != 0) return kAck + kC;
  return kAck;
}

TEST(YmodemSenderTest, SendsHeaderBlocksEotAndClosingBlock) {
  ScriptedLine line(Good);
  line.Queue(kC);
  std::vector<uint8_t> data = Payload(2 * 1024 + 5);
  ASSERT_EQ(SendFile(&line, "kdata.dat", data.data(), data.size(), Quick()), SendStatus::kSent);
  const auto& w = line.writes();
  ASSERT_EQ(w.size(), 6u);  // block 0, three blocks, EOT, closing block 0
  EXPECT_EQ(w[0][0], kSoh);
  for (int b = 1; b <= 3; ++b) {
    EXPECT_EQ(w[b][0], kStx);
    EXPECT_EQ(w[b][1], b);
  }
  EXPECT_EQ(std::vector<uint8_t>(w[3].begin() + 3, w[3].begin() + 8),
            std::vector<uint8_t>(data.begin() + 2048, data.end()));
  EXPECT_EQ(w[4], std::vector<uint8_t>{kEot});
  EXPECT_EQ(w[5][0], kSoh);
  EXPECT_EQ(w[5][3], 0);  // empty name: end of batch
}

TEST(YmodemSenderTest, ResendsTheSameBlockAfterNak) {
  int naks = 0;
  ScriptedLine line([&](const std::vector<uint8_t>& w, int) {
    if (w[0] == kStx && w[1] == 2 && naks < 2) {
      ++naks;
      return kNak;
    }
    return Good(w, 0);
  });
  line.Queue(kC);
  std::vector<uint8_t> data = Payload(3000);
  ASSERT_EQ(SendFile(&line, "kdata.dat", data.data(), data.size(), Quick()), SendStatus::kSent);
  const auto& w = line.writes();
  // block 0, 1, 2, 2, 2, 3, EOT, end
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(w[2], w[3]);
  EXPECT_EQ(w[3], w[4]);
  EXPECT_EQ(w[5][1], 3);
}

TEST(YmodemSenderTest, EotIsRepeatedUntilAcknowledged) {
  int eots = 0;
  ScriptedLine line([&](const std::vector<uint8_t>& w, int) {
    if (w.size() == 1 && w[0] == kEot) return ++eots == 1 ? kNak : kAck + kC;
    return Good(w, 0);
  });
  line.Queue(kC);
  std::vector<uint8_t> data = Payload(619);
  ASSERT_EQ(SendFile(&line, "kdata.dat", data.data(), data.size(), Quick()), SendStatus::kSent);
  EXPECT_EQ(eots, 2);
}

struct Failure {
  const char* label;
  std::string first;  // what the receiver says before anything is sent
  std::function<std::string(const std::vector<uint8_t>&, int)> react;
  SendStatus status;
  bool cancels;  // the sender tells the receiver with CAN
};

class SenderFailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(SenderFailureTest, EndsWithTheRightStatus) {
  const Failure& f = GetParam();
  ScriptedLine line(f.react);
  line.Queue(f.first);
  std::vector<uint8_t> data = Payload(1500);
  EXPECT_EQ(SendFile(&line, "kdata.dat", data.data(), data.size(), Quick()), f.status);
  bool cancelled = !line.writes().empty() && line.writes().back()[0] == kCan;
  EXPECT_EQ(cancelled, f.cancels);
}

const Failure kFailures[] = {
    {"no receiver", "", Good, SendStatus::kNoReceiver, false},
    {"cancelled at a data block", kC,
     [](const std::vector<uint8_t>& w, int) { return w[0] == kStx ? kCanCan : Good(w, 0); },
     SendStatus::kCancelled, true},
    {"lone CAN is noise, then silence", kC,
     [](const std::vector<uint8_t>& w, int) {
       return w[0] == kStx ? std::string("\x18") : Good(w, 0);
     },
     SendStatus::kGaveUp, true},
    {"invitations instead of acknowledgements", kC,
     [](const std::vector<uint8_t>& w, int) {
       return w[0] == kStx ? std::string("CCC") : Good(w, 0);
     },
     SendStatus::kGaveUp, true},
    {"always NAK", kC,
     [](const std::vector<uint8_t>& w, int) { return w[0] == kStx ? kNak : Good(w, 0); },
     SendStatus::kGaveUp, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SenderFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                           std::string s = info.param.label;
                           for (char& c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

// A socat pseudo-terminal pair, stopped by its process id.
class SocatPair {
 public:
  explicit SocatPair(const std::string& dir) : a_(dir + "/ttyA"), b_(dir + "/ttyB") {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string l1 = "pty,raw,echo=0,link=" + a_, l2 = "pty,raw,echo=0,link=" + b_;
      ::execlp("socat", "socat", l1.c_str(), l2.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !(Exists(a_) && Exists(b_)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~SocatPair() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return Exists(a_) && Exists(b_); }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  static bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
  std::string a_, b_;
  pid_t pid_ = -1;
};

using TxGetDataFn = int32_t (*)(int32_t, int32_t, unsigned char**, uint32_t*, int32_t);

TEST(YmodemSenderPeerTest, TxGetDataReceivesTheExactFile) {
  if (testing_support::RunCommand("command -v socat >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no socat";
  void* lib = ::dlopen(HHLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto tx = reinterpret_cast<TxGetDataFn>(::dlsym(lib, "TxGetData"));
  ASSERT_NE(tx, nullptr);
  testing_support::TempDir dir;
  SocatPair pair(dir.path());
  ASSERT_TRUE(pair.ready());
  ::setenv("HHLINK_DEVICE", pair.b().c_str(), 1);
  // Sizes around the block size: a partial last block, an exact one, and a
  // file of several hundred records.
  for (size_t size : {size_t{619}, size_t{2048}, size_t{619} * 1200}) {
    std::vector<uint8_t> data = Payload(size);
    SendStatus status = SendStatus::kGaveUp;
    std::thread sender([&] {
      std::string error;
      std::unique_ptr<SerialLine> line = OpenSerialLine(pair.a(), 115200, &error);
      ASSERT_TRUE(line) << error;
      status = SendFile(line.get(), "kdata.dat", data.data(), data.size(), Timeouts());
    });
    unsigned char* block = nullptr;
    uint32_t length = 0;
    int32_t r = tx(1, 115200, &block, &length, 2);
    sender.join();
    EXPECT_EQ(status, SendStatus::kSent) << size;
    ASSERT_NE(r, 0) << size;
    ASSERT_EQ(length, size);
    EXPECT_EQ(std::vector<uint8_t>(block, block + length), data) << size;
    ::munmap(block, length);
  }
  ::unsetenv("HHLINK_DEVICE");
  ::dlclose(lib);
}

}  // namespace
}  // namespace ymodem
}  // namespace tools
}  // namespace ravelink
