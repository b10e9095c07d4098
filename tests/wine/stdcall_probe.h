// Calling a four-argument export while watching the stack pointer, so a test
// can tell whether the callee removed its own arguments (stdcall) or left
// them for the caller (cdecl). 32-bit x86 only.
#ifndef RAVELINK_TESTS_WINE_STDCALL_PROBE_H_
#define RAVELINK_TESTS_WINE_STDCALL_PROBE_H_

#include <cstddef>
#include <cstdint>

namespace wine_host {

struct ProbedCall {
  int32_t result = 0;
  // ESP after the call minus ESP before the four pushes: 0 when the callee
  // popped its 16 bytes of arguments, -16 when it left them.
  int32_t esp_delta = 0;
};

// Pushes args[3], args[2], args[1], args[0] (so args[0] is the first
// argument), calls `function` and records its result and the stack pointer's
// change. Restores the stack pointer whatever the callee did.
ProbedCall CallProbed(const void* function, const uint32_t args[4]);

}  // namespace wine_host

#endif  // RAVELINK_TESTS_WINE_STDCALL_PROBE_H_
