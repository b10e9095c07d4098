// The entry point of Ravelink.dll. The library is built for SSE2
// (cmake/mingw-w64-i686.cmake); on a processor without it the first SSE2
// instruction would end the host. This entry runs before any of that code
// (the C run-time's start-up and the static constructors included): on a
// processor without SSE2 it says so and refuses the load (the host's
// LoadLibrary fails with ERROR_DLL_INIT_FAILED), otherwise it hands over to
// the run-time's own entry. It is compiled without SSE2 (CMakeLists.txt).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#ifdef __SSE2__
#error "the SSE2 check must be compiled without SSE2"
#endif

// The C run-time's entry of a DLL (mingw-w64's dllcrt2.o).
BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

// "This computer's processor has no SSE2 instructions; Ravelink.dll cannot
// be used: it needs a Pentium 4, an Athlon 64 or a newer processor." (GBK)
static const char kNoSse2Text[] =
    "\xB4\xCB\xBC\xC6\xCB\xE3\xBB\xFA\xB5\xC4\xB4\xA6\xC0\xED\xC6\xF7"
    "\xC3\xBB\xD3\xD0\x53\x53\x45\x32\xD6\xB8\xC1\xEE\xBC\xAF\xA3\xAC"
    "\xCE\xDE\xB7\xA8\xCA\xB9\xD3\xC3\x52\x61\x76\x65\x6C\x69\x6E\x6B"
    "\x2E\x64\x6C\x6C\xA3\xBA\xD0\xE8\xD2\xAA\xB1\xBC\xCC\xDA\x34\xA1"
    "\xA2\xCB\xD9\xC1\xFA\x36\x34\xBB\xF2\xB8\xFC\xD0\xC2\xB5\xC4\xB4"
    "\xA6\xC0\xED\xC6\xF7\xA1\xA3";

// Whether the load went ahead (the run-time's entry then sees every later
// notification).
static BOOL loaded = FALSE;

// Shows kNoSse2Text: one line on standard error when RAVELINK_UNATTENDED is
// set (no dialog may open then), else a message box.
static void ReportNoSse2(void) {
  char unattended[16];
  if (GetEnvironmentVariableA("RAVELINK_UNATTENDED", unattended, sizeof unattended) > 0) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    if (err != NULL && err != INVALID_HANDLE_VALUE) {
      WriteFile(err, "Ravelink: ", 10, &written, NULL);
      WriteFile(err, kNoSse2Text, sizeof kNoSse2Text - 1, &written, NULL);
      WriteFile(err, "\r\n", 2, &written, NULL);
    }
    return;
  }
  WCHAR wide[sizeof kNoSse2Text];
  int n = MultiByteToWideChar(936, 0, kNoSse2Text, -1, wide, (int)(sizeof wide / sizeof wide[0]));
  if (n <= 0) return;
  MessageBoxW(NULL, wide, L"Ravelink", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

BOOL WINAPI RavelinkDllEntry(HANDLE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    if (!IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE)) {
      ReportNoSse2();
      return FALSE;
    }
    loaded = TRUE;
  }
  if (!loaded) return TRUE;  // the detach that follows a refused load
  return DllMainCRTStartup(module, reason, reserved);
}
