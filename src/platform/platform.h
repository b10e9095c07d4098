// The services of the operating system that Ravelink uses, behind one
// interface: files, dynamic libraries, a pause, whole-region memory blocks,
// the work directory that stands for the root of drive C:, and modal
// messages. PosixPlatform and Win32Platform implement it; tests wrap a real
// platform in a forwarding fake that can fail any chosen operation.
//
// Failures are plain values (false, nullptr); no operation throws.
#ifndef RAVELINK_PLATFORM_PLATFORM_H_
#define RAVELINK_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The operations below carry the names of the Windows services they stand
// for, which <windows.h> defines as macros (CopyFile -> CopyFileA, ...).
// Undone here, once, so that every translation unit sees one declaration of
// Platform whether or not it included <windows.h> first; Windows code calls
// the services by their full names (::CopyFileA). win32_platform.cpp
// includes <windows.h> before this header, so a clash cannot come back
// unnoticed.
#if defined(_WIN32)
#undef CopyFile
#undef DeleteFile
#undef LoadLibrary
#undef ReplaceFile
#endif

namespace ravelink {

// A read-only view of part of a file mapped into memory (File::Map).
// Unmapped by its destructor, which must run before the file is closed.
class FileView {
 public:
  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  virtual ~FileView() = default;

  // The first byte of the range that was asked for.
  virtual const uint8_t* data() const = 0;
};

// An open file. Closed by the destructor if Close() was not called.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to n bytes at the current position. *got receives the number of
  // bytes read (0 at end of file). False on an I/O error.
  virtual bool Read(void* buf, size_t n, size_t* got) = 0;
  // Writes all n bytes at the current position; false if any could not be
  // written (a full disk included).
  virtual bool Write(const void* buf, size_t n) = 0;
  // Moves the position to an absolute offset.
  virtual bool Seek(uint64_t offset) = 0;
  // The file's current length.
  virtual bool Length(uint64_t* length) = 0;
  // Makes the written data durable (fsync / FlushFileBuffers).
  virtual bool Sync() = 0;
  // Closes the file; false if the close reported an error (for example a
  // delayed write failure). Further calls do nothing and return true.
  virtual bool Close() = 0;
  // Maps the `length` bytes at `offset` (all inside the file) for reading,
  // so they are read without being copied. nullptr when this file is not
  // mapped here (a network file system, where a failed page-in could not be
  // reported as an error, or a platform that does not map): the caller then
  // reads. Data written with Write shows in the view. The file must not
  // shrink below the range while the view exists.
  virtual std::unique_ptr<FileView> Map(uint64_t offset, size_t length) {
    (void)offset;
    (void)length;
    return nullptr;
  }
};

// A loaded dynamic library. Freed by the destructor.
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  virtual ~Library() = default;

  // The address of an exported operation, or nullptr when it is missing.
  virtual void* Find(const char* name) = 0;
};

// How a file is opened.
enum class OpenMode {
  kRead,         // existing file, read only
  kReadWrite,    // existing file, read and write
  kCreate,       // created anew or truncated, read and write
  kReadRegular,  // existing regular file, read only; opening never waits
                 // (a FIFO, device or directory at the path is refused,
                 // with a cause naming what it is)
};

// An exclusive lock on the work directory or a table (Platform::LockWorkDir,
// Platform::LockTable), released
// by the destructor (and by the system when the process dies).
class WorkDirLock {
 public:
  WorkDirLock() = default;
  WorkDirLock(const WorkDirLock&) = delete;
  WorkDirLock& operator=(const WorkDirLock&) = delete;
  virtual ~WorkDirLock() = default;
};

// How an attempt to lock the work directory ended.
enum class LockStatus {
  kLocked,    // the lock is held
  kBusy,      // another call held it for the whole wait
  kUnusable,  // the directory cannot be used (unsafe, or no lock file)
};

// How a replacement with a backup ended (Platform::ReplaceWithBackup).
enum class ReplaceStatus {
  kReplaced,
  kFailed,          // any other failure; dst is unchanged
  kDirNotWritable,  // dst's directory takes no new file; dst is unchanged
  kHardLinked,      // dst has other hard links that a rename would split
};

// A replacement of a file made ready beside it (Platform::PrepareReplacement)
// and put in its place by Commit. Until then the file to be replaced is
// untouched, and no other replacement can start in its directory.
// Destroying a replacement that was not committed removes its temporary
// file, leaving everything as it was.
class PendingReplacement {
 public:
  PendingReplacement() = default;
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;
  virtual ~PendingReplacement() = default;

  // The temporary file that is to become the replaced file: a whole copy
  // of the source, which the caller may open, change and close before
  // Commit (it must not rename or delete it).
  virtual const std::string& path() const = 0;
  // Makes the temporary file durable, keeps the file it replaces as the
  // backup and renames it into place, as ReplaceWithBackup does. False on
  // any failure: the replaced file is unchanged and the temporary is gone.
  // Only the first call does anything.
  virtual bool Commit() = 0;
};

// The kind of a modal message.
enum class MessageKind {
  kWarning,          // an OK button and the warning icon
  kAbortRetryIgnore, // Abort, Retry and Ignore, no icon
};

