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

#endif  // RAVELINK_COMMON_INTRINSICS_H_
