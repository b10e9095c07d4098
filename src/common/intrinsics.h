// Which vector-instruction paths the build compiles. Every intrinsic path
// is guarded by one of these macros, so RAVELINK_NO_INTRINSICS (the CMake
// option of that name) leaves only the plain C++ paths, which then get unit
// tested on any machine.
#ifndef RAVELINK_COMMON_INTRINSICS_H_
#define RAVELINK_COMMON_INTRINSICS_H_

// RAVELINK_SSE2: 1 when the SSE2 paths are compiled (the compiler targets
// SSE2 and intrinsics are not switched off), else 0.
#if defined(__SSE2__) && !defined(RAVELINK_NO_INTRINSICS)
#define RAVELINK_SSE2 1
#else
#define RAVELINK_SSE2 0
#endif

// A 32-bit x86 build does its floating point in SSE2 (-msse2 -mfpmath=sse,
// cmake/mingw-w64-i686.cmake), so that its numbers come out as the x86-64
// build's; x87's 80-bit intermediates could round differently. A build
// directory configured before the toolchain file set those flags lacks them.
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 builds need -msse2 -mfpmath=sse: configure a fresh build directory"
#endif

#endif  // RAVELINK_COMMON_INTRINSICS_H_
