// The subcommands of the `ravelink` tool. Each takes the arguments after its
// name and returns the process exit status.
#ifndef RAVELINK_TOOLS_RAVELINK_COMMANDS_H_
#define RAVELINK_TOOLS_RAVELINK_COMMANDS_H_

namespace ravelink {
namespace tool {

int RunDownloadCommand(int argc, char** argv);
int RunUploadCommand(int argc, char** argv);
int RunInspectCommand(int argc, char** argv);
int RunCheckCommand(int argc, char** argv);

}  // namespace tool
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_RAVELINK_COMMANDS_H_
