// Command-line parsing shared by the tools: getopt_long over a command's
// arguments (long options with "--name VALUE" or "--name=VALUE", combined
// short options, "--" ending the options, options and operands in any
// order), and the one form of a usage error.
#ifndef RAVELINK_TOOLS_COMMON_COMMAND_LINE_H_
#define RAVELINK_TOOLS_COMMON_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace ravelink {
namespace tools {

// Exit statuses of both tools.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// One option a command takes. `key` is the short option letter when there
// is one, else a number from 256 up that only the command knows.
struct OptionDefinition {
  const char* name;  // the long name, without "--"
  int key;
  bool takes_value;
};

struct ParsedOption {
  int key;
  std::string name;  // the long name as defined, for messages
  std::string value;
};

struct CommandLine {
  std::vector<ParsedOption> options;  // in the order given
  std::vector<std::string> operands;
};

// Parses `args` (the arguments after the command's name). False, with
// *error set to a one-line text ("unknown option '--x'", "option '--serial'
// needs a value"), on a usage error. With `stop_at_operand` the options end
// at the first operand (a tool's options before its command's name).
bool ParseCommandLine(const std::vector<std::string>& args,
                      const std::vector<OptionDefinition>& definitions, CommandLine* out,
                      std::string* error, bool stop_at_operand = false);

// Prints "PROGRAM: TEXT" and "try 'PROGRAM --help'" to standard error and
// returns kExitUsage. `program` is what the user typed before the options
// ("ravelink upload").
int UsageError(const std::string& program, const std::string& text);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_COMMAND_LINE_H_
