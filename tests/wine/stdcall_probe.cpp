// The stack-watching call: the pushes, the call and the measurement are one
// piece of assembly, so the compiler cannot adjust ESP in between.
#include "stdcall_probe.h"

namespace wine_host {

namespace {

// Laid out for the assembly below: the offsets are fixed.
struct CallBlock {
  const void* function;  // 0
  uint32_t args[4];      // 4, 8, 12, 16
  int32_t result;        // 20
  int32_t esp_delta;     // 24
};
static_assert(sizeof(void*) == 4, "the probe is for 32-bit x86");
static_assert(offsetof(CallBlock, args) == 4, "layout used by the assembly");
static_assert(offsetof(CallBlock, result) == 20, "layout used by the assembly");
static_assert(offsetof(CallBlock, esp_delta) == 24, "layout used by the assembly");

}  // namespace

ProbedCall CallProbed(const void* function, const uint32_t args[4]) {
  CallBlock block{function, {args[0], args[1], args[2], args[3]}, 0, 0};
  // EBX (the block) and ESI (the saved ESP) are callee-saved in every x86
  // convention, so both survive the call whatever the callee pops.
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl 16(%%ebx)\n\t"
      "pushl 12(%%ebx)\n\t"
      "pushl 8(%%ebx)\n\t"
      "pushl 4(%%ebx)\n\t"
      "call *(%%ebx)\n\t"
      "movl %%eax, 20(%%ebx)\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%esi, %%eax\n\t"
      "movl %%eax, 24(%%ebx)\n\t"
      "movl %%esi, %%esp\n\t"
      :
      : "b"(&block)
      : "eax", "ecx", "edx", "esi", "memory", "cc");
  ProbedCall call;
  call.result = block.result;
  call.esp_delta = block.esp_delta;
  return call;
}

}  // namespace wine_host
