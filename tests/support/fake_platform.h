// FakePlatform: a forwarding fake over the real platform for tests. It keeps
// the work files in a temporary directory of its own, records every message,
// answers questions from a script, counts library loads and frees, open
// files and regions, and fails any chosen operation.
#ifndef RAVELINK_TESTS_SUPPORT_FAKE_PLATFORM_H_
#define RAVELINK_TESTS_SUPPORT_FAKE_PLATFORM_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ravelink {
namespace testing_support {

// The operations that can be made to fail.
enum class Op {
  kOpen,       // OpenFile (any mode)
  kCreate,     // OpenFile with kCreate only
  kRead,       // File::Read
  kWrite,      // File::Write
  kSync,       // File::Sync
  kClose,      // File::Close
  kLength,     // File::Length
  kCopy,       // CopyFile
  kReplace,    // ReplaceFile, ReplaceWithBackup, PrepareReplacement
  kCommit,     // PendingReplacement::Commit (by the replaced file's path)
  kDelete,     // DeleteFile
  kLoad,       // LoadLibrary
  kAllocate,   // AllocateRegion
};

struct RecordedMessage {
  std::string text;  // GBK bytes
  MessageKind kind;
};

class FakePlatform : public Platform {
 public:
  // Work files go to a fresh temporary directory, removed by the destructor.
  FakePlatform();
  ~FakePlatform() override;

  // --- failure injection -------------------------------------------------
  // Fails the nth (1-based) call of `op` from now on, counting calls whose
  // path contains `path_part` (empty: any). With `sticky` every later call
  // fails too.
  void FailNth(Op op, int nth, const std::string& path_part = "", bool sticky = false);
  // Fails every call of `op` on paths containing `path_part`.
  void FailAlways(Op op, const std::string& path_part = "") { FailNth(op, 1, path_part, true); }
  // As FailNth, once; the failed call leaves `cause` as the platform's
  // account of it (TakeFailureCause), as a system error would ("cannot copy
  // to /x: No space left on device").
  void FailNthWithCause(Op op, int nth, const std::string& path_part, std::string cause);
  void ClearFailures();
  // Ends the process with kDiedExitCode at the nth call of `op` on a path
  // containing `path_part`, before the call does anything: as a power cut
  // or a kill ends it, without a destructor running. For forked children.
  void DieAt(Op op, int nth, const std::string& path_part = "");
  static constexpr int kDiedExitCode = 86;

  // --- libraries -----------------------------------------------------------
  // Serves `name` (as asked for, e.g. "H7720.dll") from a table of
  // operations instead of loading a real library. Missing names give nullptr
  // from Find.
  void ProvideLibrary(const std::string& name, std::map<std::string, void*> ops);
  int library_loads() const { return loads_; }
  int library_frees() const { return frees_; }

  // --- messages ------------------------------------------------------------
  // Answers for the next Abort/Retry/Ignore questions, in order; kAbort once
  // the script is used up.
  void ScriptAnswers(std::vector<Answer> answers);
  const std::vector<RecordedMessage>& messages() const { return messages_; }
  std::vector<std::string> message_texts() const;
  void ClearMessages() { messages_.clear(); }

  // --- mapping -------------------------------------------------------------
  // Files do not map by default (File::Map gives nullptr, so readers read
  // and Op::kRead failures reach them); with true they map as the real
  // platform maps them.
  void set_map_files(bool map) { map_files_ = map; }

  // --- resources -----------------------------------------------------------
  int open_files() const { return open_files_; }
  // Replacements prepared and neither committed nor dropped yet.
  int pending_replacements() const { return pending_replacements_; }
  int live_regions() const { return live_regions_; }
  std::vector<uint32_t> sleeps() const { return sleeps_; }
  const std::string& work_dir() const { return work_dir_; }
  // The platform that this fake forwards to.
  Platform& real() { return *real_; }

  // --- Platform ------------------------------------------------------------
  std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) override;
  bool CopyFile(const std::string& src, const std::string& dst) override;
  bool ReplaceFile(const std::string& src, const std::string& dst) override;
  ReplaceStatus ReplaceWithBackup(const std::string& src, const std::string& dst,
                                  const std::string& backup_suffix) override;
  ReplaceStatus PrepareReplacement(const std::string& src, const std::string& dst,
                                   const std::string& backup_suffix,
                                   std::unique_ptr<PendingReplacement>* replacement) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  bool DeleteFile(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool FileInUse(const std::string& path) override;
  std::unique_ptr<Library> LoadLibrary(const std::string& name) override;
  void Sleep(uint32_t milliseconds) override;
  void LocalDate(int* year, int* month, int* day) override;
  void* AllocateRegion(size_t size) override;
  void FreeRegion(void* region, size_t size) override;
  std::string WorkFilePath(const std::string& fixed_name) override;
  LockStatus LockWorkDir(uint32_t wait_ms, std::unique_ptr<WorkDirLock>* lock) override;
  LockStatus LockTable(const std::string& table_path, uint32_t wait_ms,
                       std::unique_ptr<WorkDirLock>* lock) override;
  std::string TakeFailureCause() override;
  Answer ShowMessage(const std::string& text, MessageKind kind) override;

  // True (and counts the call) when this call of `op` on `path` must fail.
  bool ShouldFail(Op op, const std::string& path);

 private:
  struct Failure {
    Op op;
    std::string path_part;
    int remaining;  // calls to let through before failing
    bool sticky;
    bool die = false;   // end the process instead of failing the call
    std::string cause;  // the account the failure leaves (empty: none)
  };
  friend class FakeFile;
  friend class FakeReplacement;
  friend class FakeLibrary;

  std::unique_ptr<Platform> real_;
  std::string work_dir_;
  std::vector<Failure> failures_;
  std::string cause_;  // left by an injected failure, until taken
  std::map<std::string, std::map<std::string, void*>> libraries_;
  std::deque<Answer> answers_;
  std::vector<RecordedMessage> messages_;
  std::vector<uint32_t> sleeps_;
  int loads_ = 0;
  int frees_ = 0;
  int open_files_ = 0;
  int pending_replacements_ = 0;
  int live_regions_ = 0;
  bool map_files_ = false;
};

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_SUPPORT_FAKE_PLATFORM_H_
