// The serial-link library replacement (placeholder: every call fails).
#include "hhlink.h"

extern "C" HHLINK_EXPORT int32_t HHLINK_API TxGetData(int32_t, int32_t, unsigned char**, uint32_t*,
                                                      int32_t) {
  return 0;
}
