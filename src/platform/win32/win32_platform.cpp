// Win32Platform: the platform layer over the Windows API (files with
// CreateFileA, LoadLibraryA, VirtualAlloc, the work files in C:\ or in the
// chosen work directory, and message boxes through the wide API so GBK text
// reads right on any Windows).
//
// <windows.h> comes first, before any header of ours: platform.h undoes the
// macros that would rename its operations, and the build of this file shows
// that nothing else of the platform clashes (tests/wine/win32_platform_check.cpp
// does the same for the messages).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/control_bytes.h"
#include "common/locale_text.h"
#include "platform/system_platform.h"
#include "platform/text_converter.h"
#include "platform/win32/win32_mapped_region.h"

#if defined(CopyFile) || defined(DeleteFile) || defined(LoadLibrary) || defined(ReplaceFile)
#error "platform.h must undo the <windows.h> macros named like its operations"
#endif

namespace ravelink {
namespace {

// The code page of every text the system shows (GBK).
constexpr UINT kTextCodePage = 936;
// Temporary files of this platform start with this in the work directory;
// beside a replaced file they are its name + this + a unique tail.
constexpr char kWorkTempPrefix[] = ".ravelink-";
// Temporaries the device library leaves in the work directory when its
// copy to the PC dies halfway.
constexpr char kDeviceTempPrefix[] = ".h7720-";
// Beside a replaced table, its temporaries are its name + this + a tail.
constexpr char kTableTempInfix[] = ".ravelink-tmp-";
// The lock file in the work directory.
constexpr char kLockFileName[] = "C:\\ravelink.lock";
// How often a busy lock is tried again while waiting.
constexpr DWORD kLockPollMs = 20;
// The largest amount handed to one ReadFile / WriteFile call.
constexpr size_t kMaxTransfer = 1u << 30;

// Turns the result of a Win32 call into ours: true on success, false on
// failure. The system's error code stays in GetLastError(); where a failure
// is reported, SetCause turns it into the platform's account of it.
inline bool Win32Ok(BOOL result) { return result != FALSE; }
inline bool Win32Ok(HANDLE handle) {
  return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

// The system's text for the error code `err`, in the system's language, as
// GBK (the code page of every text the system shows), without its line end.
std::string ErrorText(DWORD err) {
  wchar_t* wide = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&wide), 0,
                                   nullptr);
  std::string text;
  if (n > 0 && wide != nullptr) {
    std::unique_ptr<TextConverter> to_gbk =
        TextConverter::Open(kCodePageUtf16, kTextCodePage, InvalidBytes::kQuestionMark);
    if (to_gbk) to_gbk->Convert(reinterpret_cast<const char*>(wide), n * sizeof(wchar_t), &text);
  }
  if (wide != nullptr) ::LocalFree(wide);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "error " + std::to_string(err);
  return text;
}

// Where the latest failure's account is kept ("cannot copy to X: <text>").
void SetCause(std::string* slot, const char* what, const std::string& path, DWORD err) {
  *slot = std::string(what) + " " + path + ": " + ErrorText(err);
}

class Win32File final : public File {
 public:
  Win32File(HANDLE handle, bool writable) : handle_(handle), writable_(writable) {}
  ~Win32File() override { Close(); }

  bool Read(void* buf, size_t n, size_t* got) override {
    *got = 0;
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      size_t want = n - *got < kMaxTransfer ? n - *got : kMaxTransfer;
      DWORD r = 0;
      if (!Win32Ok(::ReadFile(handle_, p + *got, static_cast<DWORD>(want), &r, nullptr)))
        return false;
      if (r == 0) break;
      *got += r;
    }
    return true;
  }

