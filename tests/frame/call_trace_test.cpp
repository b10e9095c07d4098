// CallTrace over a fake platform: the trace file is appended, once per call,
// and closed at its end; a file that cannot be opened is one line on the
// error stream and the call goes on untraced; without a target nothing
// changes. The tracing platform writes file operations and the handheld
// library's calls with their arguments and results.
#include "frame/call_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "common/trace.h"
#include "h7720_api.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace {

using testing_support::FakePlatform;
using testing_support::Op;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

std::string Drained(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

int32_t RAVELINK_CALL FakeGetFileNum(uint32_t* count) {
  *count = 1;
  return 0;
}

int32_t RAVELINK_CALL FakeGetFileInfo(uint32_t, void* entries, uint32_t*) {
  auto* e = static_cast<uint8_t*>(entries);
  SetDevFileName(e, "\xb1\xed\x01.dat");  // GBK and a control byte
  e[kDevFileLengthOffset] = 7;
  return 0;
}

int32_t RAVELINK_CALL FakeDelDevFile(const char*) { return 5; }

TEST(CallTraceTest, WithoutATargetTheCallKeepsItsPlatformAndNothingIsWritten) {
  FakePlatform platform;
  std::FILE* errors = std::tmpfile();
  {
    CallTrace trace(&platform, "", "download", 86, "t.dbf", errors);
    EXPECT_EQ(trace.platform(), &platform);
    EXPECT_EQ(CurrentTrace(), nullptr);
    EXPECT_EQ(trace.End(1), 1);
  }
  EXPECT_EQ(Drained(errors), "");
  std::fclose(errors);
  EXPECT_EQ(platform.open_files(), 0);
}

TEST(CallTraceTest, AppendsOneCallsLinesAndClosesTheFile) {
  FakePlatform platform;
  TempDir dir;
  const std::string path = dir.File("trace.log");
  for (int call = 0; call < 2; ++call) {
    CallTrace trace(&platform, path, "upload", 86, "\xb1\xed.dbf", nullptr);
    ASSERT_NE(trace.platform(), &platform);
    ASSERT_NE(CurrentTrace(), nullptr);
    std::unique_ptr<File> f = trace.platform()->OpenFile(dir.File("work.dat"), OpenMode::kCreate);
    ASSERT_TRUE(f);
    f.reset();
    trace.platform()->DeleteFile(dir.File("work.dat"));
    trace.platform()->DeleteFile(dir.File("missing"));
    EXPECT_EQ(trace.End(1), 1);
  }
  EXPECT_EQ(CurrentTrace(), nullptr);
  EXPECT_EQ(platform.open_files(), 0);  // the trace file is closed too
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(Count(text, " call upload begin mode=86 table=\"\\xb1\\xed.dbf\"\n"), 2u) << text;
  EXPECT_EQ(Count(text, " call upload end result=1 "), 2u) << text;
  EXPECT_EQ(Count(text, " file open create \"" + dir.File("work.dat") + "\" ok\n"), 2u) << text;
  EXPECT_EQ(Count(text, " file delete \"" + dir.File("work.dat") + "\" ok\n"), 2u) << text;
  EXPECT_EQ(Count(text, " file delete \"" + dir.File("missing") + "\" failed\n"), 2u) << text;
}

TEST(CallTraceTest, AFileThatCannotBeOpenedIsOneMessageAndTheCallGoesOn) {
  FakePlatform platform;
  TempDir dir;
  const std::string path = dir.File("no-such-dir/trace.log");
  std::FILE* errors = std::tmpfile();
  {
    CallTrace trace(&platform, path, "download", 86, "t.dbf", errors);
    EXPECT_EQ(trace.platform(), &platform);
    EXPECT_EQ(CurrentTrace(), nullptr);
    EXPECT_EQ(trace.End(1), 1);
  }
  const std::string said = Drained(errors);
  std::fclose(errors);
  EXPECT_EQ(Count(said, "\n"), 1u) << said;
  EXPECT_NE(said.find("cannot open the trace file " + path), std::string::npos) << said;
  EXPECT_FALSE(platform.FileExists(path));
}

TEST(CallTraceTest, AnExistingFileThatCannotBeOpenedIsReportedToo) {
  FakePlatform platform;
  TempDir dir;
  const std::string path = dir.File("trace.log");
  { std::unique_ptr<File> f = platform.OpenFile(path, OpenMode::kCreate); }
  platform.FailAlways(Op::kOpen, "trace.log");
  std::FILE* errors = std::tmpfile();
  {
    CallTrace trace(&platform, path, "download", 86, "t.dbf", errors);
    EXPECT_EQ(trace.platform(), &platform);
  }
  EXPECT_NE(Drained(errors).find("cannot open the trace file"), std::string::npos);
  std::fclose(errors);
}

TEST(CallTraceTest, TheHandheldLibrarysCallsAreTracedWithArgumentsAndResults) {
  FakePlatform platform;
  platform.ProvideLibrary(kHandheldLibraryName,
                          {{kGetFileNumName, reinterpret_cast<void*>(&FakeGetFileNum)},
                           {kGetFileInfoName, reinterpret_cast<void*>(&FakeGetFileInfo)},
                           {kDelDevFileName, reinterpret_cast<void*>(&FakeDelDevFile)}});
  TempDir dir;
  const std::string path = dir.File("trace.log");
  {
    CallTrace trace(&platform, path, "download", 86, "t.dbf", nullptr);
    std::unique_ptr<Library> library = trace.platform()->LoadLibrary(kHandheldLibraryName);
    ASSERT_TRUE(library);
    auto num = reinterpret_cast<GetFileNumFn>(library->Find(kGetFileNumName));
    auto info = reinterpret_cast<GetFileInfoFn>(library->Find(kGetFileInfoName));
    auto del = reinterpret_cast<DelDevFileFn>(library->Find(kDelDevFileName));
    EXPECT_EQ(library->Find(kPCFileCopyToDevName), nullptr);  // missing stays missing
    uint32_t count = 0;
    EXPECT_EQ(num(&count), 0);
    EXPECT_EQ(count, 1u);
    uint8_t entries[kDevFileInfoBlockBytes] = {};
    uint32_t scratch = 0;
    EXPECT_EQ(info(0, entries, &scratch), 0);
    EXPECT_EQ(DevFileName(entries), "\xb1\xed\x01.dat");  // what the library stored
    EXPECT_EQ(del("kdata.dat"), 5);
    trace.End(0);
  }
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(Count(text, " library load \"H7720.dll\" ok\n"), 1u) << text;
  EXPECT_EQ(Count(text, " device GetFileNum() = 0 count=1\n"), 1u) << text;
  EXPECT_EQ(Count(text, " device GetFileInfo(first=0) = 0 \"\\xb1\\xed\\x01.dat\":7\n"), 1u)
      << text;
  EXPECT_EQ(Count(text, " device DelDevFile(dev=\"kdata.dat\") = 5\n"), 1u) << text;
}

}  // namespace
}  // namespace ravelink
