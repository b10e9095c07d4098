// The handheld file services over the real libh7720.so, loaded through the
// platform by its Windows name the way the exports load it: version check,
// new and replaced downloads, and a handheld that lists a file in capitals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "handheld/handheld_files.h"
#include "messages/messages.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace {

using testing_support::FakePlatform;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Texts = std::vector<std::string>;

class HandheldOverH7720Test : public ::testing::Test {
 protected:
  HandheldOverH7720Test() { ::setenv("H7720_DEVICE_DIR", device_.path().c_str(), 1); }
  ~HandheldOverH7720Test() override {
    ::unsetenv("H7720_DEVICE_DIR");
    EXPECT_EQ(platform_.library_loads(), platform_.library_frees());
    EXPECT_EQ(platform_.open_files(), 0);
    // The work directory holds nothing the services made.
    EXPECT_TRUE(std::filesystem::is_empty(platform_.work_dir()));
  }

  TempDir device_;
  TempDir pc_;
  FakePlatform platform_;
  HandheldFiles files_{&platform_, "400-000"};
};

TEST_F(HandheldOverH7720Test, ChecksTheVersionFile) {
  WriteFileBytes(device_.File("banben.dat"), std::string("K1.760\0", 7));
  EXPECT_TRUE(files_.CheckDevVersion("K1.760"));
  WriteFileBytes(device_.File("banben.dat"), std::string("K1.761\0", 7));
  EXPECT_FALSE(files_.CheckDevVersion("K1.760"));
  EXPECT_EQ(platform_.message_texts(), Texts{kMsgVersionWrong});
  EXPECT_GT(platform_.library_loads(), 0);  // the real library, not a fake
}

TEST_F(HandheldOverH7720Test, AHandheldWithoutVersionFileIsReported) {
  EXPECT_FALSE(files_.CheckDevVersion("K1.760"));
  EXPECT_EQ(platform_.message_texts(),
            Texts{std::string(kMsgNoVersionFilePrefix) + "400-000" + kMsgNoVersionFileSuffix});
}

TEST_F(HandheldOverH7720Test, DownloadsNewAndReplacedFilesAndVerifiesThem) {
  const std::string content(1238, 'k');
  WriteFileBytes(pc_.File("kdata.dat"), content);
  ASSERT_TRUE(files_.DownloadFileToDev(pc_.File("kdata.dat"), "kdata.dat", 1238));
  EXPECT_EQ(ReadFileBytes(device_.File("kdata.dat")), content);
  EXPECT_TRUE(platform_.sleeps().empty());

  const std::string newer(619, 'n');
  WriteFileBytes(pc_.File("kdata.dat"), newer);
  ASSERT_TRUE(files_.DownloadFileToDev(pc_.File("kdata.dat"), "kdata.dat", 619));
  EXPECT_EQ(ReadFileBytes(device_.File("kdata.dat")), newer);
  EXPECT_EQ(platform_.sleeps(), std::vector<uint32_t>{500});
  EXPECT_TRUE(platform_.messages().empty());
  EXPECT_EQ(ReadFileBytes(pc_.File("kdata.dat")), newer);  // the PC file is left alone
}

TEST_F(HandheldOverH7720Test, ReplacesAFileListedInCapitals) {
  WriteFileBytes(device_.File("KDATA.DAT"), "old");
  WriteFileBytes(pc_.File("kdata.dat"), "new!");
  ASSERT_TRUE(files_.DownloadFileToDev(pc_.File("kdata.dat"), "kdata.dat", 4));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(device_.path()))
    names.push_back(e.path().filename().string());
  // The old file was deleted through its listed name; the copy is new.
  EXPECT_EQ(names, std::vector<std::string>{"kdata.dat"});
  EXPECT_EQ(ReadFileBytes(device_.File("kdata.dat")), "new!");
}

TEST_F(HandheldOverH7720Test, AMissingPcFileIsADownloadFailure) {
  WriteFileBytes(device_.File("kdata.dat"), "old");
  EXPECT_FALSE(files_.DownloadFileToDev(pc_.File("missing"), "kdata.dat", 0));
  EXPECT_EQ(platform_.message_texts(), Texts{kMsgDownloadToDevFailed});
  // The old file was deleted before the copy was tried.
  EXPECT_FALSE(testing_support::PathExists(device_.File("kdata.dat")));
}

TEST_F(HandheldOverH7720Test, WithoutDeviceDirectoryTheLookupFails) {
  ::unsetenv("H7720_DEVICE_DIR");
  WriteFileBytes(pc_.File("kdata.dat"), "x");
  EXPECT_FALSE(files_.DownloadFileToDev(pc_.File("kdata.dat"), "kdata.dat", 0));
  EXPECT_EQ(platform_.message_texts(), Texts{kMsgGetFileNumFailed});
}

}  // namespace
}  // namespace ravelink