  bool Write(const void* buf, size_t n) override {
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      size_t want = n - done < kMaxTransfer ? n - done : kMaxTransfer;
      DWORD w = 0;
      if (!Win32Ok(::WriteFile(handle_, p + done, static_cast<DWORD>(want), &w, nullptr)) ||
          w == 0)
        return false;
      done += w;
    }
    return true;
  }

  bool Seek(uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return Win32Ok(::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN));
  }

  bool Length(uint64_t* length) override {
    LARGE_INTEGER size;
    if (!Win32Ok(::GetFileSizeEx(handle_, &size))) return false;
    *length = static_cast<uint64_t>(size.QuadPart);
    return true;
  }

  // A handle opened for reading has nothing to flush (and FlushFileBuffers
  // refuses one), so that is a success as fsync of a read-only file is.
  bool Sync() override {
    if (!writable_) return true;
    return Win32Ok(::FlushFileBuffers(handle_));
  }

  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    mapping_.Close();
    return Win32Ok(::CloseHandle(h));
  }

  std::unique_ptr<FileView> Map(uint64_t offset, size_t length) override {
    if (handle_ == INVALID_HANDLE_VALUE) return nullptr;
    return mapping_.Map(handle_, offset, length);
  }

 private:
  HANDLE handle_;
  bool writable_;
  win32::FileMapping mapping_;
};

class Win32Library final : public Library {
 public:
  explicit Win32Library(HMODULE module) : module_(module) {}
  ~Win32Library() override { ::FreeLibrary(module_); }
  void* Find(const char* name) override {
    return reinterpret_cast<void*>(::GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;
};

// Opens a file with the sharing of a POSIX descriptor: others may read,
// write, rename or delete it meanwhile. INVALID_HANDLE_VALUE on failure.
HANDLE OpenHandle(const std::string& path, OpenMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadRegular: break;
    case OpenMode::kReadWrite: access |= GENERIC_WRITE; break;
    case OpenMode::kCreate:
      // Whatever is at the path goes (a link itself, not what it points
      // to); the new file is created exclusively.
      access |= GENERIC_WRITE;
      disposition = CREATE_NEW;
      if (!Win32Ok(::DeleteFileA(path.c_str())) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return INVALID_HANDLE_VALUE;
      break;
  }
  return ::CreateFileA(path.c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The identity of the file at `path` (links followed); false when it
// cannot be opened.
bool FileInformation(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!Win32Ok(h)) return false;
  bool ok = Win32Ok(::GetFileInformationByHandle(h, info));
  ::CloseHandle(h);
  return ok;
}

// Copies the whole of `in` to `out` from their current positions.
bool CopyContents(HANDLE in, HANDLE out) {
  char buf[1 << 16];
  for (;;) {
    DWORD r = 0;
    if (!Win32Ok(::ReadFile(in, buf, sizeof buf, &r, nullptr))) return false;
    if (r == 0) return true;
    DWORD done = 0;
    while (done < r) {
      DWORD w = 0;
      if (!Win32Ok(::WriteFile(out, buf + done, r - done, &w, nullptr)) || w == 0) return false;
      done += w;
    }
  }
}

// The directory of the module that holds this code (Ravelink.dll, a tool or
// a test), with a trailing backslash; empty when it cannot be told.
std::string OwnModuleDirectory() {
  HMODULE self = nullptr;
  if (!Win32Ok(::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&OwnModuleDirectory), &self)))
    return std::string();
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string dir(path, n);
  size_t slash = dir.find_last_of("\\/");
  if (slash == std::string::npos) return std::string();
  return dir.substr(0, slash + 1);
}

// GBK text as UTF-16 for the wide API; empty when it cannot be converted.
std::wstring WideFromGbk(const std::string& text) {
  return GbkToWide(text);
}

// Writes the bytes to standard error as they are (no text-mode translation
// of the C library, no conversion: the GBK bytes of the message).
void WriteStandardError(const std::string& bytes) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!Win32Ok(err)) return;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD w = 0;
    if (!Win32Ok(::WriteFile(err, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                             &w, nullptr)) ||
        w == 0)
      return;
    done += w;
  }
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

// Deletes the files in `dir` whose names start with `prefix`.
void RemoveEntries(const std::string& dir, const std::string& prefix) {
  WIN32_FIND_DATAA found;
  std::string pattern = dir + "\\" + prefix + "*";
  HANDLE h = ::FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (::FindNextFileA(h, &found));
  ::FindClose(h);
  for (const std::string& name : names) ::DeleteFileA((dir + "\\" + name).c_str());
}

