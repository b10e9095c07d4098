// The serial link against a real sender: lrzsz's sz in YMODEM mode over
// socat pseudo-terminal pairs, directly and through a relay that damages one
// byte or loses the sender halfway.
#include <sys/mman.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hhlink_api.h"
#include "peers.h"
#include "receive_over_serial.h"
#include "test_line.h"

namespace hhlink_test {
namespace {

using Bytes = std::vector<uint8_t>;
using hhlink::ReceiveStatus;

constexpr size_t kRecordSize = 619;
constexpr size_t kFullHandheld = 9999 * kRecordSize;  // 6,189,381 bytes

Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// Generous for a loaded machine; a lost byte costs a retry, not the test.
hhlink::Timeouts PeerTimeouts() {
  hhlink::Timeouts t;
  t.first_header_ms = 10000;
  t.invite_ms = 500;
  t.block_ms = 2000;
  t.byte_ms = 500;
  t.quiet_ms = 100;
  return t;
}

bool PeersInstalled() {
  return std::string(HHLINK_TEST_SZ).find('/') == 0 && std::string(HHLINK_TEST_SOCAT).find('/') == 0;
}

class SzPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PeersInstalled()) GTEST_SKIP() << "sz (lrzsz) or socat is not installed";
    ASSERT_FALSE(dir_.path().empty());
  }

  std::string Write(const std::string& name, const Bytes& content) {
    std::ofstream out(dir_.File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    return name;
  }

  std::unique_ptr<Child> StartSz(const std::string& file, const std::string& line, bool long_blocks,
                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {HHLINK_TEST_SZ, "--ymodem"};
    if (long_blocks) argv.push_back("-k");
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file);
    return std::make_unique<Child>(argv, dir_.path(), line, dir_.File("sz.log"));
  }

  // Receives with the counting allocator; the block is copied out and freed.
  ReceiveStatus Receive(const std::string& line, const hhlink::Timeouts& timeouts, Bytes* data,
                        CountingAllocator* allocator) {
    unsigned char* block = nullptr;
    uint32_t length = 0;
    const ReceiveStatus status =
        hhlink::ReceiveOverSerial(line, 115200, timeouts, allocator, &block, &length);
    if (status != ReceiveStatus::kReceived) {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(length, 0u);
    }
    if (block != nullptr) {
      data->assign(block, block + length);
      allocator->Free(block, length);
    }
    return status;
  }

  TempDir dir_;
};

struct FileCase {
  const char* name;
  Bytes content;
  bool long_blocks;
};

class SzFile : public SzPeer, public ::testing::WithParamInterface<FileCase> {};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

TEST_P(SzFile, ArrivesByteIdentical) {
  const FileCase& c = GetParam();
  PtyPair pair(dir_.File("rx"), dir_.File("tx"), dir_.File("socat.log"));
  ASSERT_TRUE(pair.ready());
  auto sz = StartSz(Write("kdata.dat", c.content), dir_.File("tx"), c.long_blocks);
  CountingAllocator allocator;
  Bytes data;
  const int fds = OpenFdCount();
  EXPECT_EQ(Receive(dir_.File("rx"), PeerTimeouts(), &data, &allocator), ReceiveStatus::kReceived);
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_TRUE(data == c.content) << "received " << data.size() << " of " << c.content.size();
  EXPECT_EQ(allocator.allocations(), c.content.empty() ? 0 : 1);
  EXPECT_EQ(sz->Wait(10000), 0) << "sz did not finish cleanly";
}

