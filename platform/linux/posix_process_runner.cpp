/*
 * Starts a program with posix_spawn, waits for it to end and turns its wait status into a
 * ProcessOutcome. run() keeps a SpawnSetup on its stack: configure() must succeed before the spawn
 * call uses it, and its destructor releases it on each return path. Failures up to the spawn give
 * an empty outcome, later ones Signaled with code 0.
 */
#include "platform/linux/posix_process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace talvo::platform::glib {

namespace {

// The spawn attributes and file actions, destroyed with the object.
class SpawnSetup {
 public:
  SpawnSetup() {
    attrOK_ = posix_spawnattr_init(&attr_) == 0;
    actionsOK_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  // Each flag guards its own object, since destroying one whose init failed is undefined.
  ~SpawnSetup() {
    if (attrOK_) posix_spawnattr_destroy(&attr_);
    if (actionsOK_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Stops at the first call that fails and returns false; the half-filled setup must then not be
  // used.
  bool configure() {
    if (!attrOK_ || !actionsOK_) return false;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Ignored signals stay ignored across exec: every one goes back to its
    // default action, as a blocked one would stay blocked without the mask.
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attrOK_ = false;
  bool actionsOK_ = false;
};

}  // namespace

ProcessOutcome PosixProcessRunner::run(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  SpawnSetup setup;
  if (!setup.configure()) return {};
  std::vector<char*> args;
  // The pointers borrow argv's strings, so argv must stay unchanged until the spawn returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  // argv[0] is taken as a path, with no PATH search.
  if (posix_spawn(&child, argv[0].c_str(), setup.actions(), setup.attr(), args.data(), environ) != 0) return {};
  int status = 0;
  pid_t waited = 0;
  // A signal handler can interrupt the wait; without the retry the child would stay unreaped.
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Not waitable (reaped elsewhere): its outcome is unknown, so not a success.
  if (waited != child) return {ProcessOutcome::End::Signaled, 0};
  // "exit 3" gives {Exited, 3}, a SIGKILL {Signaled, 9}.
  if (WIFEXITED(status)) return {ProcessOutcome::End::Exited, WEXITSTATUS(status)};
  return {ProcessOutcome::End::Signaled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace talvo::platform::glib
