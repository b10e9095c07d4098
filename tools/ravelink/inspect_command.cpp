// `ravelink inspect` (placeholder until the decoders land).
#include <cstdio>

#include "ravelink/commands.h"

namespace ravelink {
namespace tool {

int RunInspectCommand(int, char**) {
  std::fputs("ravelink: inspect is not available yet\n", stderr);
  return 1;
}

}  // namespace tool
}  // namespace ravelink
