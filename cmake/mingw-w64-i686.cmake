# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
# The code is built for SSE2, which every processor that runs a supported
# Windows has (docs/windows.md): the vector paths are compiled in, and
# floating point is done in SSE2's 64-bit doubles as on x86-64, so the
# numbers in the work files come out byte for byte as in the Linux build
# (x87's 80-bit intermediates could round differently). A 32-bit Windows
# caller only keeps the stack 4-byte aligned, so functions that spill a
# 16-byte vector realign it themselves. Ravelink.dll's entry checks for
# SSE2 before any of this code runs (src/platform/win32/sse2_entry.c).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
