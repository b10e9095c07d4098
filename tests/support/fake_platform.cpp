// The forwarding fake platform of the tests.
#include "support/fake_platform.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/system_platform.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace testing_support {

class FakeFile final : public File {
 public:
  FakeFile(FakePlatform* owner, std::unique_ptr<File> real, std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {
    ++owner_->open_files_;
  }
  ~FakeFile() override { Close(); }

  bool Read(void* buf, size_t n, size_t* got) override {
    if (owner_->ShouldFail(Op::kRead, path_)) {
      *got = 0;
      return false;
    }
    return real_->Read(buf, n, got);
  }
  bool Write(const void* buf, size_t n) override {
    if (owner_->ShouldFail(Op::kWrite, path_)) return false;
    return real_->Write(buf, n);
  }
  bool Seek(uint64_t offset) override { return real_->Seek(offset); }
  bool Length(uint64_t* length) override {
    if (owner_->ShouldFail(Op::kLength, path_)) return false;
    return real_->Length(length);
  }
  bool Sync() override {
    if (owner_->ShouldFail(Op::kSync, path_)) return false;
    return real_->Sync();
  }
  std::unique_ptr<FileView> Map(uint64_t offset, size_t length) override {
    if (!owner_->map_files_) return nullptr;
    return real_->Map(offset, length);
  }
  bool Close() override {
    if (closed_) return true;
    closed_ = true;
    --owner_->open_files_;
    bool ok = real_->Close();
    if (owner_->ShouldFail(Op::kClose, path_)) return false;
    return ok;
  }

 private:
  FakePlatform* owner_;
  std::unique_ptr<File> real_;
  std::string path_;
  bool closed_ = false;
};

class FakeLibrary final : public Library {
 public:
  FakeLibrary(FakePlatform* owner, std::unique_ptr<Library> real,
              const std::map<std::string, void*>* table)
      : owner_(owner), real_(std::move(real)), table_(table) {
    ++owner_->loads_;
  }
  ~FakeLibrary() override { ++owner_->frees_; }
  void* Find(const char* name) override {
    if (table_ != nullptr) {
      auto it = table_->find(name);
      return it == table_->end() ? nullptr : it->second;
    }
    return real_->Find(name);
  }

 private:
  FakePlatform* owner_;
  std::unique_ptr<Library> real_;
  const std::map<std::string, void*>* table_;
};

namespace {
std::string MakeWorkDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/ravelink-work-XXXXXX";
  if (::mkdtemp(&templ[0]) == nullptr) return "/tmp";
  return templ;
}
}  // namespace

FakePlatform::FakePlatform() {
  work_dir_ = MakeWorkDir();
  SystemPlatformOptions options;
  options.work_dir = work_dir_;
  options.unattended = Answer::kAbort;
  real_ = NewSystemPlatform(options);
}

FakePlatform::~FakePlatform() {
  std::error_code ec;
  std::filesystem::remove_all(work_dir_, ec);
}

void FakePlatform::FailNth(Op op, int nth, const std::string& path_part, bool sticky) {
  failures_.push_back(Failure{op, path_part, nth - 1, sticky, false, std::string()});
}

void FakePlatform::FailNthWithCause(Op op, int nth, const std::string& path_part,
                                    std::string cause) {
  failures_.push_back(Failure{op, path_part, nth - 1, false, false, std::move(cause)});
}

void FakePlatform::ClearFailures() { failures_.clear(); }

void FakePlatform::DieAt(Op op, int nth, const std::string& path_part) {
  failures_.push_back(Failure{op, path_part, nth - 1, false, true, std::string()});
}

bool FakePlatform::ShouldFail(Op op, const std::string& path) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->op != op) continue;
    if (!it->path_part.empty() && path.find(it->path_part) == std::string::npos) continue;
    if (it->remaining > 0) {
      --it->remaining;
      continue;
    }
    if (it->die) ::_exit(kDiedExitCode);
    if (!it->cause.empty()) cause_ = it->cause;
    if (!it->sticky) failures_.erase(it);
    return true;
  }
  return false;
}

void FakePlatform::ProvideLibrary(const std::string& name, std::map<std::string, void*> ops) {
  libraries_[name] = std::move(ops);
}

void FakePlatform::ScriptAnswers(std::vector<Answer> answers) {
  answers_.assign(answers.begin(), answers.end());
}

std::vector<std::string> FakePlatform::message_texts() const {
  std::vector<std::string> out;
  for (const auto& m : messages_) out.push_back(m.text);
  return out;
}

std::unique_ptr<File> FakePlatform::OpenFile(const std::string& path, OpenMode mode) {
  if (ShouldFail(Op::kOpen, path)) return nullptr;
  if (mode == OpenMode::kCreate && ShouldFail(Op::kCreate, path)) return nullptr;
  std::unique_ptr<File> f = real_->OpenFile(path, mode);
  if (!f) return nullptr;
  return std::make_unique<FakeFile>(this, std::move(f), path);
}

