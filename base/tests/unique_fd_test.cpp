/*
 * Checks the ownership rules of UniqueFd and the write loop of writeAll on real pipes. Whether a
 * descriptor was closed is asked of the kernel, and a forked child counts the bytes that arrive.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>

namespace talvo {
namespace {

// F_GETFD changes nothing and fails with EBADF on a closed descriptor.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesOnScopeEndAndHandsOnWhenMoved) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int readEnd = ends[0];
  UniqueFd writer(ends[1]);
  {
    UniqueFd reader(readEnd);
    UniqueFd moved(std::move(reader));
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(moved.get(), readEnd);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.ok());
    EXPECT_TRUE(isOpen(readEnd));
  }
  EXPECT_FALSE(isOpen(readEnd));
  EXPECT_FALSE(UniqueFd().ok());
  {
    // Two objects hold this descriptor until release empties one, so that the inner scope's end
    // does not close it under writer.
    UniqueFd released(writer.get());
    EXPECT_EQ(released.release(), ends[1]);
    EXPECT_FALSE(released.ok());
  }
  EXPECT_TRUE(isOpen(ends[1])) << "a released descriptor stays open";
}

TEST(UniqueFdTest, WriteAllWritesEveryByteThroughShortWrites) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  // More than a pipe holds at once: the writer forks a reader to drain it.
  const std::string data(1 << 20, 'x');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must drop its copy of the write end, or its read would never see the end of the
    // data.
    writer = UniqueFd();
    std::size_t got = 0;
    char buffer[65536];
    ssize_t n;
    while ((n = read(reader.get(), buffer, sizeof buffer)) > 0) got += static_cast<std::size_t>(n);
    // _exit skips the destructors and exit handlers inherited from the test process.
    _exit(got == data.size() ? 0 : 1);
  }
  reader = UniqueFd();
  EXPECT_TRUE(writeAll(writer.get(), data));
  // Closing the last write end ends the child's loop; waiting before that would block both
  // processes.
  writer = UniqueFd();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(UniqueFdTest, WriteAllFailsOnAClosedReader) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  UniqueFd writer(ends[1]);
  // By default SIGPIPE would kill the test process; ignored, write returns -1 with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writeAll(writer.get(), "data"));
}

}  // namespace
}  // namespace talvo
