// The commands of `ravelink-handheld`, the emulator of the handheld over a
// device directory. Each takes the arguments after its name and returns the
// exit status: 0 done, 1 a refused file or operation, 2 a usage error.
#ifndef RAVELINK_TOOLS_HANDHELD_HANDHELD_COMMANDS_H_
#define RAVELINK_TOOLS_HANDHELD_HANDHELD_COMMANDS_H_

#include <string>
#include <vector>

#include "cli_support/command_line.h"

namespace ravelink {
namespace handheld_tool {

inline constexpr int kExitOk = tools::kExitOk;
inline constexpr int kExitRefused = tools::kExitFailed;
inline constexpr int kExitUsage = tools::kExitUsage;

int RunInit(const std::vector<std::string>& args);
int RunSections(const std::vector<std::string>& args);
int RunConsumers(const std::vector<std::string>& args);
int RunRead(const std::vector<std::string>& args);
int RunReadAll(const std::vector<std::string>& args);
int RunSend(const std::vector<std::string>& args);

// Shared by the commands: prints "ravelink-handheld: TEXT" to standard error
// and returns kExitRefused.
int Refuse(const std::string& text);
// Prints the problem and a hint at the command's help to standard error (the
// command named from the help's "usage: " line); returns kExitUsage.
int UsageError(const std::string& text, const char* help);
// Parses a command's arguments with getopt_long (-h/--help is added to
// `accepted`); false, with the usage error printed and *status set, on a bad one.
bool ParseArguments(const std::vector<std::string>& args,
                    std::vector<tools::OptionDefinition> accepted, const char* help,
                    tools::CommandLine* line, int* status);
// True when args hold --help or -h (the help is then printed to stdout).
bool WantsHelp(const std::vector<std::string>& args, const char* help);

}  // namespace handheld_tool
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_HANDHELD_HANDHELD_COMMANDS_H_
