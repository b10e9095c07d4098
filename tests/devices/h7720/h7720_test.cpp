// The real libh7720.so over a temporary device directory: the list and its
// 32-entry blocks, names it refuses, copies that never leave a half file,
// deletion, and the progress bar that appears only on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "devices/h7720/h7720_library.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace {

using testing_support::H7720Library;
using testing_support::ListDir;
using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WithFileSizeLimit;
using testing_support::WriteFileBytes;
using Names = std::vector<std::string>;

// Bytes that a text-mode or truncating copy would damage.
std::string BinaryContent(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class H7720Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib_.complete()); }

  std::string Dev(const std::string& name) const { return lib_.device().File(name); }
  // The handheld's list as GetFileInfo gives it, block by block.
  Names List() {
    uint32_t count = 0;
    EXPECT_EQ(lib_.get_file_num(&count), 0);
    Names names;
    for (uint32_t first = 0; first < count; first += kDevFileInfoBlock) {
      uint8_t block[kDevFileInfoBlockBytes] = {};
      uint32_t scratch = 0;
      EXPECT_EQ(lib_.get_file_info(first, block, &scratch), 0);
      for (uint32_t k = 0; k < kDevFileInfoBlock && first + k < count; ++k)
        names.push_back(DevFileName(block + k * kDevFileInfoSize));
    }
    return names;
  }

  H7720Library lib_;
  TempDir pc_;
};

TEST_F(H7720Test, ListsRegularFilesInTheByteOrderOfTheirNames) {
  for (const char* name : {"b", "a.dat", "B", "\xb0\xe6.dat", "a", "Z", "kdata.dat"})
    WriteFileBytes(Dev(name), name);
  ::mkdir(Dev("subdir").c_str(), 0755);
  ASSERT_EQ(::symlink(Dev("a").c_str(), Dev("link").c_str()), 0);
  WriteFileBytes(Dev(std::string(40, 'L')), "too long a name to list");
  WriteFileBytes(Dev(".h7720-leftover"), "an interrupted copy");
  const Names expected = {"B", "Z", "a", "a.dat", "b", "kdata.dat", "\xb0\xe6.dat"};
  EXPECT_EQ(List(), expected);
  EXPECT_EQ(List(), expected);  // the same on every call
}

TEST_F(H7720Test, GetFileInfoStoresAtMost32EntriesFromTheFirstIndex) {
  for (int i = 0; i < 70; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.dat", i);
    WriteFileBytes(Dev(name), std::string(static_cast<size_t>(i) * 100, 'x'));
  }
  uint32_t count = 0;
  ASSERT_EQ(lib_.get_file_num(&count), 0);
  EXPECT_EQ(count, 70u);

  struct Case {
    uint32_t first;
    uint32_t stored;
  };
  for (Case c : {Case{0, 32}, Case{32, 32}, Case{64, 6}, Case{65, 5}, Case{70, 0}, Case{500, 0},
                 Case{0xFFFFFFF0u, 0}}) {
    SCOPED_TRACE(c.first);
    // A block with a guard area behind it, all 0xCC.
    std::vector<uint8_t> buf(kDevFileInfoBlockBytes + 256, 0xCC);
    uint32_t scratch = 0;
    ASSERT_EQ(lib_.get_file_info(c.first, buf.data(), &scratch), 0);
    for (uint32_t k = 0; k < c.stored; ++k) {
      const uint8_t* e = buf.data() + k * kDevFileInfoSize;
      char name[16];
      std::snprintf(name, sizeof name, "f%03u.dat", c.first + k);
      EXPECT_EQ(DevFileName(e), name);
      EXPECT_EQ(GetU32(e + kDevFileLengthOffset), (c.first + k) * 100);
      // The rest of the name field and the unread tail are zero.
      for (size_t i = std::strlen(name); i < kDevFileNameSize; ++i) EXPECT_EQ(e[i], 0) << i;
      for (size_t i = kDevFileLengthOffset + 4; i < kDevFileInfoSize; ++i) EXPECT_EQ(e[i], 0) << i;
    }
    for (size_t i = c.stored * kDevFileInfoSize; i < buf.size(); ++i)
      ASSERT_EQ(buf[i], 0xCC) << "written past the stored entries at " << i;
  }
}