bool FakePlatform::CopyFile(const std::string& src, const std::string& dst) {
  if (ShouldFail(Op::kCopy, dst) || ShouldFail(Op::kCopy, src)) return false;
  return real_->CopyFile(src, dst);
}

bool FakePlatform::ReplaceFile(const std::string& src, const std::string& dst) {
  if (ShouldFail(Op::kReplace, dst)) return false;
  return real_->ReplaceFile(src, dst);
}

ReplaceStatus FakePlatform::ReplaceWithBackup(const std::string& src, const std::string& dst,
                                              const std::string& backup_suffix) {
  if (ShouldFail(Op::kReplace, dst)) return ReplaceStatus::kFailed;
  return real_->ReplaceWithBackup(src, dst, backup_suffix);
}

// Forwards to the real platform's replacement; Op::kCommit fails its commit
// (the real replacement is then dropped, as a failed commit leaves it).
class FakeReplacement final : public PendingReplacement {
 public:
  FakeReplacement(FakePlatform* owner, std::unique_ptr<PendingReplacement> real,
                  std::string dst)
      : owner_(owner), real_(std::move(real)), dst_(std::move(dst)) {
    ++owner_->pending_replacements_;
  }
  ~FakeReplacement() override {
    if (!done_) --owner_->pending_replacements_;
  }
  const std::string& path() const override { return real_->path(); }
  bool Commit() override {
    if (!done_) {
      done_ = true;
      --owner_->pending_replacements_;
      if (owner_->ShouldFail(Op::kCommit, dst_)) {
        real_.reset();
        return false;
      }
    }
    return real_ != nullptr && real_->Commit();
  }

 private:
  FakePlatform* owner_;
  std::unique_ptr<PendingReplacement> real_;
  std::string dst_;
  bool done_ = false;
};

ReplaceStatus FakePlatform::PrepareReplacement(const std::string& src, const std::string& dst,
                                               const std::string& backup_suffix,
                                               std::unique_ptr<PendingReplacement>* replacement) {
  replacement->reset();
  if (ShouldFail(Op::kReplace, dst)) return ReplaceStatus::kFailed;
  std::unique_ptr<PendingReplacement> real;
  const ReplaceStatus status = real_->PrepareReplacement(src, dst, backup_suffix, &real);
  if (status == ReplaceStatus::kReplaced)
    *replacement = std::make_unique<FakeReplacement>(this, std::move(real), dst);
  return status;
}

bool FakePlatform::SameFile(const std::string& a, const std::string& b) {
  return real_->SameFile(a, b);
}

bool FakePlatform::DeleteFile(const std::string& path) {
  if (ShouldFail(Op::kDelete, path)) return false;
  return real_->DeleteFile(path);
}

bool FakePlatform::FileExists(const std::string& path) { return real_->FileExists(path); }

bool FakePlatform::FileInUse(const std::string& path) { return real_->FileInUse(path); }

std::unique_ptr<Library> FakePlatform::LoadLibrary(const std::string& name) {
  if (ShouldFail(Op::kLoad, name)) return nullptr;
  auto it = libraries_.find(name);
  if (it != libraries_.end()) return std::make_unique<FakeLibrary>(this, nullptr, &it->second);
  std::unique_ptr<Library> lib = real_->LoadLibrary(name);
  if (!lib) return nullptr;
  return std::make_unique<FakeLibrary>(this, std::move(lib), nullptr);
}

void FakePlatform::Sleep(uint32_t milliseconds) { sleeps_.push_back(milliseconds); }

void FakePlatform::LocalDate(int* year, int* month, int* day) {
  real_->LocalDate(year, month, day);
}

void* FakePlatform::AllocateRegion(size_t size) {
  if (ShouldFail(Op::kAllocate, "")) return nullptr;
  void* p = real_->AllocateRegion(size);
  if (p != nullptr) ++live_regions_;
  return p;
}

void FakePlatform::FreeRegion(void* region, size_t size) {
  if (region != nullptr) --live_regions_;
  real_->FreeRegion(region, size);
}

std::string FakePlatform::WorkFilePath(const std::string& fixed_name) {
  return real_->WorkFilePath(fixed_name);
}

LockStatus FakePlatform::LockWorkDir(uint32_t wait_ms, std::unique_ptr<WorkDirLock>* lock) {
  return real_->LockWorkDir(wait_ms, lock);
}

LockStatus FakePlatform::LockTable(const std::string& table_path, uint32_t wait_ms,
                                   std::unique_ptr<WorkDirLock>* lock) {
  return real_->LockTable(table_path, wait_ms, lock);
}

std::string FakePlatform::TakeFailureCause() {
  std::string cause = real_->TakeFailureCause();
  if (!cause_.empty()) {
    cause.clear();
    cause.swap(cause_);
  }
  return cause;
}

Answer FakePlatform::ShowMessage(const std::string& text, MessageKind kind) {
  messages_.push_back(RecordedMessage{text, kind});
  if (kind == MessageKind::kWarning) return Answer::kOk;
  if (answers_.empty()) return Answer::kAbort;
  Answer a = answers_.front();
  answers_.pop_front();
  return a;
}

}  // namespace testing_support
}  // namespace ravelink
