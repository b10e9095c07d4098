// ravelink_host.exe: a 32-bit Windows program that uses Ravelink.dll the way
// the billing host does (LoadLibraryA, GetProcAddress by name or ordinal, a
// call with four 32-bit arguments, FreeLibrary), and checks on the way that
// the exports are where they must be and that each call leaves the stack as
// it found it. Run under Wine by tests/wine/wine_suite.py.
//
//   ravelink_host exports
//       both exports by name and by ordinal, the same addresses, no
//       decorated or extra exports, and the probe's own self-check
//   ravelink_host load
//       loads and frees Ravelink.dll without calling anything
//   ravelink_host call <TxGetDataToDbf|TxSendDataFromDbf> <name|ordinal> <mode> <tablePath>
//                      [hold]
//       one call with arguments 2 and 4 pointing into a no-access page;
//       prints "result <n>" on standard output. A tablePath of the form
//       hex:<hex digits> gives the path's bytes (GBK) in hexadecimal, since
//       a command line cannot carry them unchanged. With "hold" the host keeps
//       the table open during the call (read and write sharing, no delete
//       sharing), as a program that has the table open does.
//
// Exit status: 0 when every check held, 1 when one failed, 2 for bad usage.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stdcall_probe.h"

namespace {

using wine_host::CallProbed;
using wine_host::ProbedCall;

constexpr char kModule[] = "Ravelink.dll";

struct ExportName {
  const char* name;
  WORD ordinal;
};
constexpr ExportName kExports[] = {{"TxGetDataToDbf", 1}, {"TxSendDataFromDbf", 2}};

int failures = 0;

void Fail(const char* what) {
  std::fprintf(stdout, "FAIL %s\n", what);
  std::fflush(stdout);
  ++failures;
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

int32_t __stdcall StdcallFour(int32_t a, void*, const char*, void*) { return a + 1; }
int32_t __cdecl CdeclFour(int32_t a, void*, const char*, void*) { return a + 2; }

// The probe must see a stdcall callee as balanced and a cdecl callee as
// leaving 16 bytes, or its verdict on the exports means nothing.
void CheckProbe() {
  const uint32_t args[4] = {40, 0, 0, 0};
  ProbedCall s = CallProbed(reinterpret_cast<const void*>(&StdcallFour), args);
  Check(s.result == 41 && s.esp_delta == 0, "probe: stdcall callee seen as balanced");
  ProbedCall c = CallProbed(reinterpret_cast<const void*>(&CdeclFour), args);
  Check(c.result == 42 && c.esp_delta == -16, "probe: cdecl callee seen as leaving 16 bytes");
}

HMODULE LoadRavelink() {
  HMODULE module = ::LoadLibraryA(kModule);
  if (module == nullptr)
    std::fprintf(stdout, "FAIL LoadLibraryA(%s): error %lu\n", kModule,
                 static_cast<unsigned long>(::GetLastError()));
  return module;
}

// Frees the module and checks that nothing kept it (or H7720.dll) loaded.
void FreeRavelink(HMODULE module) {
  Check(::FreeLibrary(module) != FALSE, "FreeLibrary(Ravelink.dll)");
  Check(::GetModuleHandleA(kModule) == nullptr, "Ravelink.dll unloaded after FreeLibrary");
  Check(::GetModuleHandleA("H7720.dll") == nullptr, "H7720.dll not left loaded");
}

int Exports() {
  CheckProbe();
  HMODULE module = LoadRavelink();
  if (module == nullptr) return 1;
  for (const ExportName& e : kExports) {
    FARPROC by_name = ::GetProcAddress(module, e.name);
    FARPROC by_ordinal = ::GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
    std::string what = std::string(e.name) + " found by name";
    Check(by_name != nullptr, what.c_str());
    what = std::string(e.name) + " found by ordinal " + std::to_string(e.ordinal);
    Check(by_ordinal != nullptr, what.c_str());
    what = std::string(e.name) + ": the same address by name and by ordinal";
    Check(by_name == by_ordinal, what.c_str());
    // No decorated form is exported beside the plain name.
    for (const std::string& decorated :
         {std::string("_") + e.name + "@16", std::string(e.name) + "@16",
          std::string("_") + e.name}) {
      what = "no export named " + decorated;
      Check(::GetProcAddress(module, decorated.c_str()) == nullptr, what.c_str());
    }
  }
  Check(::GetProcAddress(module, MAKEINTRESOURCEA(3)) == nullptr, "no export with ordinal 3");
  FreeRavelink(module);
  return failures == 0 ? 0 : 1;
}

int LoadOnly() {
  HMODULE module = LoadRavelink();
  if (module == nullptr) return 1;
  FreeRavelink(module);
  return failures == 0 ? 0 : 1;
}

// "hex:c9cf" -> "\xc9\xcf"; any other text as it is.
std::string PathBytes(const char* text) {
  if (std::strncmp(text, "hex:", 4) != 0) return text;
  std::string out;
  for (const char* p = text + 4; p[0] != '\0' && p[1] != '\0'; p += 2) {
    char pair[3] = {p[0], p[1], '\0'};
    out += static_cast<char>(std::strtoul(pair, nullptr, 16));
  }
  return out;
}

// Every file the call may have used can be opened exclusively again: the
// call left no handle open on the table or on a work file in C:\.
void CheckNoFileLeftOpen(const std::string& table_path) {
  const char* const kWorkFiles[] = {"C:\\kdata.dat",    "C:\\index.dat",   "C:\\tqdat.dat",
                                    "C:\\DataBase.dbf", "C:\\Version.dat", "C:\\DataBase.zip"};
  std::string paths[7] = {table_path};
  for (int i = 0; i < 6; ++i) paths[i + 1] = kWorkFiles[i];
  for (const std::string& path : paths) {
    if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::string what = "a handle is still open on " + path;
      Fail(what.c_str());
    } else {
      ::CloseHandle(h);
    }
  }
}

// A page that faults on any access: what arguments 2 and 4 point into.
void* NoAccessPage() {
  void* page = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  if (page == nullptr) Fail("VirtualAlloc(PAGE_NOACCESS)");
  return page;
}

int Call(const char* export_name, const char* lookup, const char* mode_text,
         const char* table_path, bool hold) {
  const ExportName* e = nullptr;
  for (const ExportName& x : kExports)
    if (std::strcmp(x.name, export_name) == 0) e = &x;
  bool by_ordinal = std::strcmp(lookup, "ordinal") == 0;
  if (e == nullptr || (!by_ordinal && std::strcmp(lookup, "name") != 0)) return 2;
  uint32_t mode = static_cast<uint32_t>(std::strtoul(mode_text, nullptr, 0));

  HMODULE module = LoadRavelink();
  if (module == nullptr) return 1;
  FARPROC fn = by_ordinal ? ::GetProcAddress(module, MAKEINTRESOURCEA(e->ordinal))
                          : ::GetProcAddress(module, e->name);
  if (fn == nullptr) {
    Fail("export not found");
    ::FreeLibrary(module);
    return 1;
  }
  auto* page = static_cast<char*>(NoAccessPage());
  const std::string path = PathBytes(table_path);
  HANDLE held = INVALID_HANDLE_VALUE;
  if (hold) {
    held = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    Check(held != INVALID_HANDLE_VALUE, "the table can be held open");
  }
  const uint32_t args[4] = {mode, reinterpret_cast<uint32_t>(page + 16),
                            reinterpret_cast<uint32_t>(path.c_str()),
                            reinterpret_cast<uint32_t>(page + 4000)};
  ProbedCall call = CallProbed(reinterpret_cast<const void*>(fn), args);
  if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  std::fprintf(stdout, "result %ld\n", static_cast<long>(call.result));
  if (call.esp_delta != 0)
    std::fprintf(stdout, "FAIL stack not balanced: ESP moved by %ld\n",
                 static_cast<long>(call.esp_delta)),
        ++failures;
  Check(call.result == 0 || call.result == 1, "result is 0 or 1");
  Check(::GetModuleHandleA("H7720.dll") == nullptr, "H7720.dll freed before the call returned");
  CheckNoFileLeftOpen(path);
  FreeRavelink(module);
  if (page != nullptr) ::VirtualFree(page, 0, MEM_RELEASE);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "exports") == 0) return Exports();
  if (argc == 2 && std::strcmp(argv[1], "load") == 0) return LoadOnly();
  if ((argc == 6 || (argc == 7 && std::strcmp(argv[6], "hold") == 0)) &&
      std::strcmp(argv[1], "call") == 0) {
    int r = Call(argv[2], argv[3], argv[4], argv[5], argc == 7);
    if (r != 2) return r;
  }
  std::fprintf(stderr,
               "usage: ravelink_host exports | load | call <export> <name|ordinal> <mode> "
               "<tablePath> [hold]\n");
  return 2;
}
