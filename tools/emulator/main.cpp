// `ravelink-handheld`: an emulator of the H7720 handheld over the directory
// that libh7720.so serves as the handheld's files. It shows the downloaded
// sections and consumers, enters a meter reader's results, and sends the
// records file over a serial line as the handheld does.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support/command_line.h"
#include "frame/version.h"
#include "emulator/handheld_commands.h"

namespace {

const char kUsage[] =
    "usage: ravelink-handheld COMMAND [OPTIONS] ...\n"
    "\n"
    "Emulates the meter-reading handheld over a device directory (the directory\n"
    "libh7720.so serves, H7720_DEVICE_DIR). Texts follow the locale: UTF-8 when its\n"
    "character set is UTF-8 or none is named, else that character set, with '?' for\n"
    "what it cannot show.\n"
    "\n"
    "commands:\n"
    "  init DIR                      an empty handheld with firmware K1.760\n"
    "  sections DIR                  the downloaded sections and their consumer counts\n"
    "  consumers DIR SECTION         a section's consumers, reading types and last readings\n"
    "  read DIR CONS_NO TYPE=VALUE.. enter one consumer's results\n"
    "  read-all DIR                  a whole reading round with plausible readings\n"
    "  send DIR --serial DEVICE      send kdata.dat over a serial line (YMODEM)\n"
    "\n"
    "Run 'ravelink-handheld COMMAND --help' for the options of a command;\n"
    "'ravelink-handheld --version' prints the version. Options take their value as\n"
    "--opt VALUE or --opt=VALUE; -- ends the options.\n"
    "\n"
    "exit status: 0 done, 1 a refused file or operation, 2 a usage error\n";

constexpr int kVersionKey = 256;  // --version has no short form

}  // namespace

int main(int argc, char** argv) {
  using namespace ravelink::handheld_tool;
  const std::vector<std::string> all(argv + 1, argv + argc);
  ravelink::tools::CommandLine line;
  std::string error;
  if (!ravelink::tools::ParseCommandLine(all, {{"help", 'h', false}, {"version", kVersionKey, false}},
                                         &line, &error, /*stop_at_operand=*/true)) {
    return ravelink::tools::UsageError("ravelink-handheld", error);
  }
  for (const ravelink::tools::ParsedOption& o : line.options) {
    if (o.key == kVersionKey) {
      std::printf("ravelink-handheld %s\n", RAVELINK_VERSION_TEXT);
      return kExitOk;
    }
  }
  if (!line.options.empty()) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (line.operands.empty())
    return ravelink::tools::UsageError("ravelink-handheld", "no command given");
  const std::string command = line.operands[0];
  std::vector<std::string> args(line.operands.begin() + 1, line.operands.end());
  struct Entry {
    const char* name;
    int (*run)(const std::vector<std::string>&);
  };
  const Entry commands[] = {{"init", RunInit},           {"sections", RunSections},
                            {"consumers", RunConsumers}, {"read", RunRead},
                            {"read-all", RunReadAll},    {"send", RunSend}};
  for (const Entry& e : commands) {
    if (command == e.name) return e.run(args);
  }
  return ravelink::tools::UsageError("ravelink-handheld", "unknown command '" + command + "'");
}
