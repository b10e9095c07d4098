// The calling convention of the system's C interfaces: WINAPI (stdcall) on
// 32-bit Windows, the C convention elsewhere.
#ifndef RAVELINK_PLATFORM_CALLING_CONVENTION_H_
#define RAVELINK_PLATFORM_CALLING_CONVENTION_H_

#if defined(_WIN32)
#define RAVELINK_WINAPI __stdcall
#else
#define RAVELINK_WINAPI
#endif

#endif  // RAVELINK_PLATFORM_CALLING_CONVENTION_H_
