// FindDevFile over the fake handheld: the block-wise fetch of the list, the
// name comparison, the first match, and every failure with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "handheld/handheld_files.h"
#include "handheld/handheld_world.h"
#include "messages/messages.h"

namespace ravelink {
namespace {

using testing_support::FakeHandheld;
using testing_support::FakePlatform;
using testing_support::HandheldOp;
using testing_support::HandheldWorld;
using testing_support::Op;
using Texts = std::vector<std::string>;

class FindDevFileTest : public ::testing::Test {
 public:
  FindDevFileTest() { Reset(); }

  // A fresh handheld with nothing on it.
  void Reset() {
    world_.reset();
    world_ = std::make_unique<HandheldWorld>();
    std::memset(entry_, 0xAB, sizeof entry_);
  }
  int Find(const std::string& name) { return world_->files.FindDevFile(name, entry_); }
  bool EntryUntouched() const {
    for (uint8_t b : entry_)
      if (b != 0xAB) return false;
    return true;
  }
  void AddNumberedFiles(int n) {
    for (int i = 0; i < n; ++i)
      handheld().AddFile("f" + std::to_string(i) + ".dat", std::string(i, 'x'));
  }
  FakeHandheld& handheld() { return world_->handheld; }
  FakePlatform& platform() { return world_->platform; }

