// `ravelink`: the command-line front end for IT staff and scripts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support/command_line.h"
#include "frame/version.h"
#include "ravelink/commands.h"

namespace {

const char kUsage[] =
    "usage: ravelink COMMAND [OPTIONS] ...\n"
    "\n"
    "Moves one period's meter-reading work between a dBase table and the handheld.\n"
    "\n"
    "commands:\n"
    "  download TABLE   build the work files from TABLE and download them to the handheld\n"
    "  upload TABLE     bring the handheld's readings back into TABLE (USB or serial)\n"
    "  inspect FILE...  show the work files, banben.dat and .dbf tables readably (or a DIR's)\n"
    "  check [TABLE]    check everything a download or an upload needs, changing nothing\n"
    "\n"
    "Run 'ravelink COMMAND --help' for the options of a command;\n"
    "'ravelink --version' prints the version.\n"
    "\n"
    "exit status: 0 success, 1 the operation failed, 2 a usage error\n";

enum Key { kHelp = 'h', kVersion = 256 };

}  // namespace

int main(int argc, char** argv) {
  using ravelink::tools::UsageError;
  std::vector<std::string> args(argv + 1, argv + argc);
  ravelink::tools::CommandLine line;
  std::string error;
  if (!ravelink::tools::ParseCommandLine(args,
                                         {{"help", kHelp, false}, {"version", kVersion, false}},
                                         &line, &error, /*stop_at_operand=*/true)) {
    return UsageError("ravelink", error);
  }
  for (const ravelink::tools::ParsedOption& o : line.options) {
    if (o.key == kVersion) {
      std::printf("ravelink %s\n", RAVELINK_VERSION_TEXT);
      return ravelink::tools::kExitOk;
    }
  }
  if (!line.options.empty()) {
    std::fputs(kUsage, stdout);
    return ravelink::tools::kExitOk;
  }
  if (line.operands.empty()) return UsageError("ravelink", "no command given");
  // The command's own arguments follow its name.
  const int first = argc - static_cast<int>(line.operands.size()) + 1;
  const std::string command = line.operands[0];
  if (command == "download") return ravelink::tool::RunDownloadCommand(argc - first, argv + first);
  if (command == "upload") return ravelink::tool::RunUploadCommand(argc - first, argv + first);
  if (command == "inspect") return ravelink::tool::RunInspectCommand(argc - first, argv + first);
  if (command == "check") return ravelink::tool::RunCheckCommand(argc - first, argv + first);
  return UsageError("ravelink", "unknown command '" + command + "'");
}
