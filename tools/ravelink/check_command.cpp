// `ravelink check [TABLE]`: checks everything a download or an upload will
// need, with the same settings and options, without changing anything; one
// line per check (or JSON), exit 0 when all hold.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli_support/command_line.h"
#include "handheld/usb_mode.h"
#include "platform/system_platform.h"
#include "ravelink/check_report.h"
#include "ravelink/commands.h"

namespace ravelink {
namespace tool {
namespace {

const char kCheckHelp[] =
    "usage: ravelink check [OPTIONS] [TABLE]\n"
    "\n"
    "Checks everything a download or an upload of TABLE will need, with the same\n"
    "settings and options, and changes nothing: the settings; the work directory\n"
    "(there or can be made, owner and mode, its lock free, room for the work files);\n"
    "the USB and serial libraries (which file is loaded); the handheld's directory\n"
    "(set, there, banben.dat accepted); the table (not at a work-file path, its code\n"
    "page, its rows, consumers and sections against the download's limits, the\n"
    "directory a USB upload writes into); with odbc table access the data source\n"
    "(found, connects, the table found, the ordering setting, the row identity); with\n"
    "--serial the port (opened and closed again). Prints one line per check with what\n"
    "to do when it fails.\n"
    "\n"
    "options (each overrides its setting for this check only):\n"
    "  --work-dir DIR        directory standing for drive C: (RAVELINK_WORK_DIR)\n"
    "  --device DIR          the handheld's files (H7720_DEVICE_DIR)\n"
    "  --table-access T      dbase or odbc (RAVELINK_TABLE_ACCESS)\n"
    "  --order-by COLS       with odbc: the columns that order the rows (RAVELINK_ODBC_ORDER_BY)\n"
    "  --serial PORT         check the serial port PORT too, from 1 (COM1 is 1)\n"
    "  --serial-device PATH  the serial device; %d stands for the port (HHLINK_DEVICE);\n"
    "                        only with --serial\n"
    "  --json                the findings as one JSON document (docs/json-output.md)\n"
    "  -h, --help            show this help\n"
    "\n"
    "Options take their value as --opt VALUE or --opt=VALUE; -- ends the options.\n"
    "exit status: 0 every check holds, 1 a check failed, 2 a usage error\n";

const char kProgram[] = "ravelink check";

enum Key {
  kHelp = 'h',
  kWorkDir = 256,
  kDevice,
  kTableAccess,
  kOrderBy,
  kSerial,
  kSerialDevice,
  kJson
};

// The work directory a call uses: the setting, else the platform's default
// ($XDG_STATE_HOME/ravelink, else ~/.local/state/ravelink; /tmp standing
// for a missing home), which the platform makes only when a call asks.
std::string WorkDirOf(const Settings& settings) {
  if (!settings.work_dir.empty()) return settings.work_dir;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state != '\0') return std::string(state) + "/ravelink";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/state/ravelink";
}

bool ParsePort(const std::string& text, int32_t* port) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v < 1 || v > 0x7FFFFFFF || IsUsbMode(static_cast<int32_t>(v))) return false;
  *port = static_cast<int32_t>(v);
  return true;
}

}  // namespace

int RunCheckCommand(int argc, char** argv) {
  CheckContext context;
  context.settings = ReadSettings();
  tools::CommandLine line;
  std::string error;
  if (!tools::ParseCommandLine(std::vector<std::string>(argv, argv + argc),
                               {{"help", kHelp, false},
                                {"work-dir", kWorkDir, true},
                                {"device", kDevice, true},
                                {"table-access", kTableAccess, true},
                                {"order-by", kOrderBy, true},
                                {"serial", kSerial, true},
                                {"serial-device", kSerialDevice, true},
                                {"json", kJson, false}},
                               &line, &error)) {
    return tools::UsageError(kProgram, error);
  }
  bool json = false;
  bool order_by_given = false;
  bool serial_device_given = false;
  std::map<int, std::string> first_values;
  for (const tools::ParsedOption& o : line.options) {
    const auto seen = first_values.emplace(o.key, o.value);
    if (!seen.second && seen.first->second != o.value) {
      return tools::UsageError(kProgram, "--" + o.name + " given twice ('" + seen.first->second +
                                             "' and '" + o.value + "')");
    }
    switch (o.key) {
      case kHelp:
        std::fputs(kCheckHelp, stdout);
        return tools::kExitOk;
      case kWorkDir:
        context.settings.work_dir = o.value;
        break;
      case kDevice:
        ::setenv("H7720_DEVICE_DIR", o.value.c_str(), 1);
        break;
      case kTableAccess:
        if (o.value == "dbase") {
          context.settings.table_access = TableAccess::kDbase;
        } else if (o.value == "odbc") {
          context.settings.table_access = TableAccess::kOdbc;
        } else {
          return tools::UsageError(kProgram,
                                   "--table-access takes dbase or odbc, not '" + o.value + "'");
        }
        // The setting the option replaces is not used, whatever its value.
        for (size_t i = context.settings.problems.size(); i-- > 0;) {
          if (context.settings.problems[i].variable == "RAVELINK_TABLE_ACCESS")
            context.settings.problems.erase(context.settings.problems.begin() + i);
        }
        break;
      case kOrderBy:
        context.settings.odbc_order_by = o.value;
        order_by_given = true;
        break;
      case kSerial:
        if (!ParsePort(o.value, &context.serial_port)) {
          return tools::UsageError(
              kProgram, "bad value for --serial: '" + o.value + "' (a port from 1: COM1 is 1)");
        }
        break;
      case kSerialDevice:
        ::setenv("HHLINK_DEVICE", o.value.c_str(), 1);
        serial_device_given = true;
        break;
      case kJson:
        json = true;
        break;
    }
  }
  if (serial_device_given && context.serial_port == 0)
    return tools::UsageError(kProgram, "--serial-device needs --serial PORT");
  if (order_by_given && context.settings.table_access != TableAccess::kOdbc)
    return tools::UsageError(kProgram,
                             "--order-by applies to odbc table access only (--table-access odbc)");
  if (line.operands.size() > 1) {
    return tools::UsageError(kProgram,
                             "only one table, please ('" + line.operands[1] + "' is a second)");
  }
  if (!line.operands.empty()) context.table = line.operands[0];
  context.work_dir = WorkDirOf(context.settings);

  SystemPlatformOptions platform_options;
  platform_options.work_dir = context.work_dir;
  platform_options.library_dir = RAVELINK_TOOLS_LIBRARY_DIR;
  platform_options.unattended = Answer::kAbort;  // the checks never ask
  context.platform = NewSystemPlatform(platform_options);

  CheckReport report;
  CheckSettings(context, &report);
  CheckWorkDir(context, &report);
  CheckLibraries(&context, &report);
  CheckHandheld(context, &report);
  CheckTable(&context, &report);
  CheckWorkDirRoom(context, &report);
  CheckSerialPort(context, &report);
  if (json)
    report.PrintJson(stdout);
  else
    report.PrintText(stdout);
  std::fflush(stdout);  // before any exit handler that ends the process itself
  return report.AllHold() ? tools::kExitOk : tools::kExitFailed;
}

}  // namespace tool
}  // namespace ravelink
