// The Windows side of the H7720 library replacement. Paths are ANSI (GBK)
// text, as the host gives them, so the ...A functions are used throughout.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/locale_text.h"
#include "device_os.h"
#include "progress_text.h"

namespace h7720 {
namespace {

// Lists, copies and deletes files and draws copy progress, all through Win32 calls whose failures
// come back as false. A copy goes chunk by chunk into a temporary file beside the destination,
// which is then moved over the destination name, so a failure before the move leaves an existing
// destination as it was. The copy loop reports byte counts through a callback, and ProgressBar
// turns such counts into one console line that it redraws in place.
constexpr DWORD kCopyChunk = 64 * 1024;

// A root keeps its separator, because "C:" alone means the current directory of that drive:
// "C:\a.dat" gives "C:\", "D:\x\a.dat" gives "D:\x", and a bare "a.dat" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

// A fresh temporary file in `dir`, created exclusively; INVALID_HANDLE_VALUE
// when none can be made.
HANDLE CreateTemp(const std::string& dir, std::string* name) {
  // Shared by all calls in the process, so two copies that start in the same tick still get
  // different names.
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%lu-%lu-%ld.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount()),
                  static_cast<long>(InterlockedIncrement(&counter)));
    *name = JoinPath(dir, std::string(kTempPrefix) + suffix);
    // CREATE_NEW fails when the name exists, so a file left by another copy is never overwritten.
    // Share mode 0 keeps others from opening the file while it is written.
    HANDLE h = CreateFileA(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    // Only a name collision is worth another try with the next counter value; an error such as a
    // missing directory would repeat each time.
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool ListRegularFiles(const std::string& dir, std::vector<DirEntry>* out) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(JoinPath(dir, "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  out->clear();
  do {
    // The continue jumps to the loop condition, so FindNextFileA still advances past a skipped
    // entry. Skipping directories also drops "." and "..".
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // The size comes in two 32-bit halves; high 1 and low 5 make 4294967301. The cast must precede
    // the shift, which would otherwise be done in 32 bits.
    uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out->push_back(DirEntry{data.cFileName, size});
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

bool IsRegularFile(const std::string& path) {
  DWORD attr = GetFileAttributesA(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES &&
         !(attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

// Returns true only after the move has succeeded. An empty source is valid: the first read gives 0
// bytes and an empty file is moved into place.
bool CopyFileAtomically(const std::string& src, const std::string& dst, Durability durability,
                        const CopyProgress& progress) {
  if (!IsRegularFile(src)) return false;
  HANDLE in = CreateFileA(src.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(in, &size)) {
    CloseHandle(in);
    return false;
  }
  const uint64_t total = static_cast<uint64_t>(size.QuadPart);
  std::string temp;
  // The temporary must share the destination's directory, since MoveFileExA without
  // MOVEFILE_COPY_ALLOWED cannot move a file to another volume.
  HANDLE out = CreateTemp(DirectoryOf(dst), &temp);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  std::vector<char> buf(kCopyChunk);
  uint64_t done = 0;
  bool ok = true;
  if (progress) progress(0, total);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf.data(), kCopyChunk, &got, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of 0 bytes is the end of the file; the size taken earlier serves only the
    // progress reports.
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, buf.data(), got, &written, nullptr) || written != got) {
      ok = false;
      break;
    }
    done += got;
    if (progress) progress(done, total);
  }
  CloseHandle(in);
  const bool durable = durability == Durability::kDurable;
  // Guards the handheld's file: the old one or the whole new one after a
  // power cut (the data, then the move, written through).
  ok = ok && (!durable || FlushFileBuffers(out));
  // The close comes first in the expression so that it runs even after a failure. It must also
  // precede the move, as the handle shares no access and would block the rename.
  ok = CloseHandle(out) && ok;
  ok = ok && MoveFileExA(temp.c_str(), dst.c_str(),
                         MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0));
  if (!ok) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

// On a console the caption is converted from code page 936 and written with
// the wide console API; redirected standard error gets nothing.
ProgressBar::ProgressBar(const char* gbk_caption) {
  DWORD mode = 0;
  shown_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  if (shown_ && gbk_caption != nullptr) caption_ = gbk_caption;
}

namespace {
void WriteConsoleText(const std::string& gbk) {
  const std::wstring wide = ravelink::GbkToWide(gbk);
  if (wide.empty()) return;
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide.data(), static_cast<DWORD>(wide.size()),
                &written, nullptr);
}
}  // namespace

ProgressBar::~ProgressBar() {
  // Ends the bar's line only if a bar was drawn, so later output starts on a fresh line.
  if (shown_ && last_percent_ >= 0) WriteConsoleText("\r\n");
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
  if (!shown_) return;
  int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  WriteConsoleText(ProgressText(caption_, percent));
}

}  // namespace h7720
