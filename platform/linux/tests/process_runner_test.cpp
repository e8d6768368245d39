// The posix_spawn process runner with real children: what a child inherits
// (signal mask and actions, descriptors, standard streams) whatever the
// calling thread has, and how its end is reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/posix_process_runner.h"

namespace talvo::platform::glib {
namespace {

namespace fs = std::filesystem;

class ProcessRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/talvo-process-XXXXXX";
    folder = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string read(const std::string& name) {
    std::ifstream in(folder / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path folder;
  PosixProcessRunner runner;
};

TEST_F(ProcessRunnerTest, AChildStartsCleanWhateverTheCallerBlocksIgnoresOrLeavesOpen) {
  // As GLib and GTK threads may have it: blocked and ignored signals, and a
  // descriptor opened without close-on-exec.
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGCHLD);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
  struct sigaction ignore {}, savedPipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe), 0);
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  // The caller's standard input is a pipe, as a terminal or a launcher may
  // leave it: the child must not read what the caller would.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(input[0], 0), 0);

  // grep reads its own status after the shell's exec: what the runner gave.
  const ProcessOutcome signals = runner.run(
      {"/bin/sh", "-c", "exec grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$1/signals\"", "sh", folder.string()});
  // Python leaves no descriptor open of its own; fstat opens nothing.
  const ProcessOutcome descriptors =
      runner.run({"/usr/bin/env", "python3", "-c",
                  "import os, sys\n"
                  "def open_(fd):\n"
                  "    try:\n"
                  "        os.fstat(fd)\n"
                  "        return True\n"
                  "    except OSError:\n"
                  "        return False\n"
                  "with open(sys.argv[1] + '/fds', 'w') as out:\n"
                  "    out.write(' '.join(str(fd) for fd in range(4096) if open_(fd) and fd != out.fileno()) + '\\n')\n"
                  "    out.write(' '.join(os.readlink('/proc/self/fd/%d' % fd) for fd in (0, 1, 2)) + '\\n')\n",
                  folder.string()});

  dup2(savedInput, 0);
  close(savedInput);
  close(input[0]);
  close(input[1]);
  close(stray);
  sigaction(SIGPIPE, &savedPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  EXPECT_TRUE(signals.succeeded());
  EXPECT_TRUE(descriptors.succeeded());
  std::istringstream status(read("signals"));
  std::string name, blockedMask, ignored;
  status >> name >> blockedMask >> name >> ignored;
  EXPECT_EQ(blockedMask, "0000000000000000");
  // The standard signals; glibc itself keeps its two internal real-time
  // signals ignored across posix_spawn, and every program it starts
  // installs their handlers again.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffULL, 0u) << ignored;
  EXPECT_EQ(read("fds"), "0 1 2\n/dev/null /dev/null /dev/null\n");
}

TEST_F(ProcessRunnerTest, HowAChildEndedIsReported) {
  struct Case {
    const char* why;
    std::vector<std::string> argv;
    ProcessOutcome::End end;
    int code;
  };
  const Case cases[] = {
      {"exit 0", {"/bin/sh", "-c", "exit 0"}, ProcessOutcome::End::Exited, 0},
      {"exit 3", {"/bin/sh", "-c", "exit 3"}, ProcessOutcome::End::Exited, 3},
      {"killed", {"/bin/sh", "-c", "kill -KILL $$"}, ProcessOutcome::End::Signaled, SIGKILL},
      {"terminated, though the caller blocks it", {"/bin/sh", "-c", "kill -TERM $$"}, ProcessOutcome::End::Signaled,
       SIGTERM},
      {"no such program", {(folder / "missing").string()}, ProcessOutcome::End::NotStarted, 0},
  };
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
  for (const Case& c : cases) {
    const ProcessOutcome outcome = runner.run(c.argv);
    EXPECT_EQ(outcome.end, c.end) << c.why;
    EXPECT_EQ(outcome.code, c.code) << c.why;
    EXPECT_EQ(outcome.succeeded(), c.end == ProcessOutcome::End::Exited && c.code == 0) << c.why;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace
}  // namespace talvo::platform::glib
