// Checking the handheld's directory before a call uses it.
#include "cli_support/handheld_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cli_support/file_bytes.h"
#include "cli_support/text_convert.h"
#include "cli_support/work_files.h"
#include "handheld/work_files.h"

namespace ravelink {
namespace tools {
namespace {

// Temporaries of the device library's unfinished copies, which it never lists.
constexpr char kDeviceTempPrefix[] = ".h7720-";

std::string InitHint(const std::string& shown) {
  return "for an emulated handheld run 'ravelink-handheld init " + shown + "'";
}

HandheldDirCheck Fault(HandheldDirCheck c, HandheldDirState state, std::string problem,
                       std::string hint) {
  c.state = state;
  c.problem = std::move(problem);
  c.hint = std::move(hint);
  return c;
}

}  // namespace

HandheldDirCheck CheckHandheldDir(const std::string& dir, HandheldUse use) {
  HandheldDirCheck c;
  c.dir = dir;
  const std::string shown = DisplayName(dir);
  const std::string set_hint = "set --device DIR or H7720_DEVICE_DIR";
  if (dir.empty())
    return Fault(c, HandheldDirState::kUnset, "no handheld directory is set", set_hint);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return Fault(c, HandheldDirState::kMissing,
                   "the handheld directory " + shown + " does not exist",
                   set_hint + ", or " + InitHint(shown));
    }
    return Fault(c, HandheldDirState::kUnreadable,
                 "cannot use the handheld directory " + shown + ": " + std::strerror(errno),
                 "check its path and permissions");
  }
  if (!S_ISDIR(st.st_mode)) {
    return Fault(c, HandheldDirState::kNotDirectory,
                 "the handheld directory " + shown + " is not a directory", set_hint);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    return Fault(c, HandheldDirState::kUnreadable,
                 "cannot list the handheld directory " + shown + ": " + std::strerror(errno),
                 "check its permissions");
  }
  size_t files = 0;
  while (struct dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name.compare(0, sizeof kDeviceTempPrefix - 1, kDeviceTempPrefix) == 0) continue;
    struct stat fst;
    if (::lstat(JoinPath(dir, name).c_str(), &fst) == 0 && S_ISREG(fst.st_mode)) ++files;
  }
  d.reset();
  c.version_path = FindDeviceFile(dir, kVersionDevName);
  if (c.version_path.empty()) {
    if (files == 0) {
      return Fault(c, HandheldDirState::kEmpty,
                   "the handheld directory " + shown + " is empty (no " + kVersionDevName + ")",
                   "run 'ravelink-handheld init " + shown +
                       "' for an emulated handheld, or mount the handheld there");
    }
    return Fault(c, HandheldDirState::kNoVersionFile,
                 "the handheld directory " + shown + " holds no " + kVersionDevName +
                     ", the handheld's version file",
                 "check that it is the handheld's directory; " + InitHint(shown) +
                     " (which also removes the work files of an earlier download)");
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadFileBytes(c.version_path, &bytes, &error)) {
    return Fault(c, HandheldDirState::kVersionUnreadable, DisplayName(error),
                 "check the file's permissions");
  }
  c.version = ReadVersionFile(bytes.data(), bytes.size());
  const bool download = use != HandheldUse::kUpload;
  const bool upload = use != HandheldUse::kDownload;
  const VersionVerdict* refused = nullptr;
  if (download && !c.version.download.accepted)
    refused = &c.version.download;
  else if (upload && !c.version.upload.accepted)
    refused = &c.version.upload;
  if (refused != nullptr) {
    return Fault(
        c, HandheldDirState::kVersionRefused,
        DisplayName(c.version_path) + " " + VersionFileSummary(c.version) + ": " + refused->what,
        std::string("the handheld needs firmware ") + kRequiredDevVersion + "; " + InitHint(shown) +
            " (which also removes the work files of an earlier "
            "download)");
  }
  if (use == HandheldUse::kUpload) {
    if (FindDeviceFile(dir, kKdataDevName).empty()) {
      return Fault(c, HandheldDirState::kNothingDownloaded,
                   "the handheld in " + shown + " holds no " + kKdataDevName +
                       ": nothing was downloaded to it",
                   "download the period's table to it first (ravelink download)");
    }
    if (FindDeviceFile(dir, kTableDevName).empty()) {
      return Fault(c, HandheldDirState::kNothingDownloaded,
                   "the handheld in " + shown + " holds no " + kTableDevName +
                       ", the copy of the table that a download puts there",
                   "download the period's table to it again (ravelink download)");
    }
  }
  c.state = HandheldDirState::kReady;
  return c;
}

}  // namespace tools
}  // namespace ravelink
