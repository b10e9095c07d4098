// The handheld's directory (the one libh7720.so serves, H7720_DEVICE_DIR)
// checked before a call uses it: set, there, a directory, readable, not
// empty, holding banben.dat with a version the transfer accepts. Each fault
// comes with a sentence and what to do, so the tools say it themselves
// instead of the library's lines about batteries and cables.
#ifndef RAVELINK_TOOLS_COMMON_HANDHELD_DIR_H_
#define RAVELINK_TOOLS_COMMON_HANDHELD_DIR_H_

#include <string>

#include "cli_support/version_file.h"

namespace ravelink {
namespace tools {

enum class HandheldDirState {
  kUnset,              // no directory named
  kMissing,            // nothing at the path
  kNotDirectory,       // something else at the path
  kUnreadable,         // its entries cannot be listed
  kEmpty,              // no file the library would list
  kNoVersionFile,      // files, but no banben.dat
  kVersionUnreadable,  // banben.dat cannot be read
  kVersionRefused,     // a transfer that is checked would refuse banben.dat
  kNothingDownloaded,  // (upload) no kdata.dat or DataBase.dbf to bring back
  kReady,
};

// Which transfers the directory is checked for: their verdicts on
// banben.dat count, and an upload needs the files a download left there.
enum class HandheldUse { kDownload, kUpload, kBoth };

struct HandheldDirCheck {
  HandheldDirState state = HandheldDirState::kUnset;
  std::string dir;
  std::string problem;       // one sentence (UTF-8), empty when kReady
  std::string hint;          // what to do about it, empty when kReady
  std::string version_path;  // banben.dat as found (any case), when there is one
  VersionFile version;       // its contents, from kVersionRefused on
  // Whether the directory itself is sound (the state is past kNoVersionFile).
  bool directory_ok() const { return state >= HandheldDirState::kVersionUnreadable; }
};

// Checks `dir` for `use`; the verdicts of the transfers not in `use` do not
// count, and only kUpload asks for the downloaded files. Reads, never
// writes.
HandheldDirCheck CheckHandheldDir(const std::string& dir, HandheldUse use);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_HANDHELD_DIR_H_
