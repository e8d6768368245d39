// Starting a program and waiting for it to end.
//
// Threads: run() blocks until the program ends, without a time limit, so it
// is called from a background thread, never from the main thread or a serial
// queue that others wait for. Lifetime: owned by the backend for the whole
// run; a run still waiting when the application ends is not waited for.
#pragma once

#include <string>
#include <vector>

namespace talvo::platform {

struct ProcessOutcome {
  enum class End { NotStarted, Exited, Signaled };
  End end = End::NotStarted;
  int code = 0;  // the exit status, or the number of the signal that ended it

  bool succeeded() const { return end == End::Exited && code == 0; }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0], an absolute path, with argv as its arguments. The working
  // directory and the environment are the application's; standard input,
  // output and error are the null device. The program starts with no
  // blocked signal, every signal at its default action and no open
  // descriptor besides 0, 1 and 2.
  virtual ProcessOutcome run(const std::vector<std::string>& argv) = 0;
};

}  // namespace talvo::platform
