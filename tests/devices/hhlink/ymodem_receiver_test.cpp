// The YMODEM receiver against scripted senders: each case plays one habit of
// a real sender (or one way a transfer goes wrong) and checks the file, the
// receiver's answers and that nothing stays allocated on failure.
#include "ymodem_receiver.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script_sender.h"
#include "ymodem_format.h"

namespace hhlink_test {
namespace {

using hhlink::kAck;
using hhlink::kCan;
using hhlink::kEot;
using hhlink::ReceiveStatus;

// Runs the receiver against a script that plays the sender, then judges the Outcome: status, data,
// allocations and the bytes the sender heard after its script ended. Good transfers are described
// as a FileScript that SendFile plays; failures are written out as steps with Expect and Send,
// whose order must follow the protocol because each answer is awaited before the next step.
// Parameterised tables cover the sender habits and the failures, and single tests cover deadlines,
// hang-ups and the exact answers around block 0 and EOT. Content comes from a seeded generator, so
// a run is repeatable.
Bytes Pattern(size_t size, uint32_t seed = 1) {
  Bytes bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// 0x1A is also the usual padding byte, so only the size in block 0 can tell this tail from
// padding. `substitutes` must not exceed `size`, since the subtraction is unsigned.
Bytes EndingInSubstitutes(size_t size, size_t substitutes) {
  Bytes bytes = Pattern(size - substitutes, 7);
  bytes.resize(size, 0x1A);
  return bytes;
}

// Looks for two adjacent CAN bytes, as a lone one may be noise. Starting at index 1 makes empty
// and one-byte input return false.
bool HasCancel(const Bytes& bytes) {
  for (size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i - 1] == kCan && bytes[i] == kCan) return true;
  }
  return false;
}

struct GoodCase {
  const char* name;
  FileScript file;
  // Compared exactly, so a case that leaves this empty also proves that the receiver sent nothing
  // more.
  std::string leftover = "";  // what the sender hears after its script
};

// `change` runs after the content is in place and alters only the habit under test; without it the
// script keeps the FileScript defaults.
FileScript With(Bytes content, const std::function<void(FileScript&)>& change = nullptr) {
  FileScript f;
  f.content = std::move(content);
  if (change) change(f);
  return f;
}

// Ignores the block number, so each block has 128 bytes.
const auto kShortBlocks = [](int) { return size_t{128}; };

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodTransfer : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodTransfer, DeliversTheExactFile) {
  const GoodCase& c = GetParam();
  const Outcome out = RunScript(FastTimeouts(), [&](ScriptSender& s) { SendFile(s, c.file); });
  EXPECT_EQ(out.status, ReceiveStatus::kReceived) << hhlink::ReceiveStatusName(out.status);
  EXPECT_EQ(out.data, c.file.content);
  // An empty file is a success without a region, so the status, not the pointer, tells it from a
  // failure.
  EXPECT_EQ(out.has_region, !c.file.content.empty());
  EXPECT_EQ(out.allocations, c.file.content.empty() ? 0 : 1);
  // Without the end-of-batch block the receiver invites three more times, hence "CCC", and still
  // reports the file as received.
  EXPECT_EQ(std::string(out.leftover.begin(), out.leftover.end()), c.leftover);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, GoodTransfer,
    ::testing::Values(
        GoodCase{"LongBlocks", With(Pattern(3000))},
        GoodCase{"ShortBlocks", With(Pattern(1239), [](FileScript& f) { f.block_size = kShortBlocks; })},
        GoodCase{"MixedBlockSizes",
                 With(Pattern(5000), [](FileScript& f) {
                   // Blocks 1 and 2 carry 1024 bytes and block 3 carries 128, so the receiver has
                   // to take the length from each block and cannot derive the offset from the
                   // block number.
                   f.block_size = [](int n) { return n % 3 == 0 ? size_t{128} : size_t{1024}; };
                 })},
        GoodCase{"EndsInSubstituteBytesThatAreData",
                 With(EndingInSubstitutes(1100, 40), [](FileScript& f) { f.block_size = kShortBlocks; })},
        GoodCase{"WholeBlockOfSubstituteBytes", With(EndingInSubstitutes(2048, 1024))},
        GoodCase{"ChecksumBlocks", With(Pattern(2000), [](FileScript& f) { f.check = Check::kSum; })},
        GoodCase{"QueuedInvitationsAnsweredWithBlockZeroAgain",
                 With(Pattern(1500), [](FileScript& f) { f.queued_invites = 3; })},
        GoodCase{"BadCrcRetransmitted", With(Pattern(4000), [](FileScript& f) { f.damaged = {2, 4}; })},
        GoodCase{"BadComplementRetransmitted",
                 With(Pattern(4000), [](FileScript& f) {
                   f.damaged = {1};
                   f.damage = Damage::kBadComplement;
                 })},
        GoodCase{"ShortBlockRetransmitted",
                 With(Pattern(4000), [](FileScript& f) {
                   f.damaged = {3};
                   f.damage = Damage::kShort;
                 })},
        GoodCase{"BadChecksumRetransmitted",
                 With(Pattern(1000), [](FileScript& f) {
                   f.check = Check::kSum;
                   f.damaged = {2};
                 })},
        GoodCase{"RepeatedBlockAckedAndDropped",
                 With(Pattern(4000), [](FileScript& f) { f.repeated = {1, 3}; })},
        GoodCase{"LoneCanBeforeABlockIsNoise",
                 With(Pattern(4000), [](FileScript& f) { f.can_before = {2, 3}; })},
        GoodCase{"CanBytesInsideTheData", With(Bytes(1500, kCan))},
        GoodCase{"BlockNumberWrapsAt256",
                 With(Pattern(300 * 128 + 50), [](FileScript& f) {
                   f.block_size = kShortBlocks;
                   // 300 * 128 + 50 bytes make 301 blocks, but the number on the wire is one byte:
                   // 255 is followed by 0 and then 1. Damaging and repeating blocks 255 to 257
                   // checks that retries and duplicates are still told apart across the wrap.
                   f.damaged = {256, 257};
                   f.repeated = {255, 256};
                 })},
        GoodCase{"NoiseEotBetweenBlocks",
                 With(Pattern(3000), [](FileScript& f) { f.eot_before = {2}; })},
        GoodCase{"SingleEot", With(Pattern(700), [](FileScript& f) { f.single_eot = true; })},
        GoodCase{"NoEndOfBatchBlock", With(Pattern(700), [](FileScript& f) { f.end_batch = false; }),
                 "CCC"},
        GoodCase{"EmptyFile", With(Bytes())},
        GoodCase{"OneByte", With(Bytes{0x1A})},
        GoodCase{"SizeFollowedByFurtherFields",
                 With(Pattern(1239), [](FileScript& f) { f.size_field = "1239 14370573136 100644 0 1 1239"; })}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// Scripts that end in a failure: the receiver gives up with the right
// status, holds no region and, where the sender may still be sending,
// cancels.
struct BadCase {
  const char* name;
  std::function<void(ScriptSender&)> script;
  ReceiveStatus status;
  // Whether two CANs must be among the bytes the sender hears after its script. It is false where
  // the sender itself cancelled or ended the batch.
  bool cancels;
  // True once block 0 has been accepted with a usable size, since the region is obtained then.
  // Refused sizes, such as 8388609 (8 * 1024 * 1024 + 1), must fail before any allocation.
  bool allocates;
};

// Stops after sending, without awaiting an answer, so that a case can pass a size the receiver
// refuses.
void Header(ScriptSender& s, const std::string& size_field) {
  s.Expect('C', "an invitation");
  s.Send(Frame(0, HeaderPayload("kdata.dat", size_field), 128));
}

// Returns when the receiver is ready for block 1. Awaiting both answers here keeps them out of the
// checks that follow.
void HeaderAccepted(ScriptSender& s, const std::string& size_field) {
  Header(s, size_field);
  s.Expect(kAck, "ACK of block 0", true);
  s.Expect('C', "the invitation for data");
}

// The block number seeds the content, so different blocks differ while a repeated block is the
// same byte for byte.
void Block(ScriptSender& s, uint8_t number, size_t size = 1024) {
  s.Send(Frame(number, Pattern(size, number), size));
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class FailedTransfer : public ::testing::TestWithParam<BadCase> {};

TEST_P(FailedTransfer, EndsWithNothingHandedBack) {
  const BadCase& c = GetParam();
  const Outcome out = RunScript(FastTimeouts(), c.script);
  EXPECT_EQ(out.status, c.status) << hhlink::ReceiveStatusName(out.status);
  EXPECT_FALSE(out.has_region);
  // Together with the allocation count this shows that a region which was obtained has also been
  // freed.
  EXPECT_EQ(out.live_regions, 0);
  EXPECT_EQ(out.allocations, c.allocates ? 1 : 0);
  EXPECT_EQ(HasCancel(out.leftover), c.cancels);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, FailedTransfer,
    ::testing::Values(
        BadCase{"SilentSender", [](ScriptSender&) {}, ReceiveStatus::kTimedOut, true, false},
        BadCase{"SilentAfterOneBlock",
                [](ScriptSender& s) {
                  // 5000 bytes need five blocks of 1024, so after one block the receiver is still
                  // waiting when the script goes silent.
                  HeaderAccepted(s, "5000");
                  Block(s, 1);
                  s.Expect(kAck, "ACK of block 1");
                },
                ReceiveStatus::kTimedOut, true, true},
        BadCase{"CancelAtBlockStart",
                [](ScriptSender& s) {
                  HeaderAccepted(s, "5000");
                  Block(s, 1);
                  s.Expect(kAck, "ACK of block 1");
                  // Two CANs in a row are a cancel. The receiver ends without sending its own, and
                  // the region it already holds must be freed.
                  s.Send(Bytes{kCan, kCan});
                },
                ReceiveStatus::kCancelled, false, true},
        BadCase{"CancelBeforeBlockZero",
                [](ScriptSender& s) {
                  s.Expect('C', "an invitation");
                  s.Send(Bytes{kCan, kCan});
                },
                ReceiveStatus::kCancelled, false, false},
        BadCase{"SizeAboveTheCap", [](ScriptSender& s) { Header(s, "8388609"); },
                ReceiveStatus::kTooLarge, true, false},
        BadCase{"HugeSize", [](ScriptSender& s) { Header(s, "99999999999999999999999"); },
                ReceiveStatus::kTooLarge, true, false},
        BadCase{"NoSize", [](ScriptSender& s) { Header(s, ""); }, ReceiveStatus::kNoSize, true, false},
        BadCase{"SizeNotDecimal", [](ScriptSender& s) { Header(s, "12x4"); },
                ReceiveStatus::kNoSize, true, false},
        BadCase{"EmptyBatch",
                [](ScriptSender& s) {
                  s.Expect('C', "an invitation");
                  // An empty name in the very first block 0 ends the batch before any file: it is
                  // acknowledged, but the result is kNoFile and not an empty file.
                  s.Send(Frame(0, HeaderPayload("", ""), 128));
                  s.Expect(kAck, "ACK of the empty batch");
                },
                ReceiveStatus::kNoFile, false, false},
        BadCase{"EotBeforeTheSizeIsReached",
                [](ScriptSender& s) {
                  // One block brings 1024 of the 2000 bytes. The first EOT could be noise and gets
                  // a NAK; the repeated one is a real end with 976 bytes missing, so the transfer
                  // fails.
                  HeaderAccepted(s, "2000");
                  Block(s, 1);
                  s.Expect(kAck, "ACK of block 1");
                  s.Send(kEot);
                  s.Expect(hhlink::kNak, "NAK of an early EOT");
                  s.Send(kEot);
                },
                ReceiveStatus::kProtocolError, true, true},
        BadCase{"BlockSkipped",
                [](ScriptSender& s) {
                  HeaderAccepted(s, "5000");
                  Block(s, 1);
                  s.Expect(kAck, "ACK of block 1");
                  // Block 2 is expected. Neither the next number nor a repeat of the last one,
                  // block 3 means lost data, so the transfer fails.
                  Block(s, 3);
                },
                ReceiveStatus::kProtocolError, true, true},
        BadCase{"BlockPastTheSize",
                [](ScriptSender& s) {
                  // Block 1 holds the 100 bytes and 28 of padding, so block 2 has no place in the
                  // file.
                  HeaderAccepted(s, "100");
                  Block(s, 1, 128);
                  s.Expect(kAck, "ACK of block 1");
                  Block(s, 2, 128);
                },
                ReceiveStatus::kProtocolError, true, true},
        BadCase{"SecondFileInTheBatch",
                [](ScriptSender& s) {
                  FileScript f;
                  f.content = Pattern(300);
                  // Leaves the end of the batch to this script, which sends another file's block 0
                  // in its place. The first file is complete by then, yet it is not handed back.
                  f.end_batch = false;
                  SendFile(s, f);
                  s.Expect('C', "the invitation for the next file");
                  s.Send(Frame(0, HeaderPayload("other.dat", "10"), 128));
                },
                ReceiveStatus::kProtocolError, true, true},
        BadCase{"EveryRetryDamaged",
                [](ScriptSender& s) {
                  HeaderAccepted(s, "1000");
                  for (int i = 0; i < 10; ++i) {  // the retries
                    s.Send(Frame(1, Pattern(1000), 1024, Check::kCrc, Damage::kBadCheck));
                    s.Expect(hhlink::kNak, "NAK of a damaged block");
                  }
                  // Ten damaged copies are each answered with NAK; this eleventh one uses up the
                  // retries. No NAK is awaited after it, because the answer is now the cancel,
                  // which has to stay in the leftover bytes.
                  s.Send(Frame(1, Pattern(1000), 1024, Check::kCrc, Damage::kBadCheck));
                },
                ReceiveStatus::kProtocolError, true, true}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Senders that never stop on their own: one repeats block 1 for as long as
// it is acknowledged, one trickles its block a byte at a time, each byte
// just inside byte_ms. Both end by the file's deadline (here 2 s of margin
// plus four times the transfer time of 2 blocks at 115200 bit/s, 0.7 s) with
// nothing handed back, and are cancelled.
TEST(EndlessSender, EndsWithinTheFilesDeadline) {
  struct Case {
    const char* name;
    std::function<void(ScriptSender&)> script;
    ReceiveStatus status;
  };
  const Case cases[] = {
      {"RepeatsBlockOne",
       [](ScriptSender& s) {
         HeaderAccepted(s, "2000");
         // The bound ends the script even if the receiver keeps acknowledging. The file has 2000
         // bytes, so block 1 alone cannot complete it, and the repeats must not count as progress.
         for (int i = 0; i < 1000; ++i) {
           Block(s, 1);
           const int answer = s.ReadByte(1000);
           if (answer != kAck) break;  // the receiver gave up (CAN) or hung up
         }
       },
       ReceiveStatus::kProtocolError},
      {"TricklesBytes",
       [](ScriptSender& s) {
         // The frame has 1029 bytes, so at 90 ms each it would take over 90 seconds. The byte
         // timeout does not fire, which leaves the file's deadline to end the call, at about 2.4 s
         // for this single block.
         HeaderAccepted(s, "1000");
         const Bytes frame = Frame(1, Pattern(1000), 1024);
         for (uint8_t byte : frame) {
           s.Send(byte);
           // 90 ms between bytes (byte_ms is 100); stop at the cancel.
           if (s.ReadByte(90) >= 0) break;
         }
       },
       ReceiveStatus::kTimedOut},
  };
  for (const Case& c : cases) {
    hhlink::Timeouts timeouts = FastTimeouts();
    timeouts.deadline_margin_ms = 2000;
    const Outcome out = RunScript(timeouts, c.script);
    EXPECT_EQ(out.status, c.status) << c.name << ": " << hhlink::ReceiveStatusName(out.status);
    EXPECT_FALSE(out.has_region) << c.name;
    EXPECT_EQ(out.live_regions, 0) << c.name;
    // Well above both deadlines, to allow for a loaded machine, but far below the time the
    // trickling script needs.
    EXPECT_LT(out.seconds, 6.0) << c.name;
  }
}

TEST(EndlessSender, TheDeadlineGrowsWithTheSizeAndTheSlowLineFactor) {
  hhlink::Timeouts t;
  // Without the margin the result is the transfer time alone, which can be compared exactly.
  t.deadline_margin_ms = 0;
  // A full handheld's 6,189,381 bytes: 6045 blocks of 1029 bytes, 10 bits
  // each, at 115200 bit/s is 540 s; four times that is allowed.
  EXPECT_EQ(hhlink::FileDeadlineMs(t, 6189381), 4 * 6045 * 1029 * 10 * 1000LL / 115200);
  // 1000 bytes still count as a whole block: 10 * 1029 * 10 * 1000 / 9600 gives 10718 ms after
  // integer division.
  t.slow_line_factor = 10;
  t.line_speed = 9600;
  EXPECT_EQ(hhlink::FileDeadlineMs(t, 1000), 10 * 1 * 1029 * 10 * 1000LL / 9600);
  // Even an empty file gets more than 30 s with the defaults, because the margin does not depend
  // on the size.
  EXPECT_GT(hhlink::FileDeadlineMs(hhlink::Timeouts(), 0), 30000);
}

// A hang-up ends the call at once, whatever the timeouts: the receiver does
// not wait for them and does not spin.
TEST(HangUp, EndsTheCallWithoutWaitingForTimeouts) {
  const struct {
    const char* name;
    std::function<void(ScriptSender&)> script;
  } cases[] = {
      {"before block 0", [](ScriptSender& s) { s.Expect('C', "an invitation"); }},
      {"inside a block",
       [](ScriptSender& s) {
         HeaderAccepted(s, "5000");
         // The short frame leaves the receiver waiting for the rest of the block when the line
         // closes.
         s.Send(Frame(1, Pattern(1024), 1024, Check::kCrc, Damage::kShort));
       }},
      {"after a block",
       [](ScriptSender& s) {
         HeaderAccepted(s, "5000");
         Block(s, 1);
         s.Expect(kAck, "ACK of block 1");
       }},
  };
  hhlink::Timeouts slow;  // the defaults: 10 s for block 0, 3 s per block
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = RunScript(slow, [&](ScriptSender& s) {
      c.script(s);
      // Closing right after the last step puts the hang-up at the point that the case is named
      // after.
      s.Close();
    });
    EXPECT_EQ(out.status, ReceiveStatus::kClosed) << hhlink::ReceiveStatusName(out.status);
    EXPECT_FALSE(out.has_region);
    EXPECT_EQ(out.live_regions, 0);
    // The limit is the default wait for a single byte, so a receiver that sat out even that
    // timeout before noticing the hang-up would fail here.
    EXPECT_LT(out.seconds, slow.byte_ms / 1000.0);
  }
}

// The first EOT is answered with NAK, never ACK: a real end is repeated.
TEST(EndOfFile, FirstEotIsNakedAndLineNoiseBeforeItIsSkipped) {
  const Bytes content = Pattern(200);
  const Outcome out = RunScript(FastTimeouts(), [&](ScriptSender& s) {
    HeaderAccepted(s, "200");
    // 200 bytes travel in a 1024-byte block, and the size from block 0 makes the receiver drop the
    // other 824.
    s.Send(Frame(1, content, 1024));
    s.Expect(kAck, "ACK of block 1");
    s.Send(Bytes{0x00, 0x7F, kCan});  // noise, and a lone CAN that the EOT follows
    s.Send(kEot);
    s.Expect(hhlink::kNak, "NAK of the first EOT");
    s.Send(kEot);
    s.Expect(kAck, "ACK of the second EOT");
    s.Expect('C', "the invitation for the next file");
    // A block 0 with an empty name closes the batch, so the receiver returns without further
    // invitations.
    s.Send(Frame(0, HeaderPayload("", ""), 128));
    s.Expect(kAck, "ACK of the end of the batch");
  });
  EXPECT_EQ(out.status, ReceiveStatus::kReceived);
  EXPECT_EQ(out.data, content);
  // Each answer was consumed by an Expect above, so a stray reply to the noise would show up here.
  EXPECT_TRUE(out.leftover.empty());
}

// A block 0 that arrives damaged is asked for again with 'C', never NAK
// (which would switch many senders to 8-bit sums).
TEST(BlockZero, DamagedHeaderIsAskedForAgainInCrcMode) {
  const Bytes content = Pattern(1024);
  const Outcome out = RunScript(FastTimeouts(), [&](ScriptSender& s) {
    s.Expect('C', "an invitation");
    // Only the check is wrong, so the name and size look valid. They must not be used until an
    // intact copy arrives.
    s.Send(Frame(0, HeaderPayload("kdata.dat", "1024"), 128, Check::kCrc, Damage::kBadCheck));
    s.Expect('C', "a new invitation after a damaged block 0");
    s.Send(Frame(0, HeaderPayload("kdata.dat", "1024"), 128));
    s.Expect(kAck, "ACK of block 0", true);
    s.Expect('C', "the invitation for data");
    s.Send(Frame(1, content, 1024));
    s.Expect(kAck, "ACK of block 1");
    s.Send(kEot);
    s.Expect(hhlink::kNak, "NAK of the first EOT");
    s.Send(kEot);
    s.Expect(kAck, "ACK of the EOT");
    s.Expect('C', "the invitation for the next file");
    s.Send(Frame(0, HeaderPayload("", ""), 128));
    s.Expect(kAck, "ACK of the end of the batch");
  });
  EXPECT_EQ(out.status, ReceiveStatus::kReceived);
  // The repeated block 0 must not shift or duplicate the data that follows.
  EXPECT_EQ(out.data, content);
}

}  // namespace
}  // namespace hhlink_test
