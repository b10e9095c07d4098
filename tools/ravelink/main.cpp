// `ravelink`: the command-line front end for IT staff and scripts.
#include <cstdio>
#include <cstring>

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
    "  inspect FILE...  show kdata.dat, index.dat, tqdat.dat or .dbf files readably\n"
    "\n"
    "Run 'ravelink COMMAND --help' for the options of a command;\n"
    "'ravelink --version' prints the version.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("ravelink %s\n", RAVELINK_VERSION_TEXT);
    return 0;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "download") == 0)
    return ravelink::tool::RunDownloadCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "upload") == 0)
    return ravelink::tool::RunUploadCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "inspect") == 0)
    return ravelink::tool::RunInspectCommand(argc - 2, argv + 2);
  std::fprintf(stderr, "ravelink: unknown command '%s'\n\n%s", command, kUsage);
  return 2;
}
