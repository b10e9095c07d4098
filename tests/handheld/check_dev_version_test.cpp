// CheckDevVersion over the fake handheld: the version file's contents, the
// required version, each failure with its message, and the local copy
// "C:\Version.dat" removed on every path.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handheld/handheld_world.h"
#include "messages/messages.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace {

using testing_support::FakeHandheld;
using testing_support::FakePlatform;
using testing_support::HandheldOp;
using testing_support::HandheldWorld;
using testing_support::Op;
using testing_support::PathExists;
using Texts = std::vector<std::string>;

// Holds one fake handheld and platform at a time, and checks for a leftover version file whenever
// a world is given up, so every test covers the clean-up without asking for it. The members are
// public because the failure table's lambdas reach them through a plain CheckDevVersionTest
// pointer, which protected access would not allow from the derived test class.
class CheckDevVersionTest : public ::testing::Test {
 public:
  CheckDevVersionTest() { Reset(); }
  ~CheckDevVersionTest() override {
    // A test may have dropped the world itself, and then there is no platform left to ask for the
    // path.
    if (world_) {
      EXPECT_FALSE(VersionFileLeft());
    }
  }

  // Gives a table row a fresh world with no files, calls, messages or planned failures from the
  // row before, after checking that row's clean-up.
  void Reset() {
    if (world_) {
      EXPECT_FALSE(VersionFileLeft());
    }
    // The old world must go before the new one is built. Assigning make_unique directly would
    // construct the second while the first still lived.
    world_.reset();
    world_ = std::make_unique<HandheldWorld>();
  }
  bool Check(const std::string& required) { return world_->files.CheckDevVersion(required); }
  bool VersionFileLeft() { return PathExists(platform().WorkFilePath("C:\\Version.dat")); }
  FakeHandheld& handheld() { return world_->handheld; }
  FakePlatform& platform() { return world_->platform; }
  Texts messages() const { return world_->messages(); }

  std::unique_ptr<HandheldWorld> world_;
};

