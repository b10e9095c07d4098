// The calling thread's active window owns the connection dialog; a host
// without one (a console program) is not prompted.
#include "table/odbc/prompt_window.h"

#include <windows.h>

namespace ravelink {

void* PromptWindow() { return ::GetActiveWindow(); }

}  // namespace ravelink
