// The Abort/Retry/Ignore question on a terminal: with no unattended answer
// and standard input a terminal, the POSIX platform asks there and takes the
// first letter of the reply; a reply it does not know asks again.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "messages/messages.h"
#include "platform/system_platform.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace {

// Runs the question in a child whose standard input is a new terminal, types
// `reply` into it, and returns the answer the child got (or -1).
int AskOnTerminal(const std::string& reply) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    testing_support::TempDir dir;
    SystemPlatformOptions options;
    options.work_dir = dir.path();
    std::unique_ptr<Platform> platform = NewSystemPlatform(options);
    Answer a = platform->ShowMessage(kMsgDatabaseErrorReport, MessageKind::kAbortRetryIgnore);
    std::_Exit(static_cast<int>(a));
  }
  (void)!::write(master, reply.data(), reply.size());
  // Drain what the child writes so it never blocks on a full terminal.
  char buf[512];
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) {
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  ::close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminalQuestionTest, TheReplyOnTheTerminalAnswersTheQuestion) {
  struct Case {
    const char* reply;
    Answer answer;
  };
  const Case cases[] = {
      {"a\n", Answer::kAbort},
      {"Retry\n", Answer::kRetry},
      {"i\n", Answer::kIgnore},
      {"x\nI\n", Answer::kIgnore},  // an unknown reply asks again
  };
  ::unsetenv("RAVELINK_UNATTENDED");
  for (const Case& c : cases) {
    EXPECT_EQ(AskOnTerminal(c.reply), static_cast<int>(c.answer)) << c.reply;
  }
}

}  // namespace
}  // namespace ravelink