TEST_F(H7720Test, WithoutADeviceDirectoryEveryOperationFails) {
  WriteFileBytes(pc_.File("in"), "x");
  for (const char* dir : {static_cast<const char*>(nullptr), "", "/nonexistent/h7720"}) {
    SCOPED_TRACE(dir ? dir : "(unset)");
    if (dir == nullptr) {
      ::unsetenv("H7720_DEVICE_DIR");
    } else {
      ::setenv("H7720_DEVICE_DIR", dir, 1);
    }
    uint32_t count = 77;
    uint8_t block[kDevFileInfoBlockBytes];
    uint32_t scratch = 0;
    EXPECT_NE(lib_.get_file_num(&count), 0);
    EXPECT_NE(lib_.get_file_info(0, block, &scratch), 0);
    EXPECT_NE(lib_.copy_to_dev(pc_.File("in").c_str(), "kdata.dat", 1, "x"), 0);
    EXPECT_NE(lib_.copy_to_pc(pc_.File("out").c_str(), "kdata.dat", 1, "x"), 0);
    EXPECT_NE(lib_.del_dev_file("kdata.dat"), 0);
    EXPECT_FALSE(PathExists(pc_.File("out")));
  }
  EXPECT_EQ(ListDir(pc_.path()), Names{"in"});
}

TEST_F(H7720Test, NamesThatCouldReachOutsideOrNotFitAreRefused) {
  // A directory beside the device directory, and the file that an escaping
  // name would hit.
  TempDir outside;
  WriteFileBytes(outside.File("victim"), "keep me");
  WriteFileBytes(pc_.File("in"), "payload");
  const std::string up =
      "../" + std::filesystem::path(outside.path()).filename().string() + "/victim";
  const std::vector<std::string> refused = {
      "", std::string(40, 'n'),   "a/b",         "a\\b", "..", "..\\victim", "a..b",
      up, outside.File("victim"), "/etc/passwd",
  };
  WriteFileBytes(Dev("a..b"), "listed? no: refused");  // even if it is there
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_NE(lib_.copy_to_dev(pc_.File("in").c_str(), name.c_str(), 1, ""), 0);
    EXPECT_NE(lib_.copy_to_pc(pc_.File("out").c_str(), name.c_str(), 1, ""), 0);
    EXPECT_NE(lib_.del_dev_file(name.c_str()), 0);
  }
  EXPECT_EQ(ReadFileBytes(outside.File("victim")), "keep me");
  EXPECT_EQ(ListDir(outside.path()), Names{"victim"});
  EXPECT_EQ(ListDir(lib_.device().path()), Names{"a..b"});
  EXPECT_EQ(ListDir(pc_.path()), Names{"in"});
  EXPECT_EQ(List(), Names{});

  // 39 bytes is the longest name an entry can carry.
  const std::string longest(39, 'n');
  EXPECT_EQ(lib_.copy_to_dev(pc_.File("in").c_str(), longest.c_str(), 1, ""), 0);
  EXPECT_EQ(List(), Names{longest});
}

TEST_F(H7720Test, NullArgumentsAreRefused) {
  uint32_t scratch = 0;
  EXPECT_NE(lib_.get_file_num(nullptr), 0);
  EXPECT_NE(lib_.get_file_info(0, nullptr, &scratch), 0);
  EXPECT_NE(lib_.copy_to_dev(nullptr, "a", 1, ""), 0);
  EXPECT_NE(lib_.copy_to_dev("", "a", 1, ""), 0);
  EXPECT_NE(lib_.copy_to_dev(pc_.File("in").c_str(), nullptr, 1, ""), 0);
  EXPECT_NE(lib_.copy_to_pc(nullptr, "a", 1, ""), 0);
  EXPECT_NE(lib_.del_dev_file(nullptr), 0);
  EXPECT_TRUE(ListDir(lib_.device().path()).empty());
}

