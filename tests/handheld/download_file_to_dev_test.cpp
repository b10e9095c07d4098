// DownloadFileToDev over the fake handheld: the new-file and the replacing
// path with their calls and progress texts, the length check after the
// copy, and each failure with its message. The PC file is never changed.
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
using testing_support::HandheldCall;
using testing_support::HandheldOp;
using testing_support::HandheldWorld;
using testing_support::Op;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Texts = std::vector<std::string>;

constexpr char kContent[] = "0123456789 new content";
// One less than sizeof, which also counts the terminating NUL: the text has 22 characters, so this
// is 22 and not 23. It must match the bytes written to the PC file, since the cases below use it
// as the true length.
constexpr uint32_t kContentLength = sizeof kContent - 1;

// Gives each test its own PC file and a world of fake platform, fake handheld and service. Reset()
// swaps in a new world within a test, which lets the table-driven tests run each row from the same
// start.
class DownloadFileToDevTest : public ::testing::Test {
 public:
  DownloadFileToDevTest() : pc_path_(dir_.File("kdata.dat")) { Reset(); }
  // Runs after each test in the fixture, so the source file is checked on the failure paths too.
  // The body runs before the members are destroyed, so the temporary directory still exists when
  // the file is read.
  ~DownloadFileToDevTest() override { EXPECT_EQ(ReadFileBytes(pc_path_), kContent); }

  void Reset() {
    // The old world has to go first. A plain assignment would build the new one while the old one
    // still existed, and two fake handhelds would overlap. Destroying it also runs its checks for
    // leaked handles and open files.
    world_.reset();
    world_ = std::make_unique<HandheldWorld>();
    WriteFileBytes(pc_path_, kContent);
  }
  // Passes the fixture's PC path whatever the handheld name is, so a test can give the two
  // different names. An expected length of 0 accepts any length the handheld lists.
  bool Download(uint32_t expected, const std::string& dev_name = "kdata.dat") {
    return world_->files.DownloadFileToDev(pc_path_, dev_name, expected);
  }
  // The bytes the handheld holds under `name`, or "<missing>".
  std::string OnHandheld(const std::string& name) {
    const auto* f = handheld().Find(name);
    return f == nullptr ? "<missing>" : f->bytes;
  }
  FakeHandheld& handheld() { return world_->handheld; }
  FakePlatform& platform() { return world_->platform; }
  Texts messages() const { return world_->messages(); }

  TempDir dir_;
  std::string pc_path_;
  std::unique_ptr<HandheldWorld> world_;
};

TEST_F(DownloadFileToDevTest, ANewFileIsCopiedWithoutPauseAndVerified) {
  // With an unrelated file present the first lookup has an entry to fetch, so GetFileInfo shows up
  // in the calls before the copy. On an empty handheld that lookup would stop after GetFileNum.
  handheld().AddFile("index.dat", "other");
  ASSERT_TRUE(Download(kContentLength));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(OnHandheld("kdata.dat"), kContent);
  EXPECT_TRUE(platform().sleeps().empty());
  using H = HandheldOp;
  // The first pair is the lookup that finds no such file, the last pair the lookup that reads the
  // length back after the copy. No DelDevFile stands between them.
  EXPECT_EQ(handheld().ops(), (std::vector<H>{H::kGetFileNum, H::kGetFileInfo, H::kPCFileCopyToDev,
                                              H::kGetFileNum, H::kGetFileInfo}));
  const HandheldCall& copy = handheld().calls()[2];
  EXPECT_EQ(copy.pc_path, pc_path_);
  EXPECT_EQ(copy.dev_name, "kdata.dat");
  EXPECT_EQ(copy.option, 1);
  EXPECT_EQ(copy.progress, kMsgNewFileProgress);
}

