// FakeHandheld: a handheld and its USB transfer library in memory, for tests
// of everything that talks to the handheld. It serves "H7720.dll" from a
// FakePlatform (no real library is loaded), keeps a list of handheld files,
// records every call with its arguments, and can fail any operation, leave
// any export out, or report any file count or length.
//
// The library's operations are plain functions, so the fake's state is one
// global instance: create one FakeHandheld per test (not two at a time).
// Copies really read and write the PC files at the paths they are given.
#ifndef RAVELINK_TESTS_SUPPORT_FAKE_HANDHELD_H_
#define RAVELINK_TESTS_SUPPORT_FAKE_HANDHELD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calling_convention.h"
#include "support/fake_platform.h"

namespace ravelink {
namespace testing_support {

enum class HandheldOp {
  kGetFileNum,
  kGetFileInfo,
  kDevFileCopyToPC,
  kPCFileCopyToDev,
  kDelDevFile,
};

// One file on the fake handheld, in list order.
struct FakeDevFile {
  std::string name;   // as listed (any case, may carry white space)
  std::string bytes;  // content
  // Listed with this FileLength instead of bytes.size().
  std::optional<uint32_t> reported_length;
};

// One call of a library operation, as it arrived.
struct HandheldCall {
  HandheldOp op = HandheldOp::kGetFileNum;
  uint32_t first_index = 0;  // GetFileInfo
  std::string pc_path;       // copies
  std::string dev_name;      // copies and DelDevFile
  int32_t option = 0;        // copies
  std::string progress;      // copies (GBK)
  int32_t result = 0;        // what the fake returned
  // False when the call came while no library handle was held (loads ==
  // frees on the platform): a use of a freed library.
  bool library_held = true;
};

class FakeHandheld {
 public:
  // Becomes the current fake and serves "H7720.dll" from `platform`, which
  // must outlive it.
  explicit FakeHandheld(FakePlatform* platform);
  ~FakeHandheld();
  FakeHandheld(const FakeHandheld&) = delete;
  FakeHandheld& operator=(const FakeHandheld&) = delete;

  // --- files -----------------------------------------------------------------
  // Appends a file to the list.
  void AddFile(const std::string& name, const std::string& bytes,
               std::optional<uint32_t> reported_length = std::nullopt);
  std::vector<FakeDevFile>& files() { return files_; }
  // The first file whose trimmed name equals `name` ignoring ASCII case (the
  // way the fake device resolves names), or nullptr.
  const FakeDevFile* Find(const std::string& name) const;
  // Files named `name` (resolved as above) are listed with this length, now
  // and after later copies: a handheld that reports a wrong length.
  void ReportLengthFor(const std::string& name, uint32_t length);
  // GetFileNum reports `count` instead of the number of files; entries past
  // the real files are listed empty (name "", length 0).
  void ReportCount(uint32_t count) { reported_count_ = count; }
  // GetFileInfo fills all 32 entries of every block, past the end of the
  // list too (as a careless library might); off by default.
  void FillWholeBlocks(bool on) { fill_whole_blocks_ = on; }

  // --- failures --------------------------------------------------------------
  // The nth (1-based, counted from now) call of `op` returns `result`
  // without doing anything; with `sticky` every later call does too.
  void Fail(HandheldOp op, int nth = 1, bool sticky = false, int32_t result = 1);
  void FailAlways(HandheldOp op, int32_t result = 1) { Fail(op, 1, true, result); }
  // The library does not export `op` (Find gives nullptr).
  void Miss(HandheldOp op);

  // --- record ----------------------------------------------------------------
  const std::vector<HandheldCall>& calls() const { return calls_; }
  std::vector<HandheldOp> ops() const;
  int CallCount(HandheldOp op) const;
  // The first indices GetFileInfo was called with, in order.
  std::vector<uint32_t> InfoIndices() const;
  // Calls made while no library handle was held (should be 0).
  int CallsWithoutLibrary() const;
  void ClearCalls() { calls_.clear(); }
  // Called after each call has been recorded and carried out.
  std::function<void(const HandheldCall&)> on_call;

  // The operation table as the fake library exports it (name -> function).
  std::map<std::string, void*> Exports() const;

  // --- the operations (the current fake's state) ----------------------------
  static int32_t RAVELINK_CALL GetFileNum(uint32_t* count);
  static int32_t RAVELINK_CALL GetFileInfo(uint32_t first_index, void* entries,
                                           uint32_t* ignored);
  static int32_t RAVELINK_CALL DevFileCopyToPC(const char* pc_path, const char* dev_name,
                                               int32_t option, const char* progress);
  static int32_t RAVELINK_CALL PCFileCopyToDev(const char* pc_path, const char* dev_name,
                                               int32_t option, const char* progress);
  static int32_t RAVELINK_CALL DelDevFile(const char* dev_name);

 private:
  struct Failure {
    HandheldOp op;
    int remaining;  // calls to let through first
    bool sticky;
    int32_t result;
  };

  // Records the call; returns the injected failure result, or 0 to go on.
  int32_t Begin(HandheldCall* call);
  int32_t Finish(HandheldCall call, int32_t result);
  void Republish();
  FakeDevFile* FindMutable(const std::string& name);
  uint32_t ListedLength(const FakeDevFile& file) const;

  FakePlatform* platform_;
  std::vector<FakeDevFile> files_;
  std::map<std::string, uint32_t> length_overrides_;  // by upper-case name
  std::optional<uint32_t> reported_count_;
  bool fill_whole_blocks_ = false;
  std::vector<Failure> failures_;
  std::set<HandheldOp> missing_;
  std::vector<HandheldCall> calls_;
};

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_SUPPORT_FAKE_HANDHELD_H_
