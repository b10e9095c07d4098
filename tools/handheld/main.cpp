// `ravelink-handheld`: an emulator of the H7720 handheld over the directory
// that libh7720.so serves as the handheld's files. It shows the downloaded
// sections and consumers, enters a meter reader's results, and sends the
// records file over a serial line as the handheld does.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/version.h"
#include "handheld/handheld_commands.h"

namespace {

const char kUsage[] =
    "usage: ravelink-handheld COMMAND [OPTIONS] ...\n"
    "\n"
    "Emulates the meter-reading handheld over a device directory (the directory\n"
    "libh7720.so serves, H7720_DEVICE_DIR). Texts are shown in UTF-8.\n"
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
    "'ravelink-handheld --version' prints the version.\n"
    "Exit status: 0 done, 1 a refused file or operation, 2 a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace ravelink::handheld_tool;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("ravelink-handheld %s\n", RAVELINK_VERSION_TEXT);
    return kExitOk;
  }
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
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
  std::fprintf(stderr, "ravelink-handheld: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return kExitUsage;
}