Bytes EndingInSubstitutes() {
  Bytes bytes = Pattern(1000, 5);
  bytes.resize(1300, 0x1A);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SzFile,
    ::testing::Values(FileCase{"Empty", {}, true}, FileCase{"OneByte", Pattern(1, 1), true},
                      FileCase{"OneRecordShort", Pattern(618, 2), true},
                      FileCase{"TwoRecordsAndOneByte", Pattern(1239, 3), true},
                      FileCase{"TwoRecordsAndOneByteShortBlocks", Pattern(1239, 3), false},
                      FileCase{"EndsInSubstituteBytes", EndingInSubstitutes(), true},
                      FileCase{"EndsInSubstituteBytesShortBlocks", EndingInSubstitutes(), false},
                      FileCase{"FullHandheld", Pattern(kFullHandheld, 4), true}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// A sender that starts late finds several invitations queued and answers
// each with block 0; the file still arrives once and intact.
TEST_F(SzPeer, LateSenderWithQueuedInvitations) {
  PtyPair pair(dir_.File("rx"), dir_.File("tx"), dir_.File("socat.log"));
  ASSERT_TRUE(pair.ready());
  const Bytes content = Pattern(5000, 9);
  auto sz = StartSz(Write("kdata.dat", content), dir_.File("tx"), true, {"--delay-startup", "2"});
  hhlink::Timeouts timeouts = PeerTimeouts();
  timeouts.invite_ms = 300;  // six or seven invitations wait for sz
  CountingAllocator allocator;
  Bytes data;
  EXPECT_EQ(Receive(dir_.File("rx"), timeouts, &data, &allocator), ReceiveStatus::kReceived);
  EXPECT_TRUE(data == content);
  EXPECT_EQ(sz->Wait(10000), 0);
}

// One byte damaged once on the way: the receiver asks again and the file
// arrives intact.
TEST_F(SzPeer, DamagedByteIsRecoveredByRetransmission) {
  const struct {
    const char* name;
    long damage_at;
    long min_naks;  // the first EOT is always answered with NAK
  } cases[] = {{"in block 0", 40, 1}, {"in a data block", 3000, 2}, {"in a CRC", 133 + 1027, 2}};
  const Bytes content = Pattern(20000, 11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair sender_pair(dir_.File("tx"), dir_.File("r1"), dir_.File("socat1.log"));
    PtyPair receiver_pair(dir_.File("r2"), dir_.File("rx"), dir_.File("socat2.log"));
    ASSERT_TRUE(sender_pair.ready() && receiver_pair.ready());
    Relay::Options options;
    options.damage_at = c.damage_at;
    Relay relay(dir_.File("r1"), dir_.File("r2"), options);
    ASSERT_TRUE(relay.ready());
    auto sz = StartSz(Write("kdata.dat", content), dir_.File("tx"), true);
    CountingAllocator allocator;
    Bytes data;
    EXPECT_EQ(Receive(dir_.File("rx"), PeerTimeouts(), &data, &allocator), ReceiveStatus::kReceived);
    EXPECT_TRUE(data == content);
    EXPECT_GE(relay.naks(), c.min_naks);
    EXPECT_EQ(sz->Wait(10000), 0);
  }
}

// The sender is killed halfway through a full handheld's file: the call
// ends within its timeouts with nothing handed back, nothing left allocated
// and the device closed, whether the line goes silent or hangs up.
TEST_F(SzPeer, SenderKilledHalfway) {
  const Bytes content = Pattern(kFullHandheld, 13);
  const std::string file = Write("kdata.dat", content);
  hhlink::Timeouts timeouts = PeerTimeouts();
  timeouts.block_ms = 300;
  timeouts.byte_ms = 100;
  const struct {
    const char* name;
    bool hang_up;
    ReceiveStatus status;
  } cases[] = {{"line goes silent", false, ReceiveStatus::kTimedOut},
               {"line hangs up", true, ReceiveStatus::kClosed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair sender_pair(dir_.File("tx"), dir_.File("r1"), dir_.File("socat1.log"));
    PtyPair receiver_pair(dir_.File("r2"), dir_.File("rx"), dir_.File("socat2.log"));
    ASSERT_TRUE(sender_pair.ready() && receiver_pair.ready());
    std::unique_ptr<Child> sz;
    Relay::Options options;
    options.cut_after = static_cast<long>(content.size() / 2);
    options.on_cut = [&] {
      sz->Kill();
      if (c.hang_up) receiver_pair.Stop();  // the receiver's side of the line goes away
    };
    sz = StartSz(file, dir_.File("tx"), true);
    Relay relay(dir_.File("r1"), dir_.File("r2"), options);
    ASSERT_TRUE(relay.ready());
    CountingAllocator allocator;
    Bytes data;
    const int fds = OpenFdCount();
    EXPECT_EQ(Receive(dir_.File("rx"), timeouts, &data, &allocator), c.status);
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(allocator.allocations(), 1);
    EXPECT_EQ(allocator.live(), 0);
  }
}

// The export: HHLINK_DEVICE names the line ("%d" is the port), the block is
// an mmap region of exactly the file's length, and a failure hands back
// nothing.
class Export : public SzPeer {
 protected:
  void SetUp() override {
    SzPeer::SetUp();
    ::setenv("HHLINK_DEVICE", dir_.File("rx%d").c_str(), 1);
    ::setenv("HHLINK_TIMEOUT_MS", "300", 1);
  }
  void TearDown() override {
    ::unsetenv("HHLINK_DEVICE");
    ::unsetenv("HHLINK_TIMEOUT_MS");
  }
};

TEST_F(Export, ReceivesOnTheNumberedDevice) {
  PtyPair pair(dir_.File("rx3"), dir_.File("tx"), dir_.File("socat.log"));
  ASSERT_TRUE(pair.ready());
  const Bytes content = Pattern(1239, 17);
  auto sz = StartSz(Write("kdata.dat", content), dir_.File("tx"), true);
  unsigned char* block = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(TxGetData(3, 115200, &block, &length, 2), 1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, content.size());
  EXPECT_TRUE(Bytes(block, block + length) == content);
  EXPECT_EQ(::munmap(block, length), 0);
  EXPECT_EQ(sz->Wait(10000), 0);
}

TEST_F(Export, FailuresHandBackNothing) {
  PtyPair pair(dir_.File("rx1"), dir_.File("tx"), dir_.File("socat.log"));
  ASSERT_TRUE(pair.ready());
  const struct {
    const char* name;
    int32_t port;
    int32_t speed;
  } cases[] = {{"no such device", 2, 115200},
               {"unsupported speed", 1, 12345},
               {"silent line", 1, 115200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* block = nullptr;
    uint32_t length = 0;
    const int fds = OpenFdCount();
    EXPECT_EQ(TxGetData(c.port, c.speed, &block, &length, 2), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(OpenFdCount(), fds);
  }
  EXPECT_EQ(TxGetData(1, 115200, nullptr, nullptr, 2), 0);
}

}  // namespace
}  // namespace hhlink_test
