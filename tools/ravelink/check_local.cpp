// The steps of `ravelink check` on this machine: the settings, the work
// directory (its owner and mode as the platform demands them, its lock,
// its room), the handheld's directory and version file, the device
// libraries and the serial port.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_support/device_library.h"
#include "cli_support/file_bytes.h"
#include "cli_support/handheld_dir.h"
#include "cli_support/text_convert.h"
#include "formats/consumer_record.h"
#include "formats/section_index.h"
#include "formats/section_names.h"
#include "frame/serial_link_library.h"
#include "frame/version.h"
#include "h7720_api.h"
#include "hhlink/serial_port.h"
#include "hhlink/timeouts.h"
#include "ravelink/check_report.h"

namespace ravelink {
namespace tool {
namespace {

// The platform's lock file in the work directory.
constexpr char kLockFileName[] = "ravelink.lock";

std::string Shown(const std::string& path) { return tools::DisplayName(path); }

std::string ModeText(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// The nearest directory at or above `path` that exists ("" when none does).
std::string ExistingAncestor(std::string path) {
  for (;;) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? path : std::string();
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    path.resize(slash);
  }
}

// The bytes free to this user on the file system of `path`; false when it
// cannot be told.
bool FreeBytes(const std::string& path, uint64_t* bytes) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return false;
  *bytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  return true;
}

std::string DeviceDir() {
  const char* dir = std::getenv("H7720_DEVICE_DIR");
  return dir == nullptr ? std::string() : std::string(dir);
}

}  // namespace

void CheckSettings(const CheckContext& context, CheckReport* report) {
  std::string problems;
  for (const SettingProblem& p : context.settings.problems)
    problems += (problems.empty() ? "" : "; ") + SettingProblemText(p);
  for (const hhlink::BadSetting& bad : hhlink::BadTimeoutSettings()) {
    problems += (problems.empty() ? "" : "; ") +
                SettingProblemText({bad.name, bad.value, bad.accepted, bad.fallback});
  }
  if (problems.empty()) {
    report->Ok("settings", "settings", "every setting that is set has a value the calls know");
  } else {
    report->Failed("settings", "settings", Shown(problems),
                   "correct or unset them (the calls use the defaults meanwhile)");
  }
}

void CheckWorkDir(const CheckContext& context, CheckReport* report) {
  const std::string& dir = context.work_dir;
  const std::string shown = Shown(dir);
  const char* id = "work_dir";
  const char* name = "work directory";
  const std::string elsewhere = "or name another with --work-dir DIR or RAVELINK_WORK_DIR";
  struct stat st;
  bool exists = false;
  if (::stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    const std::string parent = ExistingAncestor(dir);
    if (err != ENOENT || parent.empty() || ::access(parent.c_str(), W_OK | X_OK) != 0) {
      report->Failed(id, name,
                     shown + " does not exist and cannot be made" +
                         (parent.empty() ? "" : " (" + Shown(parent) + " is not writable)"),
                     "make it with mode 0700, " + elsewhere);
    } else {
      report->Ok(id, name, shown + " does not exist yet; a call makes it (mode 0700)");
    }
  } else if (!S_ISDIR(st.st_mode)) {
    report->Failed(id, name, shown + " is not a directory", "remove it, " + elsewhere);
  } else if (st.st_uid != ::geteuid()) {
    report->Failed(id, name,
                   shown + " is owned by uid " + std::to_string(st.st_uid) +
                       ", not by this user (uid " + std::to_string(::geteuid()) +
                       "); the calls refuse it",
                   "use a directory of your own, " + elsewhere);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    report->Failed(id, name,
                   shown + " is writable by " + ((st.st_mode & S_IWOTH) ? "others" : "its group") +
                       " (mode " + ModeText(st.st_mode) + "); the calls refuse it",
                   "chmod go-w " + shown);
  } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    report->Failed(id, name, shown + " is not writable (mode " + ModeText(st.st_mode) + ")",
                   "chmod u+rwx " + shown);
  } else {
    exists = true;
    report->Ok(id, name, shown + ", mode " + ModeText(st.st_mode) + ", owned by this user");
  }

