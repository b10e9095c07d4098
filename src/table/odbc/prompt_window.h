// The window that owns the driver manager's connection dialog: the caller's
// active window on Windows; none on POSIX, where nothing is prompted.
#ifndef RAVELINK_TABLE_ODBC_PROMPT_WINDOW_H_
#define RAVELINK_TABLE_ODBC_PROMPT_WINDOW_H_

namespace ravelink {

// The window handle, or nullptr when there is none to prompt in.
void* PromptWindow();

}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_PROMPT_WINDOW_H_