// The user's answer to a message.
enum class Answer { kOk, kAbort, kRetry, kIgnore };

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // Files. Paths are 8-bit (GBK) text as the host gives them.
  virtual std::unique_ptr<File> OpenFile(const std::string& path,
                                         OpenMode mode) = 0;
  // Copies src to dst, replacing dst. A failed copy leaves no partial dst
  // under its own name when the platform can avoid it.
  virtual bool CopyFile(const std::string& src, const std::string& dst) = 0;
  // Replaces dst with a copy of src so that dst is never half-written: the
  // copy is made to a temporary file beside dst, made durable, then renamed
  // over dst. On failure dst is unchanged and the temporary file is gone.
  virtual bool ReplaceFile(const std::string& src, const std::string& dst) = 0;
  // Replaces the file that `dst` resolves to (through any symbolic links),
  // in that file's own directory, with a copy of src: the copy goes to a
  // new temporary file there, takes dst's mode (and owner and group where
  // the process may), is made durable and is renamed over it; the old file
  // stays as `dst + backup_suffix` beside it (one generation: an older
  // backup is replaced). When dst does not exist the copy is simply put in
  // place. On any failure dst is unchanged and no temporary file is left.
  // Temporaries of earlier calls that died in the same step are removed.
  virtual ReplaceStatus ReplaceWithBackup(const std::string& src, const std::string& dst,
                                          const std::string& backup_suffix) = 0;
  // The first half of ReplaceWithBackup: the same checks, and the copy of
  // src made in a new temporary file beside the file `dst` resolves to,
  // which the caller may then change before it commits *replacement. `src`
  // may be `dst` itself: the copy is then of the file it resolves to, for a
  // caller that changes a file without ever leaving it half-changed. A dst
  // that this process may not write (read-only) is refused. Any status but
  // kReplaced (which means "ready") leaves dst unchanged, no temporary file
  // and *replacement empty.
  virtual ReplaceStatus PrepareReplacement(const std::string& src, const std::string& dst,
                                           const std::string& backup_suffix,
                                           std::unique_ptr<PendingReplacement>* replacement) = 0;
  // True when the two paths name one file: the same file identity after
  // resolving links when both exist, else the same resolved directory and
  // name (names compared without case on Windows).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // Deletes a file; false if it could not be deleted (or did not exist).
  virtual bool DeleteFile(const std::string& path) = 0;
  // True when a file exists at path.
  virtual bool FileExists(const std::string& path) = 0;
  // True when another program holds the file at `path` open so that it
  // cannot be replaced (Windows, whose sharing modes allow that); never on
  // POSIX, where an open file does not stand in the way of a rename.
  virtual bool FileInUse(const std::string& path) {
    (void)path;
    return false;
  }

  // Dynamic libraries, by file name ("H7720.dll", "libh7720.so").
  virtual std::unique_ptr<Library> LoadLibrary(const std::string& name) = 0;

  // Blocks the caller for the given number of milliseconds.
  virtual void Sleep(uint32_t milliseconds) = 0;

  // Today's date in the local time zone: the year (2026), month (1 to 12)
  // and day (1 to 31).
  virtual void LocalDate(int* year, int* month, int* day) = 0;

  // Whole-region memory (VirtualAlloc / mmap): committed, read-write,
  // zero-filled. nullptr when the region cannot be had. A zero size gives
  // nullptr. FreeRegion releases a region as a whole; it takes the size the
  // region was allocated with.
  virtual void* AllocateRegion(size_t size) = 0;
  virtual void FreeRegion(void* region, size_t size) = 0;

  // The local path of a fixed work file named as the system names it, such
  // as "c:\\kdata.dat" or "C:\\DataBase.dbf". The drive letter's case does
  // not matter: both forms give one file.
  virtual std::string WorkFilePath(const std::string& fixed_name) = 0;

  // Takes the exclusive lock of the work directory, waiting up to wait_ms
  // for another call to release it. On POSIX the directory must be owned by
  // this user and not writable by group or others. With the lock held,
  // temporary files left in the directory by calls that died are removed.
  // kBusy and kUnusable leave every file as it was (the lock file aside).
  virtual LockStatus LockWorkDir(uint32_t wait_ms, std::unique_ptr<WorkDirLock>* lock) = 0;

  // Takes the exclusive lock of the table that `table_path` resolves to, so
  // two calls on one table take turns also when their work directories
  // differ: a lock file beside it, removed again by the last holder. A
  // directory that takes no new file gives kLocked with no lock (nothing
  // can replace the table there).
  virtual LockStatus LockTable(const std::string& table_path, uint32_t wait_ms,
                               std::unique_ptr<WorkDirLock>* lock) = 0;

  // The operating system's account of the latest failure of a file or lock
  // operation ("cannot create /x/kdata.dat: Permission denied"), or empty;
  // taking it clears it. A caller that puts the cause into its own message
  // takes (and drops) any earlier one before the operation.
  virtual std::string TakeFailureCause() = 0;

  // Shows a modal message (GBK text, caption "Ravelink") and returns the
  // answer: kOk for a warning, one of the three for the question.
  virtual Answer ShowMessage(const std::string& text, MessageKind kind) = 0;
};

// --- helpers over File and Platform -----------------------------------------

// Reads from the current position until `n` bytes are in `buf` or the file
// ends; *got receives the count. False on an I/O error (*got then counts the
// bytes read before it).
bool ReadUpTo(File* file, void* buf, size_t n, size_t* got);

// Reads exactly `n` bytes from the current position; false on an I/O error
// or when the file ends first.
bool ReadExactly(File* file, void* buf, size_t n);

// Deletes the file at `path` when there is one; a file that cannot be
// deleted is left (the callers clean up work files and have nothing better
// to do then).
void DeleteIfPresent(Platform* platform, const std::string& path);

}  // namespace ravelink

#endif  // RAVELINK_PLATFORM_PLATFORM_H_