// A name in `dir` that no file has yet, created empty and open for writing
// (CREATE_NEW, so nothing planted there is ever opened).
HANDLE CreateUniqueFile(const std::string& dir, const std::string& prefix, std::string* path) {
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "%08lx%04lx", static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned long>(::InterlockedIncrement(&counter) & 0xFFFF));
    *path = dir + "\\" + prefix + tail;
    HANDLE h = ::CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Win32Ok(h)) return h;
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

class Win32WorkDirLock final : public WorkDirLock {
 public:
  explicit Win32WorkDirLock(HANDLE handle) : handle_(handle) {}
  ~Win32WorkDirLock() override {
    OVERLAPPED at = {};
    ::UnlockFileEx(handle_, 0, 1, 0, &at);
    ::CloseHandle(handle_);
  }

 private:
  HANDLE handle_;
};

// Holds a named mutex; released by the thread that took it (the export's).
class Win32MutexLock final : public WorkDirLock {
 public:
  explicit Win32MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~Win32MutexLock() override {
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

// A replacement prepared by Win32Platform::PrepareReplacement: the
// temporary file, kept open (shared for reading and writing) until it is
// committed or dropped.
class Win32Replacement final : public PendingReplacement {
 public:
  // `cause` receives the account of a failed commit.
  Win32Replacement(HANDLE out, std::string tmp, std::string dst, std::string backup,
                   bool exists, std::string* cause)
      : out_(out), tmp_(std::move(tmp)), dst_(std::move(dst)), backup_(std::move(backup)),
        exists_(exists), cause_(cause) {}
  ~Win32Replacement() override {
    if (Win32Ok(out_)) ::CloseHandle(out_);
    if (owns_tmp_) ::DeleteFileA(tmp_.c_str());
  }
  const std::string& path() const override { return tmp_; }

  bool Commit() override {
    if (done_) return committed_;
    done_ = true;
    // Guards the table: it is the old file or the whole copy after a crash.
    bool ok = Win32Ok(::FlushFileBuffers(out_));
    if (!ok) SetCause(cause_, "cannot flush", tmp_, ::GetLastError());
    if (!Win32Ok(::CloseHandle(out_)) && ok) {
      SetCause(cause_, "cannot write", tmp_, ::GetLastError());
      ok = false;
    }
    out_ = INVALID_HANDLE_VALUE;
    if (ok && exists_) {
      ok = Win32Ok(::ReplaceFileA(dst_.c_str(), tmp_.c_str(),
                                  backup_.empty() ? nullptr : backup_.c_str(),
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr));
      if (!ok) SetCause(cause_, "cannot replace", dst_, ::GetLastError());
    } else if (ok) {
      ok = Win32Ok(::MoveFileExA(tmp_.c_str(), dst_.c_str(), MOVEFILE_WRITE_THROUGH));
      if (!ok) SetCause(cause_, "cannot rename to", dst_, ::GetLastError());
    }
    if (!ok) {
      ::DeleteFileA(tmp_.c_str());
    }
    owns_tmp_ = false;
    committed_ = ok;
    return ok;
  }

 private:
  HANDLE out_;
  std::string tmp_;
  std::string dst_;
  std::string backup_;  // empty: none kept
  bool exists_;
  std::string* cause_;
  bool owns_tmp_ = true;
  bool done_ = false;
  bool committed_ = false;
};

class Win32Platform final : public Platform {
 public:
  explicit Win32Platform(const SystemPlatformOptions& options) : options_(options) {}

  std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) override {
    HANDLE h = OpenHandle(path, mode);
    if (!Win32Ok(h)) {
      const DWORD err = ::GetLastError();
      const DWORD attributes = ::GetFileAttributesA(path.c_str());
      if (mode == OpenMode::kReadRegular && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        cause_ = path + " is a directory, not a regular file";
      else
        SetCause(&cause_, mode == OpenMode::kCreate ? "cannot create" : "cannot open", path, err);
      return nullptr;
    }
    // A device, pipe or console at the path is no regular file (a directory
    // does not open at all).
    if (mode == OpenMode::kReadRegular && ::GetFileType(h) != FILE_TYPE_DISK) {
      ::CloseHandle(h);
      cause_ = path + " is a device or pipe, not a regular file";
      return nullptr;
    }
    const bool writable = mode == OpenMode::kReadWrite || mode == OpenMode::kCreate;
    // A file updated in place (a table, a replacement's temporary) is
    // flushed when it is closed after a write: start those writes early.
    return std::make_unique<Win32File>(h, writable);
  }

  // The copy is made in a new file beside dst and moved over it, so dst is
  // never half-written and a link planted at dst is replaced, not followed.
  // Not flushed: the download's copy of the table is read by the device
  // library at once and deleted after it.
  bool CopyFile(const std::string& src, const std::string& dst) override {
    HANDLE in = OpenHandle(src, OpenMode::kRead);
    if (!Win32Ok(in)) return false;
    std::string tmp;
    HANDLE out = CreateUniqueFile(DirectoryOf(dst), kWorkTempPrefix, &tmp);
    if (!Win32Ok(out)) {
      ::CloseHandle(in);
      return false;
    }
    bool ok = CopyContents(in, out);
    ::CloseHandle(in);
    if (!Win32Ok(::CloseHandle(out))) ok = false;
    if (ok) ok = Win32Ok(::MoveFileExA(tmp.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING));
    if (!ok) ::DeleteFileA(tmp.c_str());
    return ok;
  }

  bool ReplaceFile(const std::string& src, const std::string& dst) override {
    return ReplaceWithBackup(src, dst, std::string()) == ReplaceStatus::kReplaced;
  }

  ReplaceStatus ReplaceWithBackup(const std::string& src, const std::string& dst,
                                  const std::string& backup_suffix) override {
    std::unique_ptr<PendingReplacement> replacement;
    const ReplaceStatus status = PrepareReplacement(src, dst, backup_suffix, &replacement);
    if (status != ReplaceStatus::kReplaced) return status;
    return replacement->Commit() ? ReplaceStatus::kReplaced : ReplaceStatus::kFailed;
  }

  ReplaceStatus PrepareReplacement(const std::string& src, const std::string& dst,
                                   const std::string& backup_suffix,
                                   std::unique_ptr<PendingReplacement>* replacement) override {
    replacement->reset();
    DWORD attributes = ::GetFileAttributesA(dst.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      cause_ = "cannot replace " + dst + ": it is a directory or a link";
      return ReplaceStatus::kFailed;
    }
    // A read-only file is not changed behind its owner's back (nor would
    // ReplaceFileA replace it).
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      cause_ = "cannot replace " + dst + ": it is read-only";
      return ReplaceStatus::kFailed;
    }
    if (exists) {
      HANDLE h = ::CreateFileA(dst.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (Win32Ok(h)) {
        BY_HANDLE_FILE_INFORMATION info;
        bool linked = Win32Ok(::GetFileInformationByHandle(h, &info)) && info.nNumberOfLinks > 1;
        ::CloseHandle(h);
        if (linked) return ReplaceStatus::kHardLinked;
      }
    }
    const std::string dir = DirectoryOf(dst);
    const size_t slash = dst.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? dst : dst.substr(slash + 1);
    // Not the backup's name ("<name>.ravelink-backup"): only temporaries go.
    const std::string prefix = name + kTableTempInfix;
    RemoveEntries(dir, prefix);
    HANDLE in = OpenHandle(src, OpenMode::kRead);
    if (!Win32Ok(in)) {
      SetCause(&cause_, "cannot open", src, ::GetLastError());
      return ReplaceStatus::kFailed;
    }
    std::string tmp;
    HANDLE out = CreateUniqueFile(dir, prefix, &tmp);
    if (!Win32Ok(out)) {
      const DWORD err = ::GetLastError();
      SetCause(&cause_, "cannot create a file in", dir, err);
      ::CloseHandle(in);
      return exists && err == ERROR_ACCESS_DENIED ? ReplaceStatus::kDirNotWritable
                                                  : ReplaceStatus::kFailed;
    }
    auto pending = std::make_unique<Win32Replacement>(
        out, tmp, dst, exists && !backup_suffix.empty() ? dst + backup_suffix : std::string(),
        exists, &cause_);
    const bool ok = CopyContents(in, out);
    if (!ok) SetCause(&cause_, "cannot copy to", tmp, ::GetLastError());
    ::CloseHandle(in);
    if (!ok) return ReplaceStatus::kFailed;  // the replacement's destructor removes the copy
    *replacement = std::move(pending);
    return ReplaceStatus::kReplaced;
  }

  // One file when both exist with the same volume and file index; else the
  // same full path, without regard to case.
  bool SameFile(const std::string& a, const std::string& b) override {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (FileInformation(a, &ia) && FileInformation(b, &ib))
      return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
             ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    char fa[MAX_PATH], fb[MAX_PATH];
    DWORD na = ::GetFullPathNameA(a.c_str(), MAX_PATH, fa, nullptr);
    DWORD nb = ::GetFullPathNameA(b.c_str(), MAX_PATH, fb, nullptr);
    if (na == 0 || na >= MAX_PATH || nb == 0 || nb >= MAX_PATH) return false;
    return ::lstrcmpiA(fa, fb) == 0;
  }

  // The lock is a byte range lock (LockFileEx) on a lock file in the work
  // directory; the system drops it when the process ends.
  LockStatus LockWorkDir(uint32_t wait_ms, std::unique_ptr<WorkDirLock>* lock) override {
    lock->reset();
    const std::string path = WorkFilePath(kLockFileName);
    const DWORD start = ::GetTickCount();
    HANDLE h = INVALID_HANDLE_VALUE;
    for (;;) {
      // The file goes when the last handle on it closes. While it is going
      // its name cannot be opened (access denied): another call is still
      // holding it, so that is waited out like a held lock.
      h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                            FILE_FLAG_DELETE_ON_CLOSE,
                        nullptr);
      if (Win32Ok(h)) break;
      if (::GetLastError() != ERROR_ACCESS_DENIED) return LockStatus::kUnusable;
      if (::GetTickCount() - start >= wait_ms) return LockStatus::kBusy;
      ::Sleep(kLockPollMs);
    }
    for (;;) {
      OVERLAPPED at = {};
      if (Win32Ok(::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                               &at)))
        break;
      const DWORD err = ::GetLastError();
      if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
        ::CloseHandle(h);
        return LockStatus::kUnusable;
      }
      if (::GetTickCount() - start >= wait_ms) {
        ::CloseHandle(h);
        return LockStatus::kBusy;
      }
      ::Sleep(kLockPollMs);
    }
    *lock = std::make_unique<Win32WorkDirLock>(h);
    // Temporaries of calls that died: nobody else can be writing them now.
    const std::string dir = DirectoryOf(path);
    RemoveEntries(dir, kWorkTempPrefix);
    RemoveEntries(dir, kDeviceTempPrefix);
    return LockStatus::kLocked;
  }

  // A named mutex of the session, named after the table's full path
  // without regard to case; the system releases it when the process dies.
  LockStatus LockTable(const std::string& table_path, uint32_t wait_ms,
                       std::unique_ptr<WorkDirLock>* lock) override {
    lock->reset();
    char full[MAX_PATH];
    DWORD n = ::GetFullPathNameA(table_path.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return LockStatus::kLocked;  // the open will say why
    std::string name = "Local\\ravelink-table-";
    for (DWORD i = 0; i < n; ++i) {
      char c = full[i];
      if (c == '\\') c = '/';
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      name.push_back(c);
    }
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
    if (!Win32Ok(mutex)) return LockStatus::kUnusable;
    switch (::WaitForSingleObject(mutex, wait_ms)) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:  // its holder died: the table is ours now
        *lock = std::make_unique<Win32MutexLock>(mutex);
        return LockStatus::kLocked;
      case WAIT_TIMEOUT:
        ::CloseHandle(mutex);
        return LockStatus::kBusy;
      default:
        ::CloseHandle(mutex);
        return LockStatus::kUnusable;
    }
  }

  // Kept for the replacement of a table and for files that must be regular;
  // other failures leave no account (their fixed texts say enough).
  std::string TakeFailureCause() override {
    std::string cause;
    cause.swap(cause_);
    return cause;
  }

  bool DeleteFile(const std::string& path) override {
    return Win32Ok(::DeleteFileA(path.c_str()));
  }

  bool FileExists(const std::string& path) override {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // A program that opened the file without sharing its deletion keeps it
  // from being replaced: a handle that asks for it is refused.
  bool FileInUse(const std::string& path) override {
    HANDLE h = ::CreateFileA(path.c_str(), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Win32Ok(h)) {
      ::CloseHandle(h);
      return false;
    }
    const DWORD err = ::GetLastError();
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
  }

  // A bare name is looked for beside this module first (where the system
  // installs its libraries), then in the options' library_dir relative to
  // it, then where LoadLibraryA looks. No system dialog is shown for a
  // library that is missing or damaged.
  std::unique_ptr<Library> LoadLibrary(const std::string& name) override {
    DWORD old_mode = 0;
    BOOL quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE module = nullptr;
    if (name.find_first_of("\\/:") == std::string::npos) {
      std::string beside = OwnModuleDirectory();
      if (!beside.empty()) module = ::LoadLibraryA((beside + name).c_str());
      if (module == nullptr && !beside.empty() && !options_.library_dir.empty())
        module = ::LoadLibraryA((beside + options_.library_dir + "\\" + name).c_str());
    }
    if (module == nullptr) module = ::LoadLibraryA(name.c_str());
    if (Win32Ok(quiet)) ::SetThreadErrorMode(old_mode, nullptr);
    if (module == nullptr) return nullptr;
    return std::make_unique<Win32Library>(module);
  }

  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

  void LocalDate(int* year, int* month, int* day) override {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    *year = now.wYear;
    *month = now.wMonth;
    *day = now.wDay;
  }

  void* AllocateRegion(size_t size) override {
    if (size == 0) return nullptr;
    return ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }

  void FreeRegion(void* region, size_t /*size*/) override {
    if (region != nullptr) ::VirtualFree(region, 0, MEM_RELEASE);
  }

  // Without a work directory the work files are in C:\ itself, as named;
  // with one, the name's "c:\" is replaced by that directory, created when
  // missing. Names ignore case either way.
  std::string WorkFilePath(const std::string& fixed_name) override {
    const std::string& dir = options_.work_dir;
    if (dir.empty()) return fixed_name;
    std::string name = fixed_name;
    if (name.size() >= 3 && (name[0] == 'c' || name[0] == 'C') && name[1] == ':' &&
        (name[2] == '\\' || name[2] == '/'))
      name = name.substr(3);
    EnsureDirectory(dir);
    bool separated = dir.back() == '\\' || dir.back() == '/';
    return dir + (separated ? "" : "\\") + name;
  }

  // Unattended: one line "Ravelink: <GBK bytes>\r\n" on standard error and
  // the configured answer. Otherwise a modal box without an owner window.
  Answer ShowMessage(const std::string& text, MessageKind kind) override {
    if (options_.unattended) {
      WriteStandardError("Ravelink: " + EscapeControlBytes(text) + "\r\n");
      return kind == MessageKind::kWarning ? Answer::kOk : *options_.unattended;
    }
    std::wstring wide = WideFromGbk(text);
    UINT style = kind == MessageKind::kWarning ? MB_OK | MB_ICONEXCLAMATION : MB_ABORTRETRYIGNORE;
    int r = ::MessageBoxW(nullptr, wide.c_str(), L"Ravelink", style | MB_SETFOREGROUND);
    if (kind == MessageKind::kWarning) return Answer::kOk;
    switch (r) {
      case IDRETRY: return Answer::kRetry;
      case IDIGNORE: return Answer::kIgnore;
      default: return Answer::kAbort;  // IDABORT, or no box could be shown
    }
  }

 private:
  // Creates each missing component of `dir` (a drive or server root is
  // left alone); a failure shows when the work file itself is opened.
  static void EnsureDirectory(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
      if (i < dir.size() && dir[i] != '\\' && dir[i] != '/') continue;
      std::string part = dir.substr(0, i);
      if (part.back() == ':' || part.find_first_not_of("\\/") == std::string::npos) continue;
      if (::GetFileAttributesA(part.c_str()) == INVALID_FILE_ATTRIBUTES)
        ::CreateDirectoryA(part.c_str(), nullptr);
    }
  }

  SystemPlatformOptions options_;
  std::string cause_;  // the latest failure's account (TakeFailureCause)
};

}  // namespace

std::unique_ptr<Platform> NewSystemPlatform(const SystemPlatformOptions& options) {
  return std::make_unique<Win32Platform>(options);
}

}  // namespace ravelink
