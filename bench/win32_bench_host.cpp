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
// Exit status: 0 when every call returned 1, 1 otherwise, 2 for bad usage.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "download") {
    std::fprintf(stderr, "usage: ravelink_bench_host download TABLE DEVICE_DIR RUNS\n");
    return 2;
  }
  const std::string table = argv[2], device = argv[3];
  const int runs = std::atoi(argv[4]);
  if (runs < 1) return 2;
  HMODULE dll = ::LoadLibraryA("Ravelink.dll");
  if (dll == nullptr) {
    std::fprintf(stderr, "cannot load Ravelink.dll: error %lu\n",
                 static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
  auto download = reinterpret_cast<TransferFn>(
      reinterpret_cast<void*>(::GetProcAddress(dll, "TxSendDataFromDbf")));
  if (download == nullptr) return 1;
  int failures = 0;
  std::vector<double> cpu, wall;
  for (int i = 0; i <= runs; ++i) {
    ClearDevice(device);
    const double c0 = ProcessCpuMs(), w0 = WallMs();
    const int32_t result = download(kModeUsb, nullptr, table.c_str(), nullptr);
    const double c1 = ProcessCpuMs(), w1 = WallMs();
    if (result != 1) ++failures;
    if (i == 0) continue;  // the warm-up call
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
