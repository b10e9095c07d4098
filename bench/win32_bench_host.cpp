// ravelink_bench_host.exe: a 32-bit Windows program that times calls of
// Ravelink.dll in one process, so the process and DLL start-up (large under
// Wine) are not in the figures. Run under Wine by bench/win32.bench.sh.
//
//   ravelink_bench_host download TABLE DEVICE_DIR RUNS
//       RUNS downloads (TxSendDataFromDbf, USB) of TABLE into the device
//       directory DEVICE_DIR (H7720_DEVICE_DIR must name it), after one
//       untimed warm-up call; before each call the work files that the last
//       one left on the device are deleted (untimed), so every call finds
//       an empty handheld. Prints one line per call:
//       "call <i> result <n> cpu_ms <user+kernel> wall_ms <elapsed>", then
//       "median cpu_ms <m> wall_ms <w>", then "mean cpu_ms <m> wall_ms <w>":
//       the process's CPU clock ticks in 10 ms steps under Wine, so the mean
//       over all timed calls is the finer figure.
//
//   ravelink_bench_host upload TABLE PRISTINE DEVICE_DIR KDATA RUNS
//       RUNS uploads (TxGetDataToDbf, USB), each merging the handheld's
//       records into TABLE, after one untimed warm-up call. First (untimed)
//       the device directory DEVICE_DIR (H7720_DEVICE_DIR must name it) is
//       made a handheld that has had PRISTINE downloaded to it: one download
//       of a copy of PRISTINE at TABLE leaves DataBase.dbf, kdata.dat,
//       index.dat and tqdat.dat there (banben.dat must be there already),
//       then KDATA (the records with the meter reader's results in them)
//       replaces kdata.dat. An upload leaves the handheld as it is. Before
//       each call (untimed) PRISTINE is copied over TABLE and flushed, and
//       the backup that the last call left beside TABLE is deleted, so every
//       call merges the same records into the table as downloaded; after
//       the last call TABLE holds the result of one merge. Prints the same
//       lines as a download.
//
// Exit status: 0 when every call returned 1, 1 otherwise (also when the
// upload's set-up failed), 2 for bad usage.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using TransferFn = int32_t(__stdcall*)(int32_t, void*, const char*, void*);

constexpr int32_t kModeUsb = 'V';
// What a download leaves on the handheld (banben.dat stays).
constexpr const char* kDeviceFiles[] = {"kdata.dat", "index.dat", "tqdat.dat", "DataBase.dbf"};
// Where an upload keeps the table that the merged one replaced.
constexpr char kBackupSuffix[] = ".ravelink-backup";

// The process's CPU time so far (user and kernel), in milliseconds.
double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;  // 100 ns units
}

double WallMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

void ClearDevice(const std::string& device) {
  for (const char* name : kDeviceFiles) ::DeleteFileA((device + "\\" + name).c_str());
}

void PrintLastError(const char* what, const std::string& path) {
  std::fprintf(stderr, "%s %s: error %lu\n", what, path.c_str(),
               static_cast<unsigned long>(::GetLastError()));
}

// Copies `from` over `to` and flushes the copy, so the timed call that
// follows does not pay for writing it out.
bool CopyAndFlush(const std::string& from, const std::string& to) {
  if (!::CopyFileA(from.c_str(), to.c_str(), FALSE)) {
    PrintLastError("cannot copy to", to);
    return false;
  }
  HANDLE file = ::CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    PrintLastError("cannot open", to);
    return false;
  }
  const bool flushed = ::FlushFileBuffers(file) != 0;
  if (!flushed) PrintLastError("cannot flush", to);
  ::CloseHandle(file);
  return flushed;
}

TransferFn Export(HMODULE dll, const char* name) {
  auto fn = reinterpret_cast<TransferFn>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
  if (fn == nullptr) std::fprintf(stderr, "Ravelink.dll exports no %s\n", name);
  return fn;
}

// The untimed set-up of the upload's handheld: a download of PRISTINE (as
// a copy at `table`), then `kdata` in place of its kdata.dat.
bool SetUpHandheld(TransferFn download, const std::string& table, const std::string& pristine,
                   const std::string& device, const std::string& kdata) {
  ClearDevice(device);
  if (!CopyAndFlush(pristine, table)) return false;
  const int32_t result = download(kModeUsb, nullptr, table.c_str(), nullptr);
  if (result != 1) {
    std::fprintf(stderr, "the set-up download returned %d\n", static_cast<int>(result));
    return false;
  }
  return CopyAndFlush(kdata, device + "\\kdata.dat");
}

void Usage() {
  std::fprintf(stderr,
               "usage: ravelink_bench_host download TABLE DEVICE_DIR RUNS\n"
               "       ravelink_bench_host upload TABLE PRISTINE DEVICE_DIR KDATA RUNS\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool upload_mode = mode == "upload";
  if (!(mode == "download" && argc == 5) && !(upload_mode && argc == 7)) {
    Usage();
    return 2;
  }
  const std::string table = argv[2];
  const std::string pristine = upload_mode ? argv[3] : "";
  const std::string device = upload_mode ? argv[4] : argv[3];
  const std::string kdata = upload_mode ? argv[5] : "";
  const int runs = std::atoi(argv[argc - 1]);
  if (runs < 1) {
    Usage();
    return 2;
  }
  HMODULE dll = ::LoadLibraryA("Ravelink.dll");
  if (dll == nullptr) {
    std::fprintf(stderr, "cannot load Ravelink.dll: error %lu\n",
                 static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
  const TransferFn download = Export(dll, "TxSendDataFromDbf");
  const TransferFn upload = Export(dll, "TxGetDataToDbf");
  if (download == nullptr || upload == nullptr) return 1;
  if (upload_mode && !SetUpHandheld(download, table, pristine, device, kdata)) return 1;
  const TransferFn timed = upload_mode ? upload : download;
  const std::string backup = table + kBackupSuffix;
  int failures = 0;
  std::vector<double> cpu, wall;
  for (int i = 0; i <= runs; ++i) {
    if (upload_mode) {
      ::DeleteFileA(backup.c_str());
      if (!CopyAndFlush(pristine, table)) return 1;
    } else {
      ClearDevice(device);
    }
    const double c0 = ProcessCpuMs(), w0 = WallMs();
    const int32_t result = timed(kModeUsb, nullptr, table.c_str(), nullptr);
    const double c1 = ProcessCpuMs(), w1 = WallMs();
    if (result != 1) ++failures;
    if (i == 0) {  // the warm-up call
      if (result != 1) std::printf("warm-up result %d\n", static_cast<int>(result));
      continue;
    }
    cpu.push_back(c1 - c0);
    wall.push_back(w1 - w0);
    std::printf("call %d result %d cpu_ms %.1f wall_ms %.1f\n", i, static_cast<int>(result),
                c1 - c0, w1 - w0);
  }
  std::printf("median cpu_ms %.1f wall_ms %.1f\n", Median(cpu), Median(wall));
  std::printf("mean cpu_ms %.1f wall_ms %.1f\n", Mean(cpu), Mean(wall));
  ::FreeLibrary(dll);
  return failures == 0 ? 0 : 1;
}
