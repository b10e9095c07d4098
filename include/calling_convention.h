// The calling convention of the system's C interfaces (the two exports and
// the operations of the two device libraries): WINAPI (stdcall) on 32-bit
// Windows, the C convention elsewhere.
#ifndef RAVELINK_CALLING_CONVENTION_H_
#define RAVELINK_CALLING_CONVENTION_H_

#if defined(_WIN32)
#define RAVELINK_WINAPI __stdcall
#else
#define RAVELINK_WINAPI
#endif

#endif  // RAVELINK_CALLING_CONVENTION_H_
