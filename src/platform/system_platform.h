// The operating system's own platform: PosixPlatform or Win32Platform,
// whichever this build targets (CMake compiles exactly one of them).
#ifndef RAVELINK_PLATFORM_SYSTEM_PLATFORM_H_
#define RAVELINK_PLATFORM_SYSTEM_PLATFORM_H_

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace ravelink {

struct SystemPlatformOptions {
  // The directory that stands for the root of drive C:, created when a work
  // file path is first asked for (on POSIX its last component with mode
  // 0700). Empty: the platform's default, on POSIX $XDG_STATE_HOME/ravelink,
  // else ~/.local/state/ravelink; on Windows C:\ itself.
  std::string work_dir;
  // A directory, relative to the directory of the module that holds the
  // platform, where a library asked for by its bare name is looked for
  // after that directory and before the system's search; empty: none. The
  // installed tools use it for the library directory beside bin/.
  std::string library_dir;
  // When set, no dialog is shown: each message is written to standard error
  // and a question is answered with this answer.
  std::optional<Answer> unattended;
  // (POSIX) After a message, write a second line with the operating
  // system's cause of the failure behind it, when there is one
  // (Platform::TakeFailureCause). The command-line tool sets it.
  bool show_causes = false;
};

std::unique_ptr<Platform> NewSystemPlatform(const SystemPlatformOptions& options);

}  // namespace ravelink

#endif  // RAVELINK_PLATFORM_SYSTEM_PLATFORM_H_