TEST_F(DownloadFileToDevTest, AnExistingFileIsDeletedThenCopiedAfterAPause) {
  // Listed in capitals while the download asks for lower case: the lookup ignores case, so this
  // counts as the same file and has to be deleted before the copy.
  handheld().AddFile("KDATA.DAT", "old");
  // The pause must fall between the deletion and the copy.
  std::vector<size_t> sleeps_before;
  // Notes at each handheld call how many pauses have already happened, which ties the pause to a
  // place in the call order. The list of sleeps alone would not show where it fell.
  handheld().on_call = [&](const HandheldCall&) {
    sleeps_before.push_back(platform().sleeps().size());
  };
  ASSERT_TRUE(Download(kContentLength));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(OnHandheld("kdata.dat"), kContent);
  EXPECT_EQ(platform().sleeps(), std::vector<uint32_t>{500});
  using H = HandheldOp;
  ASSERT_EQ(handheld().ops(),
            (std::vector<H>{H::kGetFileNum, H::kGetFileInfo, H::kDelDevFile, H::kPCFileCopyToDev,
                            H::kGetFileNum, H::kGetFileInfo}));
  // One entry per call: the two lookup calls and the deletion see no pause yet, then the copy and
  // the two calls of the second lookup see one.
  EXPECT_EQ(sleeps_before, (std::vector<size_t>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(handheld().calls()[2].dev_name, "kdata.dat");
  const HandheldCall& copy = handheld().calls()[3];
  EXPECT_EQ(copy.pc_path, pc_path_);
  EXPECT_EQ(copy.dev_name, "kdata.dat");
  EXPECT_EQ(copy.option, 1);
  EXPECT_EQ(copy.progress, FormatText(kMsgReplacingProgressFormat, "kdata.dat"));
  // Spells the GBK bytes out, because the expectation above uses the format constant itself and
  // would still hold if that text were changed by mistake.
  EXPECT_EQ(copy.progress, std::string("kdata.dat") +
                               "\xce\xc4\xbc\xfe\xcf\xc2\xd4\xd8\xd6\xd0"
                               "\xa1\xad\xa1\xad\xa1\xad");
}

// The lookups inside the service run on handles of their own while the
// service holds one: two at a time, never a call through a freed handle.
TEST_F(DownloadFileToDevTest, HoldsTheLibraryTwiceDuringItsLookups) {
  handheld().AddFile("kdata.dat", "old");
  std::vector<int> held;
  // Loads minus frees is the number of handles open at the moment of each handheld call.
  handheld().on_call = [&](const HandheldCall&) {
    held.push_back(platform().library_loads() - platform().library_frees());
  };
  ASSERT_TRUE(Download(0));
  // The service's own handle and the lookup's make 2. The lookup's is freed before the deletion
  // and the copy, which run at 1, and the second lookup brings it back to 2. The three loads are
  // the service's own and one for each lookup.
  EXPECT_EQ(held, (std::vector<int>{2, 2, 1, 1, 2, 2}));
  EXPECT_EQ(platform().library_loads(), 3);
}

TEST_F(DownloadFileToDevTest, TheLengthListedAfterTheCopyIsCompared) {
  struct Case {
    bool replacing;
    uint32_t expected;
    std::optional<uint32_t> reported;  // the handheld's length, if not the true one
    bool ok;
  };
  // The rows step one byte either side of the true 22, so 23 and 21 must both be refused: the
  // comparison is for equality, not a minimum. One row keeps the expectation right and has the
  // handheld list 23 instead.
  const Case cases[] = {
      {false, kContentLength, std::nullopt, true},
      {true, kContentLength, std::nullopt, true},
      {false, kContentLength + 1, std::nullopt, false},
      {false, kContentLength - 1, std::nullopt, false},
      {true, kContentLength + 1, std::nullopt, false},
      {true, kContentLength - 1, std::nullopt, false},
      {false, kContentLength, kContentLength + 1, false},
      // 0: any length is accepted, for a new file and a replaced one.
      {false, 0, std::nullopt, true},
      {true, 0, std::nullopt, true},
      {false, 0, 12345u, true},
      {true, 0, 0xFFFFFFFFu, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.replacing << " " << c.expected);
    Reset();
    if (c.replacing) handheld().AddFile("kdata.dat", "old");
    // Changes only the length that is listed. The stored bytes stay as copied, which is why the
    // content check at the end of the loop holds for these rows as well.
    if (c.reported) handheld().ReportLengthFor("kdata.dat", *c.reported);
    EXPECT_EQ(Download(c.expected), c.ok);
    EXPECT_EQ(messages(),
              c.ok ? Texts{} : Texts{FormatText(kMsgLengthCheckFailedFormat, "kdata.dat")});
    // A rejected file has been copied all the same.
    EXPECT_EQ(OnHandheld("kdata.dat"), kContent);
  }
}

TEST_F(DownloadFileToDevTest, TheLengthMessageNamesTheHandheldFile) {
  // The PC file is still called kdata.dat here, so finding index.dat in the message proves that
  // the name comes from the handheld side. The listed length 1 differs from 22 and forces the
  // failure.
  handheld().ReportLengthFor("index.dat", 1);
  EXPECT_FALSE(Download(kContentLength, "index.dat"));
  EXPECT_EQ(messages(), Texts{std::string("\xbe\xad\xd0\xa3\xd1\xe9") + "index.dat" +
                              "\xce\xc4\xbc\xfe\xb3\xa4\xb6\xc8\xb4\xed\xce\xf3\xa3\xa1"});
}

// What remains depends on how far the call got: the old file if it stopped before the deletion,
// nothing if it stopped between deletion and copy, and the new content if only the lookup after
// the copy failed.
TEST_F(DownloadFileToDevTest, EachFailureShowsItsMessagesAndLeavesTheHandheldAsItWas) {
  using T = DownloadFileToDevTest;
  using H = HandheldOp;
  struct Case {
    const char* what;
    bool replacing;
    // Takes the fixture as an argument because it runs after Reset(), so it reaches the current
    // world through the accessors and not one that has been destroyed.
    std::function<void(T*)> arrange;
    Texts messages;
    std::string left;  // what the handheld then holds as kdata.dat
  };
  const std::string old = "old";
  const std::string none = "<missing>";
  const std::string fresh = kContent;
  const Case cases[] = {
      {"own load",
       true,
       [](T* t) { t->platform().FailNth(Op::kLoad, 1); },
       {kMsgLoadH7720Failed},
       old},
      {"lookup's load",
       true,
       [](T* t) { t->platform().FailNth(Op::kLoad, 2); },
       {kMsgLoadH7720Failed},
       old},
      {"lookup fails",
       true,
       [](T* t) { t->handheld().Fail(H::kGetFileNum, 1); },
       {kMsgGetFileNumFailed},
       old},
      {"lookup over 1024",
       false,
       [](T* t) { t->handheld().ReportCount(2000); },
       {kMsgGetFileInfoFailed},
       none},
      {"DelDevFile missing",
       true,
       [](T* t) { t->handheld().Miss(H::kDelDevFile); },
       {kMsgLoadDelDevFileFailed},
       old},
      {"DelDevFile fails",
       true,
       [](T* t) { t->handheld().Fail(H::kDelDevFile, 1); },
       {kMsgDeleteFileFailed},
       old},
      {"PCFileCopyToDev missing, replacing",
       true,
       [](T* t) { t->handheld().Miss(H::kPCFileCopyToDev); },
       {kMsgLoadPcFileCopyToDevFailed},
       none},
      {"PCFileCopyToDev missing, new",
       false,
       [](T* t) { t->handheld().Miss(H::kPCFileCopyToDev); },
       {kMsgLoadPcFileCopyToDevFailed},
       none},
      {"PCFileCopyToDev fails, replacing",
       true,
       [](T* t) { t->handheld().Fail(H::kPCFileCopyToDev, 1); },
       {kMsgDownloadToDevFailed},
       none},
      {"PCFileCopyToDev fails, new",
       false,
       [](T* t) { t->handheld().Fail(H::kPCFileCopyToDev, 1); },
       {kMsgDownloadToDevFailed},
       none},
      {"second lookup fails",
       true,
       [](T* t) { t->handheld().Fail(H::kGetFileNum, 2); },
       {kMsgGetFileNumFailed, kMsgRefetchInfoFailed},
       fresh},
      {"second lookup's GetFileInfo fails",
       false,
       [](T* t) { t->handheld().Fail(H::kGetFileInfo, 1); },  // the first lookup has 0 files
       {kMsgGetFileInfoFailed, kMsgRefetchInfoFailed},
       fresh},
      {"second lookup's load fails",
       false,
       [](T* t) { t->platform().FailNth(Op::kLoad, 3); },
       {kMsgLoadH7720Failed, kMsgRefetchInfoFailed},
       fresh},
      {"the copy is not listed afterwards",
       false,
       [](T* t) {
         // Emptying the list at the copy lets the second lookup succeed and find nothing, so the
         // refetch message comes alone, without a lookup message before it.
         t->handheld().on_call = [t](const HandheldCall& call) {
           if (call.op == H::kPCFileCopyToDev) t->handheld().files().clear();
         };
       },
       {kMsgRefetchInfoFailed},
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    if (c.replacing) handheld().AddFile("kdata.dat", old);
    // Must follow Reset(), since failures are counted from the start of a world: load 1 is the
    // service's own, load 2 the first lookup's and load 3 the second lookup's.
    c.arrange(this);
    EXPECT_FALSE(Download(kContentLength));
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(OnHandheld("kdata.dat"), c.left);
    handheld().on_call = nullptr;
  }
}

// No pause unless a file was deleted.
TEST_F(DownloadFileToDevTest, AFailedDeletionDoesNotPause) {
  handheld().AddFile("kdata.dat", "old");
  handheld().Fail(HandheldOp::kDelDevFile, 1);
  // An expected length of 0 rules out the length check as the reason for the false result, leaving
  // the failed deletion.
  EXPECT_FALSE(Download(0));
  EXPECT_TRUE(platform().sleeps().empty());
  EXPECT_EQ(handheld().CallCount(HandheldOp::kPCFileCopyToDev), 0);
}

}  // namespace
}  // namespace ravelink