// The file needs at least seven bytes, of which the first six are compared up to any NUL.
// "K1.760X" gives "K1.760" and matches, while "K1.760" alone is one byte short and gets the length
// message, not the version one.
TEST_F(CheckDevVersionTest, TheFirstSixBytesOfSevenOrMoreAreTheVersion) {
  struct Case {
    std::string banben;
    bool ok;
    Texts messages;
  };
  // Contents with a NUL are built with an explicit length, since a plain literal would end at the
  // first NUL. The literal "K1.7\0" "60" is split because \060 would be read as one octal escape.
  const Case cases[] = {
      {std::string("K1.760\0", 7), true, {}},
      {"K1.760X", true, {}},  // the 7th byte is cut off
      {std::string("K1.760\0garbage\xff", 15), true, {}},
      {"K1.7601234", true, {}},
      {"K1.760", false, {kMsgVersionFileLengthWrong}},  // exactly 6 bytes
      {"K1.76", false, {kMsgVersionFileLengthWrong}},
      {"", false, {kMsgVersionFileLengthWrong}},
      {std::string("K1.761\0", 7), false, {kMsgVersionWrong}},
      {std::string("k1.760\0", 7), false, {kMsgVersionWrong}},  // case counts
      {std::string(" K1.760", 7), false, {kMsgVersionWrong}},   // no trimming
      {std::string("K1.7\0"
                   "60",
                   7),
       false,
       {kMsgVersionWrong}},  // cut at the NUL
      {std::string("\0\0\0\0\0\0\0", 7), false, {kMsgVersionWrong}},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the NUL and 0xff bytes that would garble the trace.
    SCOPED_TRACE(testing::PrintToString(c.banben));
    Reset();
    handheld().AddFile("banben.dat", c.banben);
    EXPECT_EQ(Check("K1.760"), c.ok);
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST_F(CheckDevVersionTest, CopiesTheVersionFileToItsWorkPath) {
  // An entry that does not match comes first, so the lookup has to go past it.
  handheld().AddFile("readme.txt", "x");
  // The handheld lists the name in upper case, yet the copy below asks for "banben.dat": the
  // lookup ignores case and the copy uses the fixed spelling.
  handheld().AddFile("BANBEN.DAT", std::string("K1.760\0", 7));
  ASSERT_TRUE(Check("K1.760"));
  // Without this count the loop below could pass by finding no copy call at all.
  ASSERT_EQ(handheld().CallCount(HandheldOp::kDevFileCopyToPC), 1);
  for (const auto& call : handheld().calls()) {
    if (call.op != HandheldOp::kDevFileCopyToPC) continue;
    EXPECT_EQ(call.pc_path, platform().WorkFilePath("C:\\Version.dat"));
    EXPECT_EQ(call.dev_name, "banben.dat");
    EXPECT_EQ(call.option, 0);
    EXPECT_EQ(call.progress, kMsgPreparingProgress);
  }
  // The lookup ran on its own handle while the check held one.
  EXPECT_EQ(platform().library_loads(), 2);
}

TEST_F(CheckDevVersionTest, ARequiredVersionShorterThanSixFailsSilentlyAndUntouched) {
  // Cut at its NUL, this content reads "K1.76", equal to the last required version. The refusal
  // therefore comes from the length of the required version and not from a mismatch.
  handheld().AddFile("banben.dat", std::string("K1.76\0\0", 7));
  for (const char* required : {"", "K", "K1.76"}) {
    EXPECT_FALSE(Check(required));
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(handheld().calls().empty());
    // The length is tested before anything is loaded, which is why the rows can share one world.
    EXPECT_EQ(platform().library_loads(), 0);
  }
}

// Only six bytes of the file are kept, so "K1.7600" is cut to "K1.760" and can never equal a
// required version of seven.
TEST_F(CheckDevVersionTest, ARequiredVersionOfSevenNeverMatches) {
  for (const std::string& banben : {std::string("K1.7600"), std::string("K1.7600\0", 8)}) {
    Reset();
    handheld().AddFile("banben.dat", banben);
    EXPECT_FALSE(Check("K1.7600"));
    EXPECT_EQ(messages(), Texts{kMsgVersionWrong});
  }
}

TEST_F(CheckDevVersionTest, AHandheldWithoutVersionFileNamesTheSupportTelephone) {
  // With another file present the lookup itself succeeds and merely finds no match, which differs
  // from a lookup that fails.
  handheld().AddFile("kdata.dat", "x");
  EXPECT_FALSE(Check("K1.760"));
  EXPECT_EQ(messages(), Texts{std::string(kMsgNoVersionFilePrefix) +
                              testing_support::kTestTelephone + kMsgNoVersionFileSuffix});
  // The check stops at the lookup, so no copy is attempted.
  EXPECT_EQ(handheld().CallCount(HandheldOp::kDevFileCopyToPC), 0);
}

TEST_F(CheckDevVersionTest, AnEmptyTelephoneLeavesPrefixAndSuffix) {
  world_.reset();  // one fake handheld at a time
  FakePlatform platform;
  FakeHandheld handheld(&platform);
  HandheldFiles files(&platform, "");
  EXPECT_FALSE(files.CheckDevVersion("K1.760"));
  EXPECT_EQ(platform.message_texts(),
            Texts{std::string(kMsgNoVersionFilePrefix) + kMsgNoVersionFileSuffix});
}

// The rows follow the order of the check: load, lookup, copy, read. A failure inside the lookup
// shows two messages, its own and then the check's kMsgGetVersionFileFailed; the other failures
// show one.
TEST_F(CheckDevVersionTest, EachFailureShowsItsMessages) {
  struct Case {
    const char* what;
    std::function<void(CheckDevVersionTest*)> arrange;
    Texts messages;
  };
  // Loads are counted from a fresh platform: the first is the check's own and the second the
  // lookup's. A count of 1025 is one over the limit and gives the same messages as a failing
  // GetFileInfo.
  const Case cases[] = {
      {"the check's own load",
       [](CheckDevVersionTest* t) { t->platform().FailNth(Op::kLoad, 1); },
       {kMsgLoadH7720Failed}},
      {"the lookup's load",
       [](CheckDevVersionTest* t) { t->platform().FailNth(Op::kLoad, 2); },
       {kMsgLoadH7720Failed, kMsgGetVersionFileFailed}},
      {"GetFileNum fails",
       [](CheckDevVersionTest* t) { t->handheld().FailAlways(HandheldOp::kGetFileNum); },
       {kMsgGetFileNumFailed, kMsgGetVersionFileFailed}},
      {"GetFileNum missing",
       [](CheckDevVersionTest* t) { t->handheld().Miss(HandheldOp::kGetFileNum); },
       {kMsgLoadGetFileNumFailed, kMsgGetVersionFileFailed}},
      {"GetFileInfo missing",
       [](CheckDevVersionTest* t) { t->handheld().Miss(HandheldOp::kGetFileInfo); },
       {kMsgLoadGetFileInfoFailed, kMsgGetVersionFileFailed}},
      {"GetFileInfo fails",
       [](CheckDevVersionTest* t) { t->handheld().FailAlways(HandheldOp::kGetFileInfo); },
       {kMsgGetFileInfoFailed, kMsgGetVersionFileFailed}},
      {"over 1024 files",
       [](CheckDevVersionTest* t) { t->handheld().ReportCount(1025); },
       {kMsgGetFileInfoFailed, kMsgGetVersionFileFailed}},
      {"DevFileCopyToPC missing",
       [](CheckDevVersionTest* t) { t->handheld().Miss(HandheldOp::kDevFileCopyToPC); },
       {kMsgLoadDevFileCopyToPcFailed}},
      {"DevFileCopyToPC fails",
       [](CheckDevVersionTest* t) { t->handheld().FailAlways(HandheldOp::kDevFileCopyToPC); },
       {kMsgCallDevFileCopyToPcFailed}},
      {"the copy cannot be opened",
       [](CheckDevVersionTest* t) { t->platform().FailAlways(Op::kOpen, "Version.dat"); },
       {kMsgReadVersionFileFailed}},
      {"its length cannot be had",
       [](CheckDevVersionTest* t) { t->platform().FailAlways(Op::kLength, "Version.dat"); },
       {kMsgReadVersionFileFailed}},
      {"it cannot be read",
       [](CheckDevVersionTest* t) { t->platform().FailAlways(Op::kRead, "Version.dat"); },
       {kMsgReadVersionFileFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // The file is valid and matches, so the arranged failure is the only reason for the check to
    // fail.
    handheld().AddFile("banben.dat", std::string("K1.760\0", 7));
    // Must follow Reset, which would discard the planned failure together with the old world.
    c.arrange(this);
    EXPECT_FALSE(Check("K1.760"));
    EXPECT_EQ(messages(), c.messages);
  }
}

// A library that reports a failed copy but leaves a (half) file behind:
// the check does not leave it in the work directory either.
TEST_F(CheckDevVersionTest, AFailedCopyLeavesNoVersionFile) {
  handheld().AddFile("banben.dat", std::string("K1.760\0", 7));
  handheld().FailAlways(HandheldOp::kDevFileCopyToPC);
  // The hook writes two bytes at the copy's target although the call reports failure, so there is
  // a file to remove. The fixture's destructor then checks that it is gone.
  handheld().on_call = [](const testing_support::HandheldCall& call) {
    if (call.op == HandheldOp::kDevFileCopyToPC)
      testing_support::WriteFileBytes(call.pc_path, "K1");
  };
  EXPECT_FALSE(Check("K1.760"));
  EXPECT_EQ(messages(), Texts{kMsgCallDevFileCopyToPcFailed});
}

}  // namespace
}  // namespace ravelink
