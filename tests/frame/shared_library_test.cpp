// libravelink.so as a host loads it: exactly the two exports are visible,
// loading and unloading leaves nothing behind, and the second and fourth
// arguments are never touched.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace ravelink {
namespace {

using testing_support::TempDir;

// Runs nm over the dynamic symbol table and keeps names of type T (global code) or i (indirect
// function), so exported data is not counted. If the command cannot be started the set is empty,
// which the caller's comparison turns into a failure.
std::set<std::string> ExportedFunctions(const std::string& library) {
  std::set<std::string> names;
  std::string cmd = "nm -D --defined-only '" + library + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char addr[64], type[8], name[400];
    // Each width is one below its buffer, leaving room for the terminating NUL. A line without all
    // three fields is skipped.
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3 &&
        (type[0] == 'T' || type[0] == 'i'))
      names.insert(name);
  }
  ::pclose(p);
  return names;
}

// Set equality works both ways: a missing export fails, and so does an extra function that became
// visible.
TEST(SharedLibraryTest, ExportsExactlyTheTwoFunctions) {
  EXPECT_EQ(ExportedFunctions(RAVELINK_SHARED_LIBRARY),
            (std::set<std::string>{"TxGetDataToDbf", "TxSendDataFromDbf"}));
}

using ExportFn = int32_t (*)(int32_t, void*, const char*, void*);

TEST(SharedLibraryTest, LoadsUnloadsAndIgnoresTheSecondAndFourthArguments) {
  TempDir dir;
  ::setenv("RAVELINK_WORK_DIR", dir.File("work").c_str(), 1);
  ::setenv("RAVELINK_UNATTENDED", "abort", 1);
  ::setenv("H7720_DEVICE_DIR", dir.File("device").c_str(), 1);
  // RTLD_NOW resolves the library's function references here, so an unresolved one fails the load
  // and not a later call. RTLD_LOCAL keeps its symbols out of the global scope.
  void* h = ::dlopen(RAVELINK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << ::dlerror();
  auto send = reinterpret_cast<ExportFn>(::dlsym(h, "TxSendDataFromDbf"));
  auto get = reinterpret_cast<ExportFn>(::dlsym(h, "TxGetDataToDbf"));
  ASSERT_NE(send, nullptr);
  ASSERT_NE(get, nullptr);
  // A non-null address that is very unlikely to be mapped: a null check would not stop a read
  // through it, and the read would most likely crash the test.
  void* bad = reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF));
  std::string missing = dir.File("missing.dbf");
  ::testing::internal::CaptureStderr();
  // The table does not exist, so both calls must come back with 0.
  EXPECT_EQ(send(86, bad, missing.c_str(), bad), 0);
  EXPECT_EQ(get(86, bad, missing.c_str(), bad), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::dlclose(h), 0);
  ::unsetenv("RAVELINK_WORK_DIR");
  ::unsetenv("RAVELINK_UNATTENDED");
  ::unsetenv("H7720_DEVICE_DIR");
}

TEST(SharedLibraryTest, LoadingWithoutACallLeavesNoFilesAndShowsNothing) {
  TempDir dir;
  ::setenv("RAVELINK_WORK_DIR", dir.File("work").c_str(), 1);
  ::testing::internal::CaptureStderr();
  // Capture is already on, so output from the library's static initialisers would be seen. It is
  // read only after dlclose, which covers the destructors too.
  void* h = ::dlopen(RAVELINK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  ::dlclose(h);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Only the path of "work" was handed over. Even creating that directory would leave an entry
  // here.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  ::unsetenv("RAVELINK_WORK_DIR");
}

}  // namespace
}  // namespace ravelink
