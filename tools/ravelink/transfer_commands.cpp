// `ravelink download` and `ravelink upload`: the exports' logic run with the
// settings of the environment, adjusted for one run by flags, with a line
// on success, hints for the failures people meet first, and on the serial
// link the wait and the progress.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/command_line.h"
#include "frame/export_calls.h"
#include "frame/settings.h"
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
    "  -q, --quiet        print nothing on success\n"
    "  -h, --help         show this help\n"
    "\n"
    "Options take their value as --opt VALUE or --opt=VALUE; -- ends the options.\n"
    "exit status: 0 the files reached the handheld and passed their checks,\n"
    "             1 the download failed, 2 a usage error\n";

const char kUploadHelp[] =
    "usage: ravelink upload [OPTIONS] TABLE\n"
    "\n"
    "Brings the handheld's records back and writes the meter reader's results into the\n"
    "dBase table TABLE. Over USB (the default) the handheld's copy of the table replaces\n"
    "TABLE first; over the serial link (--serial) TABLE is updated as it is, and the\n"
    "handheld must start sending within the wait shown. On a terminal a progress line\n"
    "shows bytes, records, rate and time left. On success prints \"merged R records into\n"
    "N rows of TABLE\".\n"
    "\n"
    "options (each overrides its setting for this run only):\n"
    "  --work-dir DIR        directory standing for drive C: (RAVELINK_WORK_DIR)\n"
    "  --device DIR          the handheld's files for USB (H7720_DEVICE_DIR)\n"
    "  --mode M              V (USB, the default) or a number (86 is V, others a serial port)\n"
    "  --serial PORT         use the serial link on port PORT (COM1 is 1)\n"
    "  --serial-device PATH  the serial device; %d stands for the port (HHLINK_DEVICE)\n"
    "  --answer A            abort, retry or ignore (RAVELINK_UNATTENDED)\n"
    "  --table-access T      dbase or odbc (RAVELINK_TABLE_ACCESS)\n"
    "  --order-by COLS       with odbc: the columns that order the rows (RAVELINK_ODBC_ORDER_BY)\n"
    "  -q, --quiet           print nothing on success, no wait or progress line\n"
    "  -h, --help            show this help\n"
    "\n"
    "Options take their value as --opt VALUE or --opt=VALUE; -- ends the options.\n"
    "exit status: 0 the results were merged into the table, 1 the upload failed,\n"
    "             2 a usage error\n";

enum Key { kHelp = 'h', kQuiet = 'q', kWorkDir = 256, kDevice, kMode, kSerial, kSerialDevice,
           kAnswer, kTableAccess, kOrderBy };

struct Options {
  std::string table;
  int32_t mode = 'V';
  bool help = false;
  bool quiet = false;
  bool answer_given = false;
  bool table_access_given = false;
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

// Parses the command's arguments into `settings` and `options`; on a usage
// error returns false with *error set.
bool ParseArguments(int argc, char** argv, bool upload, Settings* settings, Options* options,
                    std::string* error) {
  std::vector<tools::OptionDefinition> accepted = {
      {"help", kHelp, false},       {"quiet", kQuiet, false},
      {"work-dir", kWorkDir, true}, {"device", kDevice, true},
      {"mode", kMode, true},        {"answer", kAnswer, true},
      {"table-access", kTableAccess, true},
      {"order-by", kOrderBy, true}};
  if (upload) {
    accepted.push_back({"serial", kSerial, true});
    accepted.push_back({"serial-device", kSerialDevice, true});
  }
  tools::CommandLine line;
  if (!tools::ParseCommandLine(std::vector<std::string>(argv, argv + argc), accepted, &line, error))
    return false;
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
        break;
      case kMode:
      case kSerial:
        if (!ParseMode(v, &options->mode) ||
            (o.key == kSerial && IsUsbMode(options->mode))) {
          *error = "bad value for --" + o.name + ": '" + v + "'";
          return false;
        }
        break;
      case kSerialDevice:
        ::setenv("HHLINK_DEVICE", v.c_str(), 1);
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

// After a failed USB transfer: the handheld's directory, when it is not
// set or not there, is the likely cause whatever the library said.
void HintAtDeviceDir() {
  const std::string dir = DeviceDir();
  struct stat st;
  if (dir.empty()) {
    std::fputs("ravelink: no handheld directory is set\n", stderr);
  } else if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "ravelink: the handheld directory %s does not exist\n", dir.c_str());
  } else {
    return;
  }
  std::fputs("ravelink: set --device DIR or H7720_DEVICE_DIR\n", stderr);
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
  if (result != 1) {
    if (IsUsbMode(options.mode)) HintAtDeviceDir();
    return tools::kExitFailed;
  }
  if (!options.quiet) {
    if (upload) {
      std::printf("merged %u records into %u rows of %s\n", summary.records_merged,
                  summary.rows_written, options.table.c_str());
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
