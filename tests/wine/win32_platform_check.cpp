// win32_platform_check.exe: the Win32 platform layer checked on Windows
// (under Wine): files, copies that never leave a half file, C:\ work files
// whatever the drive letter's case, library loading, whole regions, the
// pause, the unattended messages and the text converter's rules. Each failed
// check prints one FAIL line; the exit status is the number of failures (0:
// all held).
//
// Run in a scratch directory given as the only argument (a Windows path).
// The unattended messages it shows go to standard error, where
// wine_suite.py compares them byte for byte.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "messages/messages.h"
#include "platform/region.h"
#include "platform/system_platform.h"
#include "platform/text_converter.h"

namespace {

using ravelink::Answer;
using ravelink::MessageKind;
using ravelink::OpenMode;
using ravelink::Platform;

int failures = 0;

#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);          \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

std::string ReadAll(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  DWORD r = 0;
  while (::ReadFile(h, buf, sizeof buf, &r, nullptr) && r > 0) out.append(buf, r);
  ::CloseHandle(h);
  return out;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD w = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
  ::CloseHandle(h);
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Files(Platform* p, const std::string& dir) {
  std::string path = dir + "\\a.dat";
  {
    auto f = p->OpenFile(path, OpenMode::kCreate);
    CHECK(f != nullptr);
    if (f == nullptr) return;
    CHECK(f->Write("hello world", 11));
    uint64_t len = 0;
    CHECK(f->Length(&len) && len == 11);
    CHECK(f->Seek(6));
    char buf[16] = {};
    size_t got = 0;
    CHECK(f->Read(buf, sizeof buf, &got) && std::string(buf, got) == "world");
    got = 99;
    CHECK(f->Read(buf, sizeof buf, &got) && got == 0);  // at the end
    CHECK(f->Sync());
    CHECK(f->Close());
    CHECK(f->Close());
  }
  {
    auto f = p->OpenFile(path, OpenMode::kRead);
    CHECK(f != nullptr);
    if (f != nullptr) {
      CHECK(!f->Write("x", 1));  // opened for reading only
      CHECK(f->Sync());          // nothing to flush is no failure
    }
  }
  {
    auto f = p->OpenFile(path, OpenMode::kReadWrite);
    CHECK(f != nullptr);
    if (f != nullptr) {
      CHECK(f->Seek(0) && f->Write("J", 1));
      // Beyond 4 GiB the offset must not wrap to a small one.
      CHECK(f->Seek(0x100000000ull + 5));
    }
  }
  CHECK(ReadAll(path) == "Jello world");
  // kCreate truncates.
  CHECK(p->OpenFile(path, OpenMode::kCreate) != nullptr);
  CHECK(ReadAll(path).empty());
  CHECK(p->OpenFile(dir + "\\missing", OpenMode::kRead) == nullptr);
  CHECK(p->OpenFile(dir + "\\missing", OpenMode::kReadWrite) == nullptr);
  CHECK(p->OpenFile(dir + "\\no-such-dir\\x", OpenMode::kCreate) == nullptr);

  // Paths are GBK bytes, as a Chinese Windows (code page 936) names files.
  // wine_suite.py finds this one under its UTF-8 name "抄表.dat".
  {
    auto f = p->OpenFile(dir + "\\\xb3\xad\xb1\xed.dat", OpenMode::kCreate);
    CHECK(f != nullptr && f->Write("gbk", 3) && f->Close());
  }

  // A file open through the platform can still be deleted, as on POSIX.
  WriteAll(path, "x");
  auto held = p->OpenFile(path, OpenMode::kRead);
  CHECK(p->DeleteFile(path));
  held.reset();
  CHECK(!p->FileExists(path));
  CHECK(!p->DeleteFile(path));
}

void Copies(Platform* p, const std::string& dir) {
  std::string src = dir + "\\src.dbf", dst = dir + "\\dst.dbf", tmp = dst + ".ravelink-tmp";
  std::string big(300000, 'x');
  big[12345] = '\xbc';
  WriteAll(src, big);
  WriteAll(dst, "old");
  CHECK(p->CopyFile(src, dst));
  CHECK(ReadAll(dst) == big);
  WriteAll(src, "new");
  CHECK(p->ReplaceFile(src, dst));
  CHECK(ReadAll(dst) == "new");
  CHECK(!Exists(tmp));
  // A missing source changes nothing and leaves no temporary file.
  CHECK(!p->ReplaceFile(dir + "\\nope", dst));
  CHECK(!p->CopyFile(dir + "\\nope", dst));
  CHECK(ReadAll(dst) == "new");
  CHECK(!Exists(tmp));
  // A destination held open without delete sharing (a table in use): the
  // replacement fails, the old contents stay and the temporary is gone.
  HANDLE in_use = ::CreateFileA(dst.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  CHECK(in_use != INVALID_HANDLE_VALUE);
  WriteAll(src, "newer");
  CHECK(!p->ReplaceFile(src, dst));
  ::CloseHandle(in_use);
  CHECK(ReadAll(dst) == "new");
  CHECK(!Exists(tmp));
  // A destination directory that does not exist.
  CHECK(!p->ReplaceFile(src, dir + "\\no-such-dir\\t.dbf"));
  CHECK(!p->CopyFile(src, dir + "\\no-such-dir\\t.dbf"));
}

void WorkFiles(Platform* p) {
  CHECK(p->WorkFilePath("c:\\kdata.dat") == "c:\\kdata.dat");
  CHECK(p->WorkFilePath("C:\\DataBase.dbf") == "C:\\DataBase.dbf");
  // Both spellings of the drive and name reach one file.
  std::string lower = p->WorkFilePath("c:\\kdata.dat");
  std::string upper = p->WorkFilePath("C:\\KDATA.DAT");
  WriteAll(lower, "records");
  CHECK(p->FileExists(upper));
  CHECK(ReadAll(upper) == "records");
  CHECK(p->DeleteFile(upper));
  CHECK(!p->FileExists(lower));
}

// RAVELINK_WORK_DIR on Windows: the work files go to the chosen directory,
// which is created (nested components too) when first needed.
void ChosenWorkDirectory(const std::string& scratch) {
  struct Case {
    std::string dir, want_kdata;
  };
  const Case cases[] = {
      {scratch + "\\work\\nested", scratch + "\\work\\nested\\kdata.dat"},
      {scratch + "\\slashed\\", scratch + "\\slashed\\kdata.dat"},
  };
  for (const Case& c : cases) {
    ravelink::SystemPlatformOptions options;
    options.work_dir = c.dir;
    options.unattended = Answer::kAbort;
    std::unique_ptr<Platform> p = ravelink::NewSystemPlatform(options);
    CHECK(p->WorkFilePath("c:\\kdata.dat") == c.want_kdata);
    std::string upper = p->WorkFilePath("C:\\KDATA.DAT");
    WriteAll(p->WorkFilePath("c:\\kdata.dat"), "records");
    CHECK(p->FileExists(upper));
    CHECK(ReadAll(c.want_kdata) == "records");
    CHECK(p->DeleteFile(upper));
  }
}

// What a second thread finds when it tries to lock a table for 100 ms.
struct TableProbe {
  Platform* platform;
  std::string path;
  ravelink::LockStatus status;
};

DWORD WINAPI TryTableLock(void* arg) {
  auto* probe = static_cast<TableProbe*>(arg);
  std::unique_ptr<ravelink::WorkDirLock> lock;
  probe->status = probe->platform->LockTable(probe->path, 100, &lock);
  return 0;
}

// The safety rules on Windows: file identity without regard to case, the
// replacement that keeps a backup, and the work directory's lock.
void Safety(const std::string& scratch) {
  ravelink::SystemPlatformOptions options;
  options.work_dir = scratch + "\\locked";
  options.unattended = Answer::kAbort;
  std::unique_ptr<Platform> p = ravelink::NewSystemPlatform(options);
  std::unique_ptr<Platform> other = ravelink::NewSystemPlatform(options);

  const std::string a = scratch + "\\Same.dbf";
  WriteAll(a, "x");
  WriteAll(scratch + "\\other.dbf", "x");
  CHECK(p->SameFile(a, scratch + "\\SAME.DBF"));
  CHECK(p->SameFile(scratch + "\\gone.dbf", scratch + "\\GONE.dbf"));
  CHECK(!p->SameFile(a, scratch + "\\other.dbf"));

  const std::string src = scratch + "\\copy.dbf", table = scratch + "\\table.dbf";
  WriteAll(src, "new table");
  WriteAll(table, "old table");
  WriteAll(table + ".ravelink-tmp-0000dead0001", "a dead call's copy");
  CHECK(p->ReplaceWithBackup(src, table, ".ravelink-backup") == ravelink::ReplaceStatus::kReplaced);
  CHECK(ReadAll(table) == "new table");
  CHECK(ReadAll(table + ".ravelink-backup") == "old table");
  CHECK(!Exists(table + ".ravelink-tmp-0000dead0001"));
  // The backup stays when the next replacement cannot be made.
  CHECK(p->ReplaceWithBackup(scratch + "\\nope", table, ".ravelink-backup") ==
        ravelink::ReplaceStatus::kFailed);
  CHECK(ReadAll(table + ".ravelink-backup") == "old table");
  const std::string fresh = scratch + "\\fresh.dbf";
  CHECK(p->ReplaceWithBackup(src, fresh, ".ravelink-backup") == ravelink::ReplaceStatus::kReplaced);
  CHECK(ReadAll(fresh) == "new table");
  CHECK(!Exists(fresh + ".ravelink-backup"));

  std::unique_ptr<ravelink::WorkDirLock> first, second;
  CHECK(p->LockWorkDir(0, &first) == ravelink::LockStatus::kLocked);
  const std::string lock_file = p->WorkFilePath("C:\\ravelink.lock");
  CHECK(Exists(lock_file));
  WriteAll(p->WorkFilePath("C:\\.h7720-left"), "a dead copy");
  CHECK(other->LockWorkDir(100, &second) == ravelink::LockStatus::kBusy);
  CHECK(second == nullptr);
  first.reset();
  CHECK(!Exists(lock_file));
  CHECK(other->LockWorkDir(0, &second) == ravelink::LockStatus::kLocked);
  CHECK(!Exists(p->WorkFilePath("C:\\.h7720-left")));
  second.reset();

  // The table's lock, taken on this thread, keeps another thread out,
  // whatever the case of the path it names the table by.
  std::unique_ptr<ravelink::WorkDirLock> table_lock;
  CHECK(p->LockTable(table, 0, &table_lock) == ravelink::LockStatus::kLocked);
  TableProbe probe{other.get(), scratch + "\\TABLE.DBF", ravelink::LockStatus::kUnusable};
  const LPTHREAD_START_ROUTINE try_lock = TryTableLock;
  HANDLE thread = ::CreateThread(nullptr, 0, try_lock, &probe, 0, nullptr);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  CHECK(probe.status == ravelink::LockStatus::kBusy);
  table_lock.reset();
  thread = ::CreateThread(nullptr, 0, try_lock, &probe, 0, nullptr);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  CHECK(probe.status == ravelink::LockStatus::kLocked);
}

void Libraries(Platform* p) {
  auto kernel = p->LoadLibrary("kernel32.dll");
  CHECK(kernel != nullptr);
  if (kernel != nullptr) {
    CHECK(kernel->Find("Sleep") != nullptr);
    CHECK(kernel->Find("NoSuchOperation") == nullptr);
  }
  CHECK(p->LoadLibrary("NoSuchLibrary.dll") == nullptr);
  // H7720.dll lies beside this program; it is found there and freed again.
  {
    auto h7720 = p->LoadLibrary("H7720.dll");
    CHECK(h7720 != nullptr);
    CHECK(::GetModuleHandleA("H7720.dll") != nullptr);
  }
  CHECK(::GetModuleHandleA("H7720.dll") == nullptr);
}

void Regions(Platform* p) {
  ravelink::Region r;
  CHECK(r.Allocate(p, 619 * 3));
  CHECK(r.data() != nullptr);
  bool zero = true;
  for (size_t i = 0; i < r.size(); ++i) zero = zero && r.data()[i] == 0;
  CHECK(zero);
  if (r.data() != nullptr) r.data()[r.size() - 1] = 1;
  MEMORY_BASIC_INFORMATION info;
  CHECK(::VirtualQuery(r.data(), &info, sizeof info) == sizeof info &&
        info.State == MEM_COMMIT && info.Protect == PAGE_READWRITE);
  void* base = r.data();
  r.Reset();
  CHECK(::VirtualQuery(base, &info, sizeof info) == sizeof info && info.State == MEM_FREE);
  CHECK(p->AllocateRegion(0) == nullptr);
  // More than a 32-bit process can have: refused, not a crash.
  CHECK(p->AllocateRegion(static_cast<size_t>(0xF0000000u)) == nullptr);
}

void Pause(Platform* p) {
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  p->Sleep(100);
  ::QueryPerformanceCounter(&end);
  // A lower bound only (a slow machine can only make it longer).
  CHECK((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart >= 95);
}

// Shows two messages; wine_suite.py expects exactly
//   "Ravelink: " kMsgNoRecords "\r\n" "Ravelink: " kMsgUseUsb "\r\n"
// on standard error.
void Messages(Platform* p) {
  CHECK(p->ShowMessage(ravelink::kMsgNoRecords, MessageKind::kWarning) == Answer::kOk);
  CHECK(p->ShowMessage(ravelink::kMsgUseUsb, MessageKind::kAbortRetryIgnore) == Answer::kIgnore);
}

// The text converter over MultiByteToWideChar and WideCharToMultiByte: each
// rule on the conversions the library makes (a table's code page, UTF-16
// for ODBC and the wide calls), with texts whose result is the same on every
// Windows.
void TextConversions() {
  using ravelink::InvalidBytes;
  using ravelink::TextConverter;
  const std::string zhang = "\xd5\xc5";  // 张 in GBK
  const std::string zhang16("\x20\x5f", 2);
  const std::string a16("A\0", 2);
  const std::string e_acute = "\xa8\xa6";  // é in GBK
  const struct {
    unsigned from;
    unsigned to;
    InvalidBytes rule;
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {936, 65001, InvalidBytes::kQuestionMark, zhang + "A", true, "\xe5\xbc\xa0" "A"},
      {936, 1252, InvalidBytes::kQuestionMark, "x" + zhang + "y", true, "x?y"},
      {936, 1252, InvalidBytes::kQuestionMark, "x" + e_acute + "y", true, "x\xe9y"},
      {1252, 936, InvalidBytes::kQuestionMark, "caf\xe9", true, "caf" + e_acute},
      {1252, 936, InvalidBytes::kQuestionMark, "plain", true, "plain"},
      {936, 1200, InvalidBytes::kQuestionMark, zhang + "A", true, zhang16 + a16},
      {936, 1200, InvalidBytes::kRefuse, zhang + "A", true, zhang16 + a16},
      {936, 1200, InvalidBytes::kRefuse, zhang + "\xd5", false, ""},
      {1200, 936, InvalidBytes::kQuestionMark, zhang16 + a16, true, zhang + "A"},
      {1200, 936, InvalidBytes::kQuestionMark, std::string("\x01\x0e", 2) + a16, true, "?A"},
      {1200, 936, InvalidBytes::kQuestionMark, std::string("\x3d\xd8\x00\xde", 4) + zhang16,
       true, "?" + zhang},
      {1200, 936, InvalidBytes::kQuestionMark, std::string("\x00\xd8", 2) + a16, true, "?A"},
      {1200, 936, InvalidBytes::kRefuse, zhang16 + std::string("\x01\x0e", 2), false, ""},
      {65001, 936, InvalidBytes::kRefuse, "\xe5\xbc\xa0" "1", true, zhang + "1"},
      {65001, 936, InvalidBytes::kRefuse, "\xf0\x9f\x98\x80", false, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TextConverter> converter = TextConverter::Open(c.from, c.to, c.rule);
    CHECK(converter != nullptr);
    if (!converter) continue;
    std::string out = "left over";
    const bool ok = converter->Convert(c.in.data(), c.in.size(), &out);
    if (ok != c.ok || out != c.out)
      std::printf("FAIL text %u to %u, rule %d: case of %u bytes\n", c.from, c.to,
                  static_cast<int>(c.rule), static_cast<unsigned>(c.in.size()));
    CHECK(ok == c.ok && out == c.out);
  }
  CHECK(TextConverter::Open(936, 99999, InvalidBytes::kQuestionMark) == nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: win32_platform_check <scratch directory>\n");
    return 100;
  }
  ravelink::SystemPlatformOptions options;
  // No work directory: the work files are in C:\\ itself.
  options.unattended = Answer::kIgnore;
  std::unique_ptr<Platform> p = ravelink::NewSystemPlatform(options);
  Files(p.get(), argv[1]);
  Copies(p.get(), argv[1]);
  WorkFiles(p.get());
  ChosenWorkDirectory(argv[1]);
  Safety(argv[1]);
  Libraries(p.get());
  Regions(p.get());
  Pause(p.get());
  Messages(p.get());
  TextConversions();
  std::fflush(stdout);
  return failures;
}