  // The lock: tried shared, so a call that holds it shows, and let go at
  // once; a missing lock file is a free lock (calls make it).
  id = "work_dir_lock";
  name = "work directory lock";
  const std::string lock = tools::JoinPath(dir, kLockFileName);
  struct stat lst;
  if (!exists || ::lstat(lock.c_str(), &lst) != 0) {
    report->Ok(id, name, "free (no call holds it)");
    return;
  }
  if (S_ISLNK(lst.st_mode) || !S_ISREG(lst.st_mode)) {
    report->Failed(id, name, Shown(lock) + " is not a plain file; the calls cannot lock it",
                   "remove it");
    return;
  }
  const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    report->Failed(id, name, "cannot open " + Shown(lock) + ": " + std::strerror(errno),
                   "remove it (no call is running) or correct its permissions");
    return;
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      report->Failed(id, name, "held by a call that is running now",
                     "wait for it to end (a call waits up to RAVELINK_LOCK_WAIT seconds, " +
                         std::to_string(context.settings.lock_wait_ms / 1000) + " now)");
    } else {
      report->Failed(id, name, "cannot lock " + Shown(lock) + ": " + std::strerror(err),
                     "check the file system of the work directory");
    }
    return;
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  report->Ok(id, name, "free (no call holds it)");
}

void CheckWorkDirRoom(const CheckContext& context, CheckReport* report) {
  constexpr char kId[] = "work_dir_room";
  constexpr char kName[] = "work directory room";
  const std::string where = ExistingAncestor(context.work_dir);
  uint64_t free_bytes = 0;
  if (where.empty() || !FreeBytes(where, &free_bytes)) {
    report->Skipped(kId, kName, "the free space of " + Shown(context.work_dir) + " cannot be told");
    return;
  }
  // The work files of one call: the records, the index, the name list and
  // the copy of the table; without a counted table, a full handheld's and
  // twice that for the table.
  const uint32_t n = context.table_counted ? context.consumers : section_index::kMaxConsumers;
  const size_t sections = context.table_counted ? context.sections : n;
  const uint64_t records = uint64_t{n} * consumer_record::kRecordSize;
  const uint64_t needed = records + section_index::FileSize(n, sections) +
                          uint64_t{sections} * section_names::kSlotSize +
                          (context.table_counted ? context.table_bytes : 2 * records);
  const std::string what = Megabytes(free_bytes) + " free, a call needs about " +
                           Megabytes(needed) +
                           (context.table_counted ? "" : " (for a full handheld)");
  if (free_bytes < needed) {
    report->Failed(kId, kName, what,
                   "make room on its file system, or name another directory "
                   "with --work-dir DIR or RAVELINK_WORK_DIR");
  } else {
    report->Ok(kId, kName, what);
  }
}

void CheckHandheld(const CheckContext& context, CheckReport* report) {
  const std::string dir = DeviceDir();
  const tools::HandheldDirCheck c = tools::CheckHandheldDir(dir, tools::HandheldUse::kBoth);
  constexpr char kDirId[] = "handheld_dir";
  constexpr char kDirName[] = "handheld directory";
  constexpr char kVersionId[] = "handheld_version";
  constexpr char kVersionName[] = "handheld version";
  if (context.foreign_usb_library) {
    report->Note(kDirId, kDirName,
                 "not checked: the USB library is a site's own, which does not use "
                 "H7720_DEVICE_DIR");
    return;
  }
  if (!c.directory_ok()) {
    report->Failed(kDirId, kDirName, c.problem, c.hint);
    report->Skipped(kVersionId, kVersionName, "no handheld directory to read banben.dat from");
    return;
  }
  report->Ok(kDirId, kDirName, Shown(dir));
  if (c.state != tools::HandheldDirState::kReady) {
    report->Failed(kVersionId, kVersionName, c.problem, c.hint);
    return;
  }
  report->Ok(kVersionId, kVersionName,
             tools::DisplayName(tools::BaseName(c.version_path)) + " " +
                 tools::VersionFileSummary(c.version) + ": a download and an upload accept it");
  const tools::HandheldDirCheck upload = tools::CheckHandheldDir(dir, tools::HandheldUse::kUpload);
  if (upload.state == tools::HandheldDirState::kNothingDownloaded)
    report->Note("handheld_work", "handheld work",
                 upload.problem + " (an upload needs a download first)");
}

