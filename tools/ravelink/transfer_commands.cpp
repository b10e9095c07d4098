// `ravelink download` and `ravelink upload`: the exports' logic run with the
// settings of the environment, adjusted for one run by flags.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/export_calls.h"
#include "frame/settings.h"
#include "handheld/usb_mode.h"
#include "platform/system_platform.h"
#include "frame/serial_link_library.h"
#include "ravelink/commands.h"

namespace ravelink {
namespace tool {
namespace {

const char kDownloadHelp[] =
    "usage: ravelink download [OPTIONS] TABLE\n"
    "\n"
    "Reads the dBase table TABLE, builds the handheld's work files (kdata.dat, index.dat,\n"
    "tqdat.dat) and downloads them with a copy of the table (DataBase.dbf) to the handheld.\n"
    "Exits 0 when all four files reached the handheld and passed their checks, else 1.\n"
    "\n"
    "options (each overrides its setting for this run only):\n"
    "  --work-dir DIR     directory standing for drive C: (RAVELINK_WORK_DIR)\n"
    "  --device DIR       the handheld's files, as served by libh7720.so (H7720_DEVICE_DIR)\n"
    "  --mode M           transfer character: V (USB, the default) or a number (86 is V)\n"
    "  --answer A         abort, retry or ignore: show no dialog, answer database errors\n"
    "                     with A (RAVELINK_UNATTENDED)\n"
    "  --table-access T   dbase (read TABLE's file) or odbc (TABLE through the data\n"
    "                     source \"tesmer\"; RAVELINK_TABLE_ACCESS)\n"
    "  --order-by COLS    with odbc: the columns that order the rows (RAVELINK_ODBC_ORDER_BY)\n";

const char kUploadHelp[] =
    "usage: ravelink upload [OPTIONS] TABLE\n"
    "\n"
    "Brings the handheld's records back and writes the meter reader's results into the\n"
    "dBase table TABLE. Over USB (the default) the handheld's copy of the table replaces\n"
    "TABLE first; over the serial link (--serial) TABLE is updated as it is.\n"
    "Exits 0 when the results were merged into the table, else 1.\n"
    "\n"
    "options (each overrides its setting for this run only):\n"
    "  --work-dir DIR        directory standing for drive C: (RAVELINK_WORK_DIR)\n"
    "  --device DIR          the handheld's files for USB (H7720_DEVICE_DIR)\n"
    "  --mode M              V (USB, the default) or a number (86 is V, others a serial port)\n"
    "  --serial PORT         use the serial link on port PORT (COM1 is 1)\n"
    "  --serial-device PATH  the serial device; %d stands for the port (HHLINK_DEVICE)\n"
    "  --answer A            abort, retry or ignore (RAVELINK_UNATTENDED)\n"
    "  --table-access T      dbase or odbc (RAVELINK_TABLE_ACCESS)\n"
    "  --order-by COLS       with odbc: the columns that order the rows (RAVELINK_ODBC_ORDER_BY)\n";

struct Options {
  std::string table;
  int32_t mode = 'V';
  bool help = false;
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

// Parses the flags shared by both commands into `settings` and `options`;
// prints the problem and returns false on a usage error.
bool ParseArguments(int argc, char** argv, bool upload, Settings* settings, Options* options) {
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ravelink: %s needs a value\n", arg.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--work-dir") {
      if (!value(&settings->work_dir)) return false;
    } else if (arg == "--device") {
      if (!value(&v)) return false;
      ::setenv("H7720_DEVICE_DIR", v.c_str(), 1);
    } else if (arg == "--mode" || (upload && arg == "--serial")) {
      if (!value(&v)) return false;
      if (!ParseMode(v, &options->mode) ||
          (arg == "--serial" && IsUsbMode(options->mode))) {
        std::fprintf(stderr, "ravelink: bad value for %s: '%s'\n", arg.c_str(), v.c_str());
        return false;
      }
    } else if (upload && arg == "--serial-device") {
      if (!value(&v)) return false;
      ::setenv("HHLINK_DEVICE", v.c_str(), 1);
    } else if (arg == "--table-access") {
      if (!value(&v)) return false;
      if (v == "dbase") {
        settings->table_access = TableAccess::kDbase;
      } else if (v == "odbc") {
        settings->table_access = TableAccess::kOdbc;
      } else {
        std::fprintf(stderr, "ravelink: --table-access takes dbase or odbc\n");
        return false;
      }
    } else if (arg == "--order-by") {
      if (!value(&settings->odbc_order_by)) return false;
    } else if (arg == "--answer") {
      if (!value(&v)) return false;
      settings->unattended = ParseAnswer(v);
      if (!settings->unattended) {
        std::fprintf(stderr, "ravelink: --answer takes abort, retry or ignore\n");
        return false;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "ravelink: unknown option '%s'\n", arg.c_str());
      return false;
    } else if (options->table.empty()) {
      options->table = arg;
    } else {
      std::fprintf(stderr, "ravelink: only one table, please\n");
      return false;
    }
  }
  if (!options->help && options->table.empty()) {
    std::fprintf(stderr, "ravelink: no table given\n");
    return false;
  }
  return true;
}

int Run(int argc, char** argv, bool upload) {
  Settings settings = ReadSettings();
  Options options;
  const char* help = upload ? kUploadHelp : kDownloadHelp;
  if (!ParseArguments(argc, argv, upload, &settings, &options)) {
    std::fputs("\n", stderr);
    std::fputs(help, stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(help, stdout);
    return 0;
  }
  SystemPlatformOptions platform_options;
  platform_options.work_dir = settings.work_dir;
  platform_options.library_dir = RAVELINK_TOOLS_LIBRARY_DIR;
  platform_options.unattended = settings.unattended;
  platform_options.show_causes = true;  // a second line with the system's reason
  std::unique_ptr<Platform> platform = NewSystemPlatform(platform_options);
  int32_t result =
      upload ? GetDataToDbf(platform.get(), settings, options.mode, options.table.c_str(),
                            LoadedSerialReceive(platform.get()))
             : SendDataFromDbf(platform.get(), settings, options.mode, options.table.c_str());
  return result == 1 ? 0 : 1;
}

}  // namespace

int RunDownloadCommand(int argc, char** argv) { return Run(argc, argv, /*upload=*/false); }
int RunUploadCommand(int argc, char** argv) { return Run(argc, argv, /*upload=*/true); }

}  // namespace tool
}  // namespace ravelink
