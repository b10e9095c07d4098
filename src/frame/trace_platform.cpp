// TracingPlatform and the traced operations of the handheld's USB library.
#include "frame/trace_platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/little_endian.h"
#include "common/trace.h"
#include "h7720_api.h"

namespace ravelink {
namespace {

const char* ModeName(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return "read";
    case OpenMode::kReadWrite:
      return "read-write";
    case OpenMode::kCreate:
      return "create";
    case OpenMode::kReadRegular:
      return "read-regular";
  }
  return "?";
}

const char* ReplaceName(ReplaceStatus status) {
  switch (status) {
    case ReplaceStatus::kReplaced:
      return "ok";
    case ReplaceStatus::kFailed:
      return "failed";
    case ReplaceStatus::kDirNotWritable:
      return "directory-not-writable";
    case ReplaceStatus::kHardLinked:
      return "hard-linked";
  }
  return "?";
}

const char* Ok(bool ok) { return ok ? "ok" : "failed"; }

std::string Quoted(const std::string& text) { return "\"" + TraceEscape(text) + "\""; }
std::string Quoted(const char* text) {
  return text == nullptr ? std::string("(null)") : "\"" + TraceEscapeText(text) + "\"";
}

// --- the handheld library's operations ----------------------------------------

// The library's own operations behind the wrapped ones handed out last on
// this thread (every device call runs on the calling thread; a call loads
// one library, the same module, at a time).
struct DeviceOps {
  GetFileNumFn get_file_num = nullptr;
  GetFileInfoFn get_file_info = nullptr;
  DevFileCopyToPCFn copy_to_pc = nullptr;
  PCFileCopyToDevFn copy_to_dev = nullptr;
  DelDevFileFn del_dev_file = nullptr;
  uint32_t file_count = 0;  // the last GetFileNum's, to show GetFileInfo's entries
};
thread_local DeviceOps t_ops;

int32_t RAVELINK_CALL TracedGetFileNum(uint32_t* count) {
  const int32_t r = t_ops.get_file_num(count);
  if (r == 0 && count != nullptr) t_ops.file_count = *count;
  TraceStep("device", [&] {
    std::string d = "GetFileNum() = " + std::to_string(r);
    if (r == 0 && count != nullptr) d += " count=" + std::to_string(*count);
    return d;
  });
  return r;
}

int32_t RAVELINK_CALL TracedGetFileInfo(uint32_t first_index, void* entries, uint32_t* ignored) {
  const int32_t r = t_ops.get_file_info(first_index, entries, ignored);
  TraceStep("device", [&] {
    std::string d = "GetFileInfo(first=" + std::to_string(first_index) + ") = " + std::to_string(r);
    if (r == 0 && entries != nullptr && first_index < t_ops.file_count) {
      uint32_t n = t_ops.file_count - first_index;
      if (n > kDevFileInfoBlock) n = kDevFileInfoBlock;
      const auto* e = static_cast<const uint8_t*>(entries);
      for (uint32_t i = 0; i < n; ++i, e += kDevFileInfoSize)
        d += " " + Quoted(DevFileName(e)) + ":" + std::to_string(GetU32(e + kDevFileLengthOffset));
    }
    return d;
  });
  return r;
}

int32_t RAVELINK_CALL TracedDevFileCopyToPC(const char* pc_path, const char* dev_name,
                                            int32_t option, const char* progress) {
  const int32_t r = t_ops.copy_to_pc(pc_path, dev_name, option, progress);
  TraceStep("device", [&] {
    return "DevFileCopyToPC(pc=" + Quoted(pc_path) + ", dev=" + Quoted(dev_name) +
           ", option=" + std::to_string(option) + ", progress=" + Quoted(progress) +
           ") = " + std::to_string(r);
  });
  return r;
}

int32_t RAVELINK_CALL TracedPCFileCopyToDev(const char* pc_path, const char* dev_name,
                                            int32_t option, const char* progress) {
  const int32_t r = t_ops.copy_to_dev(pc_path, dev_name, option, progress);
  TraceStep("device", [&] {
    return "PCFileCopyToDev(pc=" + Quoted(pc_path) + ", dev=" + Quoted(dev_name) +
           ", option=" + std::to_string(option) + ", progress=" + Quoted(progress) +
           ") = " + std::to_string(r);
  });
  return r;
}

int32_t RAVELINK_CALL TracedDelDevFile(const char* dev_name) {
  const int32_t r = t_ops.del_dev_file(dev_name);
  TraceStep("device",
            [&] { return "DelDevFile(dev=" + Quoted(dev_name) + ") = " + std::to_string(r); });
  return r;
}

// The handheld library with its operations handed out wrapped; any other
// library is passed through untouched.
class TracedLibrary : public Library {
 public:
  explicit TracedLibrary(std::unique_ptr<Library> inner) : inner_(std::move(inner)) {}

  void* Find(const char* name) override {
    void* real = inner_->Find(name);
    if (real == nullptr || name == nullptr) return real;
    if (std::strcmp(name, kGetFileNumName) == 0) {
      t_ops.get_file_num = reinterpret_cast<GetFileNumFn>(real);
      return reinterpret_cast<void*>(&TracedGetFileNum);
    }
    if (std::strcmp(name, kGetFileInfoName) == 0) {
      t_ops.get_file_info = reinterpret_cast<GetFileInfoFn>(real);
      return reinterpret_cast<void*>(&TracedGetFileInfo);
    }
    if (std::strcmp(name, kDevFileCopyToPCName) == 0) {
      t_ops.copy_to_pc = reinterpret_cast<DevFileCopyToPCFn>(real);
      return reinterpret_cast<void*>(&TracedDevFileCopyToPC);
    }
    if (std::strcmp(name, kPCFileCopyToDevName) == 0) {
      t_ops.copy_to_dev = reinterpret_cast<PCFileCopyToDevFn>(real);
      return reinterpret_cast<void*>(&TracedPCFileCopyToDev);
    }
    if (std::strcmp(name, kDelDevFileName) == 0) {
      t_ops.del_dev_file = reinterpret_cast<DelDevFileFn>(real);
      return reinterpret_cast<void*>(&TracedDelDevFile);
    }
    return real;
  }