  std::unique_ptr<HandheldWorld> world_;
  uint8_t entry_[kDevFileInfoSize];
};

TEST_F(FindDevFileTest, AnEmptyHandheldListsNothingWithoutFetchingEntries) {
  EXPECT_EQ(Find("kdata.dat"), kDevFileNotListed);
  EXPECT_TRUE(platform().messages().empty());
  EXPECT_TRUE(EntryUntouched());
  EXPECT_EQ(handheld().ops(), std::vector<HandheldOp>{HandheldOp::kGetFileNum});
}

// The list is fetched 32 entries at a time; the last file (the far end of
// the last block) is found with its own length.
TEST_F(FindDevFileTest, FetchesTheListInBlocksOf32) {
  struct Case {
    int files;
    std::vector<uint32_t> indices;
  };
  const Case cases[] = {
      {1, {0}}, {32, {0}}, {33, {0, 32}}, {64, {0, 32}}, {65, {0, 32, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    handheld().files().clear();
    handheld().ClearCalls();
    AddNumberedFiles(c.files);
    std::string last = "f" + std::to_string(c.files - 1) + ".dat";
    ASSERT_EQ(Find(last), kDevFileFound);
    EXPECT_EQ(handheld().InfoIndices(), c.indices);
    EXPECT_EQ(DevFileName(entry_), last);
    EXPECT_EQ(GetU32(entry_ + kDevFileLengthOffset), static_cast<uint32_t>(c.files - 1));
  }
}

TEST_F(FindDevFileTest, AFullListOf1024IsSearchedToItsEnd) {
  AddNumberedFiles(1024);
  handheld().FillWholeBlocks(true);
  EXPECT_EQ(Find("F1023.DAT"), kDevFileFound);
  EXPECT_EQ(handheld().InfoIndices().size(), 32u);
  EXPECT_EQ(handheld().InfoIndices().back(), 992u);
  EXPECT_EQ(GetU32(entry_ + kDevFileLengthOffset), 1023u);
}

// A library that fills whole blocks past the end of the list writes into
// room that the list has; the answer comes from the counted entries only.
TEST_F(FindDevFileTest, EntriesPastTheCountAreNotLookedAt) {
  AddNumberedFiles(40);
  handheld().ReportCount(33);
  handheld().FillWholeBlocks(true);
  EXPECT_EQ(Find("f32.dat"), kDevFileFound);
  EXPECT_EQ(Find("f33.dat"), kDevFileNotListed);
}

TEST_F(FindDevFileTest, MoreThan1024FilesFailTheLookupWithoutFetching) {
  for (uint32_t count : {1025u, 4096u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    platform().ClearMessages();
    handheld().ClearCalls();
    handheld().ReportCount(count);
    EXPECT_EQ(Find("kdata.dat"), kDevFileLookupFailed);
    EXPECT_EQ(platform().message_texts(), Texts{kMsgGetFileInfoFailed});
    EXPECT_EQ(handheld().CallCount(HandheldOp::kGetFileInfo), 0);
    EXPECT_TRUE(EntryUntouched());
  }
}

TEST_F(FindDevFileTest, NamesCompareTrimmedAndWithoutCase) {
  struct Case {
    const char* listed;
    const char* wanted;
    int result;
  };
  const Case cases[] = {
      {"kdata.dat", "kdata.dat", kDevFileFound},
      {"KDATA.DAT", "kdata.dat", kDevFileFound},
      {"kdata.dat", "KData.Dat", kDevFileFound},
      {"  kdata.dat", "kdata.dat", kDevFileFound},
      {"kdata.dat   ", "kdata.dat", kDevFileFound},
      {"\t\r\nkdata.dat\v\f ", "kdata.dat", kDevFileFound},
      {"kdata.dat", "kdata.dat ", kDevFileNotListed},  // the wanted name is not trimmed
      {"kdata.dat", " kdata.dat", kDevFileNotListed},
      {"kdata.dat", "kdata.da", kDevFileNotListed},
      {"kdata.da", "kdata.dat", kDevFileNotListed},
      {"k data.dat", "kdata.dat", kDevFileNotListed},
      {"", "", kDevFileFound},
      // GBK: a double-byte character's trail byte is never upper-cased, so
      // 81 61 ("a" as trail byte) is not 81 41 ("A" as trail byte).
      {"\x81\x61.dat", "\x81\x61.DAT", kDevFileFound},
      {"\x81\x61.dat", "\x81\x41.dat", kDevFileNotListed},
      {"\xb0\xe6\xb1\xbe.dat", "\xb0\xe6\xb1\xbe.DAT", kDevFileFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.listed + "] / [" + c.wanted + "]");
    handheld().files().clear();
    handheld().AddFile("other.dat", "x");
    handheld().AddFile(c.listed, "12345");
    std::memset(entry_, 0xAB, sizeof entry_);
    EXPECT_EQ(Find(c.wanted), c.result);
    if (c.result == kDevFileFound) {
      EXPECT_EQ(DevFileName(entry_), c.listed);  // the entry as listed, untrimmed
      EXPECT_EQ(GetU32(entry_ + kDevFileLengthOffset), 5u);
    } else {
      EXPECT_TRUE(EntryUntouched());
    }
  }
  EXPECT_TRUE(platform().messages().empty());
}

TEST_F(FindDevFileTest, TheFirstOfEqualNamesWinsAndAllItsBytesAreCopied) {
  handheld().AddFile("x.dat", "");
  handheld().AddFile("KDATA.DAT", "first");
  handheld().AddFile("kdata.dat", "second one");
  ASSERT_EQ(Find("kdata.dat"), kDevFileFound);
  uint8_t expected[kDevFileInfoSize] = {};
  SetDevFileName(expected, "KDATA.DAT");
  PutU32(expected + kDevFileLengthOffset, 5);
  EXPECT_EQ(0, std::memcmp(entry_, expected, kDevFileInfoSize));
}

TEST_F(FindDevFileTest, AReportedLengthIsHandedBackAsListed) {
  handheld().AddFile("index.dat", "abc", 0xFEDCBA98u);
  ASSERT_EQ(Find("index.dat"), kDevFileFound);
  EXPECT_EQ(GetU32(entry_ + kDevFileLengthOffset), 0xFEDCBA98u);
}

// A name that fills all 40 bytes of its field has no NUL: it is read up to
// the length field and not into it.
TEST_F(FindDevFileTest, ANameFillingItsFieldEndsAtTheLength) {
  const std::string forty(40, 'n');
  handheld().AddFile(forty, std::string(0x41, 'x'));  // length byte 0x41 is 'A'
  EXPECT_EQ(Find(forty), kDevFileFound);
  EXPECT_EQ(Find(forty + "A"), kDevFileNotListed);
}

TEST_F(FindDevFileTest, EachFailureShowsItsMessageAndEndsTheLookup) {
  struct Case {
    const char* what;
    std::function<void(FindDevFileTest*)> arrange;
    Texts messages;
  };
  const Case cases[] = {
      {"load",
       [](FindDevFileTest* t) { t->platform().FailAlways(Op::kLoad); },
       {kMsgLoadH7720Failed}},
      {"GetFileNum missing",
       [](FindDevFileTest* t) { t->handheld().Miss(HandheldOp::kGetFileNum); },
       {kMsgLoadGetFileNumFailed}},
      {"GetFileNum fails",
       [](FindDevFileTest* t) { t->handheld().FailAlways(HandheldOp::kGetFileNum); },
       {kMsgGetFileNumFailed}},
      {"GetFileNum fails with -1",
       [](FindDevFileTest* t) { t->handheld().FailAlways(HandheldOp::kGetFileNum, -1); },
       {kMsgGetFileNumFailed}},
      {"GetFileInfo missing",
       [](FindDevFileTest* t) { t->handheld().Miss(HandheldOp::kGetFileInfo); },
       {kMsgLoadGetFileInfoFailed}},
      {"GetFileInfo fails on the first block",
       [](FindDevFileTest* t) { t->handheld().Fail(HandheldOp::kGetFileInfo, 1); },
       {kMsgGetFileInfoFailed}},
      {"GetFileInfo fails on the second block",
       [](FindDevFileTest* t) { t->handheld().Fail(HandheldOp::kGetFileInfo, 2); },
       {kMsgGetFileInfoFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (int i = 0; i < 40; ++i) handheld().AddFile("f" + std::to_string(i), "");
    handheld().AddFile("kdata.dat", "k");
    c.arrange(this);
    EXPECT_EQ(Find("kdata.dat"), kDevFileLookupFailed);
    EXPECT_EQ(platform().message_texts(), c.messages);
    EXPECT_TRUE(EntryUntouched());
  }
}

// With no files the count alone answers; a missing GetFileInfo is still
// reported, since the list is looked up before it is fetched.
TEST_F(FindDevFileTest, AMissingGetFileInfoIsReportedEvenWithNoFiles) {
  handheld().Miss(HandheldOp::kGetFileInfo);
  EXPECT_EQ(Find("kdata.dat"), kDevFileLookupFailed);
  EXPECT_EQ(platform().message_texts(), Texts{kMsgLoadGetFileInfoFailed});
}

}  // namespace
}  // namespace ravelink