TEST_F(H7720Test, CopiesBothWaysByteForByte) {
  const std::string content = BinaryContent(300 * 1024 + 7);  // several copy chunks
  WriteFileBytes(pc_.File("kdata.dat"), content);
  ASSERT_EQ(lib_.copy_to_dev(pc_.File("kdata.dat").c_str(), "kdata.dat", 1, "p"), 0);
  EXPECT_EQ(ReadFileBytes(Dev("kdata.dat")), content);
  ASSERT_EQ(lib_.copy_to_pc(pc_.File("back.dat").c_str(), "kdata.dat", 1, "p"), 0);
  EXPECT_EQ(ReadFileBytes(pc_.File("back.dat")), content);
  // Empty files travel too.
  WriteFileBytes(pc_.File("empty"), "");
  ASSERT_EQ(lib_.copy_to_dev(pc_.File("empty").c_str(), "empty.dat", 0, nullptr), 0);
  EXPECT_TRUE(PathExists(Dev("empty.dat")));
  EXPECT_EQ(ReadFileBytes(Dev("empty.dat")), "");
  EXPECT_EQ(ListDir(lib_.device().path()), (Names{"empty.dat", "kdata.dat"}));
  EXPECT_EQ(ListDir(pc_.path()), (Names{"back.dat", "empty", "kdata.dat"}));
  // The listed length is the file's.
  uint8_t block[kDevFileInfoBlockBytes] = {};
  uint32_t scratch = 0;
  ASSERT_EQ(lib_.get_file_info(0, block, &scratch), 0);
  EXPECT_EQ(GetU32(block + kDevFileInfoSize + kDevFileLengthOffset), content.size());
}