 private:
  std::unique_ptr<Library> inner_;
};

class TracedReplacement : public PendingReplacement {
 public:
  explicit TracedReplacement(std::unique_ptr<PendingReplacement> inner)
      : inner_(std::move(inner)) {}
  const std::string& path() const override { return inner_->path(); }
  bool Commit() override {
    const bool ok = inner_->Commit();
    TraceStep("file", [&] { return "commit " + Quoted(inner_->path()) + " " + Ok(ok); });
    return ok;
  }

 private:
  std::unique_ptr<PendingReplacement> inner_;
};

class TracingPlatform : public Platform {
 public:
  explicit TracingPlatform(Platform* inner) : inner_(inner) {}

  std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) override {
    std::unique_ptr<File> file = inner_->OpenFile(path, mode);
    TraceStep("file", [&] {
      return std::string("open ") + ModeName(mode) + " " + Quoted(path) + " " + Ok(file != nullptr);
    });
    return file;
  }
  bool CopyFile(const std::string& src, const std::string& dst) override {
    const bool ok = inner_->CopyFile(src, dst);
    TraceStep("file", [&] { return "copy " + Quoted(src) + " -> " + Quoted(dst) + " " + Ok(ok); });
    return ok;
  }
  bool ReplaceFile(const std::string& src, const std::string& dst) override {
    const bool ok = inner_->ReplaceFile(src, dst);
    TraceStep("file",
              [&] { return "replace " + Quoted(src) + " -> " + Quoted(dst) + " " + Ok(ok); });
    return ok;
  }
  ReplaceStatus ReplaceWithBackup(const std::string& src, const std::string& dst,
                                  const std::string& backup_suffix) override {
    const ReplaceStatus status = inner_->ReplaceWithBackup(src, dst, backup_suffix);
    TraceStep("file", [&] {
      return "replace-with-backup " + Quoted(src) + " -> " + Quoted(dst) + " backup " +
             Quoted(dst + backup_suffix) + " " + ReplaceName(status);
    });
    return status;
  }
  ReplaceStatus PrepareReplacement(const std::string& src, const std::string& dst,
                                   const std::string& backup_suffix,
                                   std::unique_ptr<PendingReplacement>* replacement) override {
    const ReplaceStatus status = inner_->PrepareReplacement(src, dst, backup_suffix, replacement);
    TraceStep("file", [&] {
      std::string d =
          "prepare-replacement " + Quoted(src) + " -> " + Quoted(dst) + " " + ReplaceName(status);
      if (*replacement) d += " copy " + Quoted((*replacement)->path());
      return d;
    });
    if (*replacement) *replacement = std::make_unique<TracedReplacement>(std::move(*replacement));
    return status;
  }
  bool SameFile(const std::string& a, const std::string& b) override {
    return inner_->SameFile(a, b);
  }
  bool DeleteFile(const std::string& path) override {
    const bool ok = inner_->DeleteFile(path);
    TraceStep("file", [&] { return "delete " + Quoted(path) + " " + Ok(ok); });
    return ok;
  }
  bool FileExists(const std::string& path) override { return inner_->FileExists(path); }
  bool FileInUse(const std::string& path) override { return inner_->FileInUse(path); }
  std::unique_ptr<Library> LoadLibrary(const std::string& name) override {
    std::unique_ptr<Library> library = inner_->LoadLibrary(name);
    TraceStep("library", [&] { return "load " + Quoted(name) + " " + Ok(library != nullptr); });
    if (!library || name != kHandheldLibraryName) return library;
    return std::make_unique<TracedLibrary>(std::move(library));
  }
  void Sleep(uint32_t milliseconds) override { inner_->Sleep(milliseconds); }
  void LocalDate(int* year, int* month, int* day) override { inner_->LocalDate(year, month, day); }
  void* AllocateRegion(size_t size) override { return inner_->AllocateRegion(size); }
  void FreeRegion(void* region, size_t size) override { inner_->FreeRegion(region, size); }
  std::string WorkFilePath(const std::string& fixed_name) override {
    return inner_->WorkFilePath(fixed_name);
  }
  LockStatus LockWorkDir(uint32_t wait_ms, std::unique_ptr<WorkDirLock>* lock) override {
    return inner_->LockWorkDir(wait_ms, lock);
  }
  LockStatus LockTable(const std::string& table_path, uint32_t wait_ms,
                       std::unique_ptr<WorkDirLock>* lock) override {
    return inner_->LockTable(table_path, wait_ms, lock);
  }
  std::string TakeFailureCause() override { return inner_->TakeFailureCause(); }
  Answer ShowMessage(const std::string& text, MessageKind kind) override {
    const Answer answer = inner_->ShowMessage(text, kind);
    TraceStep("message", [&] { return Quoted(text); });
    return answer;
  }

 private:
  Platform* inner_;
};

}  // namespace

std::unique_ptr<Platform> NewTracingPlatform(Platform* inner) {
  return std::make_unique<TracingPlatform>(inner);
}

}  // namespace ravelink