void CheckLibraries(CheckContext* context, CheckReport* report) {
  const std::string version = std::string("ravelink ") + RAVELINK_VERSION_TEXT;
  const auto whose = [&](const tools::DeviceLibrary& lib) {
    return lib.ours ? " (ours, beside " + version + "; the file records no version of its own)"
                    : std::string(" (not one of ours: a site's own; it records no version)");
  };
  const tools::DeviceLibrary usb =
      tools::ProbeDeviceLibrary(context->platform.get(), kHandheldLibraryName,
                                tools::HandheldLibraryOperations(), RAVELINK_TOOLS_LIBRARY_DIR);
  constexpr char kUsbId[] = "usb_library";
  constexpr char kUsbName[] = "USB library";
  std::string where;
  for (const std::string& d : tools::OurLibraryDirectories(RAVELINK_TOOLS_LIBRARY_DIR))
    where += (where.empty() ? "" : " or ") + Shown(d);
  if (!usb.loaded) {
    report->Failed(kUsbId, kUsbName,
                   "libh7720.so cannot be loaded" + (usb.error.empty() ? "" : ": " + usb.error),
                   "install it in " + where);
  } else if (!usb.missing.empty()) {
    std::string missing;
    for (const std::string& m : usb.missing) missing += (missing.empty() ? "" : ", ") + m;
    report->Failed(kUsbId, kUsbName, Shown(usb.path) + " lacks " + missing,
                   "replace it by a libh7720.so with the five operations");
  } else {
    report->Ok(kUsbId, kUsbName, Shown(usb.path) + whose(usb));
  }
  context->foreign_usb_library = usb.loaded && !usb.ours;
  const tools::DeviceLibrary serial =
      tools::ProbeDeviceLibrary(context->platform.get(), kSerialLinkLibraryName, {kTxGetDataName},
                                RAVELINK_TOOLS_LIBRARY_DIR);
  constexpr char kSerialId[] = "serial_library";
  constexpr char kSerialName[] = "serial library";
  const char* own =
      "; 'ravelink upload --serial' receives with its own copy of the serial link, "
      "a host's serial upload loads this library";
  if (!serial.loaded || !serial.missing.empty()) {
    report->Note(kSerialId, kSerialName,
                 std::string("libhhlink.so ") +
                     (serial.loaded ? "lacks TxGetData" : "cannot be loaded") + own);
  } else {
    report->Ok(kSerialId, kSerialName, Shown(serial.path) + whose(serial));
  }
}

void CheckSerialPort(const CheckContext& context, CheckReport* report) {
  if (context.serial_port == 0) return;
  constexpr char kId[] = "serial_port";
  constexpr char kName[] = "serial port";
  const std::string device = hhlink::SerialDeviceName(context.serial_port);
  const std::string where =
      "COM" + std::to_string(context.serial_port) + " (" + Shown(device) + ")";
  const std::string hint =
      "name the device with --serial-device PATH or HHLINK_DEVICE, and check that this user "
      "may use it (the group dialout)";
  if (device.empty()) {
    report->Failed(kId, kName, "no device for COM" + std::to_string(context.serial_port), hint);
    return;
  }
  // Non-blocking, as the serial library opens it, so no carrier is waited for.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    report->Failed(kId, kName, "cannot open " + where + ": " + std::strerror(errno), hint);
    return;
  }
  const bool tty = ::isatty(fd) == 1;
  ::close(fd);
  if (!tty) {
    report->Failed(kId, kName, where + " is not a serial line (no terminal device)", hint);
    return;
  }
  report->Ok(kId, kName, where + " opens (and was closed again)");
}

}  // namespace tool
}  // namespace ravelink