// Where the kernel cannot copy between the two files (here: a device on
// another file system, which copy_file_range refuses with EXDEV), the copy
// goes through a buffer, both ways, byte for byte and still never half.
TEST_F(H7720Test, CopiesThroughABufferWhereTheKernelCannotCopy) {
  char shm_template[] = "/dev/shm/ravelink-h7720-XXXXXX";
  if (::mkdtemp(shm_template) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string device = shm_template;
  struct Cleanup {
    std::string dir, old_device;
    ~Cleanup() {
      std::filesystem::remove_all(dir);
      ::setenv("H7720_DEVICE_DIR", old_device.c_str(), 1);
    }
  } cleanup{device, lib_.device().path()};
  ::setenv("H7720_DEVICE_DIR", device.c_str(), 1);
  // More than one write-back part (8 MB) and an odd tail.
  const std::string content = BinaryContent(8 * 1024 * 1024 + 64 * 1024 + 5);
  WriteFileBytes(pc_.File("kdata.dat"), content);
  WriteFileBytes(device + "/probe", "x");
  {
    const int in = ::open((device + "/probe").c_str(), O_RDONLY);
    const int out = ::open(pc_.File("probe").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1, 0);
    const int err = errno;
    ::close(in);
    ::close(out);
    std::filesystem::remove(device + "/probe");
    std::filesystem::remove(pc_.File("probe"));
    if (n >= 0 || (err != EXDEV && err != EINVAL && err != EOPNOTSUPP && err != ENOSYS))
      GTEST_SKIP() << "the kernel copies between these file systems";
  }

  ASSERT_EQ(lib_.copy_to_dev(pc_.File("kdata.dat").c_str(), "kdata.dat", 1, "p"), 0);
  EXPECT_EQ(ReadFileBytes(device + "/kdata.dat") == content, true);
  ASSERT_EQ(lib_.copy_to_pc(pc_.File("back.dat").c_str(), "kdata.dat", 1, "p"), 0);
  EXPECT_EQ(ReadFileBytes(pc_.File("back.dat")) == content, true);
  EXPECT_EQ(ListDir(device), Names{"kdata.dat"});
  EXPECT_EQ(ListDir(pc_.path()), (Names{"back.dat", "kdata.dat"}));
}

TEST_F(H7720Test, ACopyReplacesTheFileOfThatNameInAnyCase) {
  WriteFileBytes(Dev("KDATA.DAT"), "old");
  WriteFileBytes(pc_.File("new"), "new content");
  ASSERT_EQ(lib_.copy_to_dev(pc_.File("new").c_str(), "kdata.dat", 1, ""), 0);
  EXPECT_EQ(ListDir(lib_.device().path()), Names{"KDATA.DAT"});
  EXPECT_EQ(ReadFileBytes(Dev("KDATA.DAT")), "new content");
  ASSERT_EQ(lib_.copy_to_pc(pc_.File("back").c_str(), "Kdata.Dat", 1, ""), 0);
  EXPECT_EQ(ReadFileBytes(pc_.File("back")), "new content");
  // An exact name wins over another case.
  WriteFileBytes(Dev("kdata.dat"), "exact");
  ASSERT_EQ(lib_.copy_to_pc(pc_.File("back").c_str(), "kdata.dat", 1, ""), 0);
  EXPECT_EQ(ReadFileBytes(pc_.File("back")), "exact");
}

// Each failing copy to the handheld leaves the old file (or none) under the
// real name and no temporary behind.
TEST_F(H7720Test, AFailedCopyToTheHandheldLeavesNothingBehind) {
  WriteFileBytes(Dev("kdata.dat"), "old");
  WriteFileBytes(pc_.File("in"), BinaryContent(200 * 1024));

  // A PC file that is not there, or is not a regular file.
  EXPECT_NE(lib_.copy_to_dev(pc_.File("missing").c_str(), "kdata.dat", 1, ""), 0);
  EXPECT_NE(lib_.copy_to_dev(pc_.path().c_str(), "kdata.dat", 1, ""), 0);
  EXPECT_NE(lib_.copy_to_dev("/dev/null", "kdata.dat", 1, ""), 0);
  EXPECT_NE(lib_.copy_to_dev(pc_.File("missing").c_str(), "new.dat", 1, ""), 0);
  // A directory in the way of the real name: the rename fails.
  ::mkdir(Dev("index.dat").c_str(), 0755);
  EXPECT_NE(lib_.copy_to_dev(pc_.File("in").c_str(), "index.dat", 1, ""), 0);
  EXPECT_EQ(ListDir(lib_.device().path()), (Names{"index.dat", "kdata.dat"}));
  EXPECT_EQ(ReadFileBytes(Dev("kdata.dat")), "old");

  // A full disk: the file size limit stops the write part-way.
  int full_result = 0;
  WithFileSizeLimit(64 * 1024, [&] { full_result = lib_.copy_to_dev(pc_.File("in").c_str(), "kdata.dat", 1, ""); });
  EXPECT_NE(full_result, 0);
  EXPECT_EQ(ListDir(lib_.device().path()), (Names{"index.dat", "kdata.dat"}));
  EXPECT_EQ(ReadFileBytes(Dev("kdata.dat")), "old");
}

TEST_F(H7720Test, AReadOnlyDeviceDirectoryRefusesTheCopyCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  WriteFileBytes(Dev("kdata.dat"), "old");
  WriteFileBytes(pc_.File("in"), "new");
  ASSERT_EQ(::chmod(lib_.device().path().c_str(), 0555), 0);
  EXPECT_NE(lib_.copy_to_dev(pc_.File("in").c_str(), "kdata.dat", 1, ""), 0);
  EXPECT_NE(lib_.del_dev_file("kdata.dat"), 0);
  ::chmod(lib_.device().path().c_str(), 0755);
  EXPECT_EQ(ListDir(lib_.device().path()), Names{"kdata.dat"});
  EXPECT_EQ(ReadFileBytes(Dev("kdata.dat")), "old");
}

TEST_F(H7720Test, AFailedCopyToThePcLeavesThePcPathAsItWas) {
  WriteFileBytes(Dev("kdata.dat"), BinaryContent(200 * 1024));
  WriteFileBytes(pc_.File("existing"), "keep");
  // The handheld has no such file.
  EXPECT_NE(lib_.copy_to_pc(pc_.File("existing").c_str(), "nothere.dat", 1, ""), 0);
  EXPECT_NE(lib_.copy_to_pc(pc_.File("new").c_str(), "nothere.dat", 1, ""), 0);
  // A directory is not a handheld file.
  ::mkdir(Dev("sub").c_str(), 0755);
  EXPECT_NE(lib_.copy_to_pc(pc_.File("new").c_str(), "sub", 1, ""), 0);
  // The PC path's directory is missing, or the PC path is a directory.
  EXPECT_NE(lib_.copy_to_pc(pc_.File("no/such/dir/x").c_str(), "kdata.dat", 1, ""), 0);
  ::mkdir(pc_.File("adir").c_str(), 0755);
  EXPECT_NE(lib_.copy_to_pc(pc_.File("adir").c_str(), "kdata.dat", 1, ""), 0);
  // The disk fills up.
  int full_result = 0;
  WithFileSizeLimit(64 * 1024, [&] { full_result = lib_.copy_to_pc(pc_.File("existing").c_str(), "kdata.dat", 1, ""); });
  EXPECT_NE(full_result, 0);

  EXPECT_EQ(ListDir(pc_.path()), (Names{"adir", "existing"}));
  EXPECT_EQ(ReadFileBytes(pc_.File("existing")), "keep");
  EXPECT_TRUE(ListDir(pc_.File("adir")).empty());
}

TEST_F(H7720Test, DeletesAFileByName) {
  WriteFileBytes(Dev("kdata.dat"), "k");
  WriteFileBytes(Dev("INDEX.DAT"), "i");
  ::mkdir(Dev("sub").c_str(), 0755);
  EXPECT_EQ(lib_.del_dev_file("kdata.dat"), 0);
  EXPECT_EQ(lib_.del_dev_file("index.dat"), 0);  // in any case
  EXPECT_NE(lib_.del_dev_file("kdata.dat"), 0);  // gone now
  EXPECT_NE(lib_.del_dev_file("sub"), 0);        // not a file
  EXPECT_EQ(ListDir(lib_.device().path()), Names{"sub"});
}

// Runs `fn` with standard error sent to `fd`.
template <typename Fn>
void WithStderr(int fd, Fn fn) {
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  fn();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
}

TEST_F(H7720Test, ShowsNoProgressWhenStandardErrorIsNotATerminal) {
  WriteFileBytes(pc_.File("in"), BinaryContent(100 * 1024));
  std::string log = pc_.File("stderr.log");
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  WithStderr(fd, [&] {
    EXPECT_EQ(lib_.copy_to_dev(pc_.File("in").c_str(), "kdata.dat", 1,
                               "\xca\xfd\xbe\xdd\xce\xc4\xbc\xfe\xcf\xc2\xd4\xd8\xd6\xd0..."),
              0);
  });
  ::close(fd);
  EXPECT_EQ(ReadFileBytes(log), "");
}

TEST_F(H7720Test, ShowsTheProgressTextConvertedFromGbkOnATerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const char* lang = std::getenv("LC_ALL");
  std::string saved_lang = lang ? lang : "";
  ::setenv("LC_ALL", "C.UTF-8", 1);

  WriteFileBytes(pc_.File("in"), BinaryContent(100 * 1024));
  WithStderr(slave, [&] {
    EXPECT_EQ(lib_.copy_to_dev(pc_.File("in").c_str(), "kdata.dat", 1,
                               "\xca\xfd\xbe\xdd\xce\xc4\xbc\xfe\xcf\xc2\xd4\xd8\xd6\xd0..."),
              0);
  });
  if (lang) {
    ::setenv("LC_ALL", saved_lang.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  ::close(slave);
  std::string shown;
  char buf[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
    shown.append(buf, static_cast<size_t>(n));
  ::close(master);
  EXPECT_NE(shown.find("数据文件下载中..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
}

}  // namespace
}  // namespace ravelink
