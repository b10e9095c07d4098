// POSIX has no window for the connection dialog: connections never prompt.
#include "table/odbc/prompt_window.h"

namespace ravelink {

void* PromptWindow() { return nullptr; }

}  // namespace ravelink
