// `ravelink download` and `ravelink upload`: the exports' logic run with the
// settings of the environment, adjusted for one run by flags, with a line
// on success, the tool's own checks of what people get wrong first (the
// handheld's directory, a missing table) before the call, and on the serial
// link the wait and the progress.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cli_support/command_line.h"
#include "cli_support/device_library.h"
#include "cli_support/handheld_dir.h"
#include "cli_support/terminal_text.h"
#include "cli_support/text_convert.h"
#include "frame/export_calls.h"
#include "frame/settings.h"
#include "h7720_api.h"
#include "handheld/usb_mode.h"
#include "hhlink/timeouts.h"
#include "platform/system_platform.h"
#include "ravelink/commands.h"
#include "ravelink/serial_report.h"

namespace ravelink {
namespace tool {
namespace {

const char kDownloadHelp[] =
    "usage: ravelink download [OPTIONS] TABLE\n"
    "\n"
    "Reads the dBase table TABLE, builds the handheld's work files (kdata.dat, index.dat,\n"
    "tqdat.dat) and downloads them with a copy of the table (DataBase.dbf) to the handheld.\n"
    "On success prints \"downloaded N consumers in S sections to DIR\".\n"
    "\n"
    "options (each overrides its setting for this run only):\n"
    "  --work-dir DIR     directory standing for drive C: (RAVELINK_WORK_DIR)\n"
    "  --device DIR       the handheld's files, as served by libh7720.so (H7720_DEVICE_DIR)\n"
    "  --mode M           transfer character: V (USB, the default) or a number (86 is V)\n"
    "  --answer A         abort, retry or ignore: show no dialog, answer database errors\n"
    "                     with A (RAVELINK_UNATTENDED)\n"
    "  --table-access T   dbase (read TABLE's file) or odbc (TABLE through the data\n"
    "                     source \"tesmer\"; RAVELINK_TABLE_ACCESS)\n"
    "  --order-by COLS    with odbc: the columns that order the rows (RAVELINK_ODBC_ORDER_BY)\n"
    "  --trace FILE       append a trace of the call to FILE, - for standard error: each\n"
    "                     device call, file operation, SQL statement and phase, one line\n"
    "                     each (RAVELINK_TRACE)\n"
    "  -q, --quiet        print nothing on success\n"
    "  -h, --help         show this help\n"
    "\n"
    "Before the call the handheld's directory is checked (set, there, not empty,\n"
    "banben.dat accepted), and a missing TABLE is named; 'ravelink check TABLE'\n"
    "checks everything a call needs without changing anything.\n"
    "Options take their value as --opt VALUE or --opt=VALUE; -- ends the options.\n"
    "Options that contradict each other (--order-by with dbase table access, one\n"
    "option given twice with different values) are a usage error.\n"
    "exit status: 0 the files reached the handheld and passed their checks,\n"
    "             1 the download failed, 2 a usage error\n";

const char kUploadHelp[] =
    "usage: ravelink upload [OPTIONS] TABLE\n"
    "\n"
    "Brings the handheld's records back and writes the meter reader's results into the\n"
    "dBase table TABLE. The results go into a copy made beside TABLE, which then\n"
    "replaces it (the old one kept as TABLE.ravelink-backup): over USB (the default) a\n"
    "copy of the handheld's copy of the table, or of TABLE itself when TABLE was changed\n"
    "since the download; over the serial link (--serial) a copy of TABLE, and the\n"
    "handheld must start sending within the wait shown. On a terminal a progress line\n"
    "shows bytes, records, rate and time left. On success prints \"merged R records into\n"
    "N rows of TABLE\", and says so when TABLE's changes since the download were kept.\n"
    "\n"
    "options (each overrides its setting for this run only):\n"
    "  --work-dir DIR        directory standing for drive C: (RAVELINK_WORK_DIR)\n"
    "  --device DIR          the handheld's files for USB (H7720_DEVICE_DIR)\n"
    "  --mode M              V (USB, the default) or a number (86 is V, others a serial port)\n"
    "  --serial PORT         use the serial link on port PORT, from 1 (COM1 is 1);\n"
    "                        not with --mode or --device\n"
    "  --serial-device PATH  the serial device; %d stands for the port (HHLINK_DEVICE);\n"
    "                        only with the serial link\n"
    "  --answer A            abort, retry or ignore (RAVELINK_UNATTENDED)\n"
    "  --table-access T      dbase or odbc (RAVELINK_TABLE_ACCESS)\n"
    "  --order-by COLS       with odbc: the columns that order the rows (RAVELINK_ODBC_ORDER_BY)\n"
    "  --trace FILE          append a trace of the call to FILE, - for standard error: each\n"
    "                        device call, file operation, SQL statement and phase, one line\n"
    "                        each (RAVELINK_TRACE)\n"
    "  -q, --quiet           print nothing on success, no wait or progress line\n"
    "  -h, --help            show this help\n"
    "\n"
    "Before a USB upload the handheld's directory is checked (set, there, not empty,\n"
    "banben.dat accepted); before a serial one a missing TABLE is named. 'ravelink\n"
    "check TABLE' checks everything a call needs without changing anything.\n"
    "Options take their value as --opt VALUE or --opt=VALUE; -- ends the options.\n"
    "Options that contradict each other (--serial with --mode or --device,\n"
    "--serial-device over USB, --order-by with dbase table access, one option given\n"
    "twice with different values) are a usage error.\n"
    "exit status: 0 the results were merged into the table, 1 the upload failed,\n"
    "             2 a usage error\n";

enum Key { kHelp = 'h', kQuiet = 'q', kWorkDir = 256, kDevice, kMode, kSerial, kSerialDevice,
           kAnswer, kTableAccess, kOrderBy, kTrace };

struct Options {
  std::string table;
  int32_t mode = 'V';
  bool help = false;
  bool quiet = false;
  bool answer_given = false;
  bool table_access_given = false;
  bool mode_given = false;
  bool serial_given = false;
  bool device_given = false;
  bool serial_device_given = false;
  bool order_by_given = false;
};

bool ParseMode(const std::string& text, int32_t* mode) {
  if (text.size() == 1 && !(text[0] >= '0' && text[0] <= '9')) {
    *mode = static_cast<unsigned char>(text[0]);
    return true;
  }
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') return false;
  *mode = static_cast<int32_t>(v);
  return true;
}

// A port for --serial: decimal, from 1, and not a number the mode rule
// takes for USB. False with *error set otherwise.
bool ParseSerialPort(const std::string& text, int32_t* port, std::string* error) {
  const std::string bad = "bad value for --serial: '" + text + "'";
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    *error = bad;
    return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v < 1) {
    *error = bad + " (ports start at 1: COM1 is 1)";
    return false;
  }
  if (v > 0x7FFFFFFF) {
    *error = bad;
    return false;
  }
  *port = static_cast<int32_t>(v);
  if (IsUsbMode(*port)) {
    *error = bad + " (the mode rule reads it as USB, V)";
    return false;
  }
  return true;
}

// The contradictions among the options; false with *error naming one.
bool CheckConflicts(bool upload, const Settings& settings, const Options& o,
                    std::string* error) {
  if (o.serial_given && o.mode_given) {
    *error = "--serial and --mode both choose the link; give one of them";
    return false;
  }
  if (upload && !IsUsbMode(o.mode) && o.device_given) {
    *error = "--device names the handheld's directory for USB; a serial upload does not use it";
    return false;
  }
  if (upload && IsUsbMode(o.mode) && o.serial_device_given) {
    *error = "--serial-device needs the serial link (--serial PORT)";
    return false;
  }
  if (o.order_by_given && settings.table_access != TableAccess::kOdbc) {
    *error = "--order-by applies to odbc table access only (--table-access odbc)";
    return false;
  }
  return true;
}

// Parses the command's arguments into `settings` and `options`; on a usage
// error returns false with *error set.
bool ParseArguments(int argc, char** argv, bool upload, Settings* settings, Options* options,
                    std::string* error) {
  std::vector<tools::OptionDefinition> accepted = {
      {"help", kHelp, false},       {"quiet", kQuiet, false},
      {"work-dir", kWorkDir, true}, {"device", kDevice, true},
      {"mode", kMode, true},        {"answer", kAnswer, true},
      {"table-access", kTableAccess, true},
      {"order-by", kOrderBy, true},
      {"trace", kTrace, true}};
  if (upload) {
    accepted.push_back({"serial", kSerial, true});
    accepted.push_back({"serial-device", kSerialDevice, true});
  }
  tools::CommandLine line;
  if (!tools::ParseCommandLine(std::vector<std::string>(argv, argv + argc), accepted, &line, error))
    return false;
  // An option given again with another value contradicts itself.
  std::map<int, std::string> first_values;
  for (const tools::ParsedOption& o : line.options) {
    const auto seen = first_values.emplace(o.key, o.value);
    if (!seen.second && seen.first->second != o.value) {
      *error = "--" + o.name + " given twice ('" + seen.first->second + "' and '" + o.value + "')";
      return false;
    }
  }
  for (const tools::ParsedOption& o : line.options) {
    const std::string& v = o.value;
    switch (o.key) {
      case kHelp:
        options->help = true;
        break;
      case kQuiet:
        options->quiet = true;
        break;
      case kWorkDir:
        settings->work_dir = v;
        break;
      case kDevice:
        ::setenv("H7720_DEVICE_DIR", v.c_str(), 1);
        options->device_given = true;
        break;
      case kMode:
        if (!ParseMode(v, &options->mode)) {
          *error = "bad value for --mode: '" + v + "'";
          return false;
        }
        options->mode_given = true;
        break;
      case kSerial:
        if (!ParseSerialPort(v, &options->mode, error)) return false;
        options->serial_given = true;
        break;
      case kSerialDevice:
        ::setenv("HHLINK_DEVICE", v.c_str(), 1);
        options->serial_device_given = true;
        break;
      case kTableAccess:
        if (v == "dbase") {
          settings->table_access = TableAccess::kDbase;
        } else if (v == "odbc") {
          settings->table_access = TableAccess::kOdbc;
        } else {
          *error = "--table-access takes dbase or odbc, not '" + v + "'";
          return false;
        }
        options->table_access_given = true;
        break;
      case kOrderBy:
        settings->odbc_order_by = v;
        options->order_by_given = true;
        break;
      case kTrace:
        if (v.empty()) {
          *error = "--trace needs a file (or - for standard error)";
          return false;
        }
        settings->trace = v;
        break;
      case kAnswer:
        settings->unattended = ParseAnswer(v);
        options->answer_given = true;
        if (!settings->unattended) {
          *error = "--answer takes abort, retry or ignore, not '" + v + "'";
          return false;
        }
        break;
    }
  }
  if (options->help) return true;
  if (!CheckConflicts(upload, *settings, *options, error)) return false;
  if (line.operands.empty()) {
    *error = "no table given";
    return false;
  }
  if (line.operands.size() > 1) {
    *error = "only one table, please ('" + line.operands[1] + "' is a second)";
    return false;
  }
  options->table = line.operands[0];
  return true;
}

// Names each setting value that is not understood, once.
void ReportSettings(const Settings& settings, const Options& options) {
  std::vector<SettingProblem> problems;
  for (const SettingProblem& p : settings.problems) {
    // A setting the command line overrides is not used, whatever its value.
    if (options.answer_given && p.variable == "RAVELINK_UNATTENDED") continue;
    if (options.table_access_given && p.variable == "RAVELINK_TABLE_ACCESS") continue;
    problems.push_back(p);
  }
  for (const hhlink::BadSetting& bad : hhlink::BadTimeoutSettings())
    problems.push_back({bad.name, bad.value, bad.accepted, bad.fallback});
  ReportSettingProblems(problems, "ravelink", stderr);
}

std::string DeviceDir() {
  const char* dir = std::getenv("H7720_DEVICE_DIR");
  return dir == nullptr ? std::string() : std::string(dir);
}

// Says why a call should not be made (the problem, and for the handheld's
// directory a second line saying what to do) and returns false; true when
// the tool sees nothing wrong. A missing
// table is named when the call reads it as a .dbf file (a USB upload puts
// the handheld's copy in place of a missing one). The handheld's directory
// is checked when the call goes over USB and the library it would load is
// ours (only ours serves H7720_DEVICE_DIR).
bool ReadyForCall(Platform* platform, const Settings& settings, const Options& options,
                  bool upload) {
  const bool usb = IsUsbMode(options.mode);
  if (settings.table_access == TableAccess::kDbase && (!upload || !usb)) {
    struct stat st;
    if (::lstat(options.table.c_str(), &st) != 0 && errno == ENOENT) {
      tools::PutText(stderr, "ravelink: the table " + tools::DisplayName(options.table) +
                                 " does not exist\n");
      return false;
    }
  }
  if (!usb) return true;  // a download refuses it before the handheld is used
  const tools::DeviceLibrary library = tools::ProbeDeviceLibrary(
      platform, kHandheldLibraryName, {kGetFileNumName}, RAVELINK_TOOLS_LIBRARY_DIR);
  if (!library.loaded || !library.ours) return true;  // the library speaks for itself
  const tools::HandheldDirCheck check = tools::CheckHandheldDir(
      DeviceDir(), upload ? tools::HandheldUse::kUpload : tools::HandheldUse::kDownload);
  // Only where the library's own lines would mislead (no directory, or one
  // with nothing in it): a handheld with files speaks for itself, with the
  // system's messages about its version file and its records.
  switch (check.state) {
    case tools::HandheldDirState::kUnset:
    case tools::HandheldDirState::kMissing:
    case tools::HandheldDirState::kNotDirectory:
    case tools::HandheldDirState::kUnreadable:
    case tools::HandheldDirState::kEmpty:
      break;
    default:
      return true;
  }
  tools::PutText(stderr, "ravelink: " + check.problem + "\nravelink: " + check.hint + "\n");
  return false;
}

int Run(int argc, char** argv, bool upload) {
  const std::string program = upload ? "ravelink upload" : "ravelink download";
  Settings settings = ReadSettings();
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, upload, &settings, &options, &error))
    return tools::UsageError(program, error);
  if (options.help) {
    std::fputs(upload ? kUploadHelp : kDownloadHelp, stdout);
    return tools::kExitOk;
  }
  ReportSettings(settings, options);
  SystemPlatformOptions platform_options;
  platform_options.work_dir = settings.work_dir;
  platform_options.library_dir = RAVELINK_TOOLS_LIBRARY_DIR;
  platform_options.unattended = settings.unattended;
  platform_options.show_causes = true;  // a second line with the system's reason
  std::unique_ptr<Platform> platform = NewSystemPlatform(platform_options);
  if (!ReadyForCall(platform.get(), settings, options, upload)) return tools::kExitFailed;
  CallSummary summary;
  int32_t result;
  if (upload) {
    SerialReport report(stderr, ::isatty(STDERR_FILENO) == 1, options.quiet);
    result = GetDataToDbf(platform.get(), settings, options.mode, options.table.c_str(),
                          report.Receive(), &summary);
  } else {
    result = SendDataFromDbf(platform.get(), settings, options.mode, options.table.c_str(),
                             &summary);
  }
  if (result != 1) return tools::kExitFailed;
  if (!options.quiet) {
    if (upload) {
      std::printf("merged %u records into %u rows of %s%s\n", summary.records_merged,
                  summary.rows_written, options.table.c_str(),
                  summary.table_edits_kept
                      ? ", keeping the changes made to it since the download"
                      : "");
    } else {
      std::printf("downloaded %u consumers in %u sections to %s\n", summary.consumers,
                  summary.sections, DeviceDir().c_str());
    }
  }
  return tools::kExitOk;
}

}  // namespace

int RunDownloadCommand(int argc, char** argv) { return Run(argc, argv, /*upload=*/false); }
int RunUploadCommand(int argc, char** argv) { return Run(argc, argv, /*upload=*/true); }

}  // namespace tool
}  // namespace ravelink
