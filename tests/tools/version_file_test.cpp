// banben.dat as the tools read it: the text, its NUL, and each transfer's
// verdict, the download's held against HandheldFiles::CheckDevVersion over
// the fake handheld and the upload's against UploadVersionMatches.
#include "cli_support/version_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "handheld/handheld_files.h"
#include "messages/messages.h"
#include "support/fake_handheld.h"
#include "support/fake_platform.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace tools {
namespace {

using testing_support::FakeHandheld;
using testing_support::FakePlatform;

// The download's own check of `banben` on a fake handheld.
bool LibraryDownloadAccepts(const std::string& banben) {
  FakePlatform platform;
  FakeHandheld handheld(&platform);
  handheld.AddFile("banben.dat", banben);
  HandheldFiles files(&platform, "");
  return files.CheckDevVersion(kRequiredDevVersion);
}

TEST(VersionFileTest, VerdictsAreTheTransfersOwn) {
  struct Case {
    std::string bytes;
    bool download, upload;
    std::string text;  // before the first NUL
    int nul;           // -1: none
    const char* download_message;
    const char* upload_message;
  };
  const std::string K = "K1.760";
  const Case cases[] = {
      {K + std::string(1, '\0'), true, true, K, 6, "", ""},
      {K + std::string("\0junk\xff", 6), true, true, K, 6, "", ""},
      {K, false, false, K, -1, kMsgVersionFileLengthWrong, kMsgUploadVersionWrong},
      {"K1.76", false, false, "K1.76", -1, kMsgVersionFileLengthWrong, kMsgUploadVersionWrong},
      {"", false, false, "", -1, kMsgVersionFileLengthWrong, kMsgUploadVersionWrong},
      // The download cuts after six bytes, the upload reads to the NUL.
      {K + "X" + std::string(1, '\0'), true, false, K + "X", 7, "", kMsgUploadVersionWrong},
      {K + "1234", true, false, K + "1234", -1, "", kMsgUploadVersionWrong},
      {std::string("K1.7\0"
                   "60",
                   7),
       false, false, "K1.7", 4, kMsgVersionWrong, kMsgUploadVersionWrong},
      {std::string("K1.761\0", 7), false, false, "K1.761", 6, kMsgVersionWrong,
       kMsgUploadVersionWrong},
      {std::string("k1.760\0", 7), false, false, "k1.760", 6, kMsgVersionWrong,
       kMsgUploadVersionWrong},
      // A NUL past the upload's 20 bytes is not seen.
      {K + std::string(20, 'x') + std::string(1, '\0'), true, false, K + std::string(20, 'x'), 26,
       "", kMsgUploadVersionWrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    const VersionFile f = ReadVersionFile(data, c.bytes.size());
    EXPECT_EQ(f.length, c.bytes.size());
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.nul_offset.has_value(), c.nul >= 0);
    if (c.nul >= 0 && f.nul_offset) {
      EXPECT_EQ(*f.nul_offset, static_cast<size_t>(c.nul));
    }
    EXPECT_EQ(f.download.accepted, c.download);
    EXPECT_EQ(f.upload.accepted, c.upload);
    EXPECT_EQ(f.download.message, c.download_message);
    EXPECT_EQ(f.upload.message, c.upload_message);
    EXPECT_EQ(f.download.what.empty(), c.download);
    EXPECT_EQ(f.upload.what.empty(), c.upload);
    EXPECT_EQ(f.accepted(), c.download && c.upload);
    // The library agrees.
    EXPECT_EQ(LibraryDownloadAccepts(c.bytes), c.download);
    EXPECT_EQ(UploadVersionMatches(data, std::min(c.bytes.size(), kVersionBufferSize)), c.upload);
  }
}

TEST(VersionFileTest, SummaryAndLongText) {
  const std::string ok("K1.760\0", 7);
  const auto summary = [](const std::string& b) {
    return VersionFileSummary(
        ReadVersionFile(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
  };
  EXPECT_EQ(summary(ok), "reads 'K1.760' and a NUL");
  EXPECT_EQ(summary("K1.76"), "reads 'K1.76' without a NUL");
  EXPECT_EQ(summary(ok + "ab"), "reads 'K1.760' and a NUL, then 2 more bytes");
  EXPECT_EQ(summary("\xb0\xe6"), "reads '\xe7\x89\x88' without a NUL");  // 版, GBK to UTF-8
  const std::string long_text(VersionFile::kShownBytes + 5, 'A');
  const VersionFile f =
      ReadVersionFile(reinterpret_cast<const uint8_t*>(long_text.data()), long_text.size());
  EXPECT_EQ(f.text.size(), VersionFile::kShownBytes);
  EXPECT_TRUE(f.text_cut);
}

}  // namespace
}  // namespace tools
}  // namespace ravelink
