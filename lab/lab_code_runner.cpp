#include "lab/lab_code_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/local_files.h"
#include "base/json_value.h"
#include "base/unique_fd.h"
#include "base/uuid_text.h"
#include "lab/atomic_file.h"

namespace talvo {

namespace {

Json status(const char* state, const char* message) { return {{"status", state}, {"message", message}}; }

// The text of a regular file of at most limit bytes. Opened without
// following a link and without waiting (a FIFO would block the open and every
// read); its size is taken from the open file, and at most limit + 1 bytes
// are read, so a file that grew past the limit meanwhile is still refused.
std::optional<std::string> readBoundedRegularFile(const std::string& path, std::size_t limit) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd.ok() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  bool ok = true;
  while (text.size() <= limit) {
    const ssize_t got = read(fd.get(), buffer, std::min(sizeof buffer, limit + 1 - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!ok || text.size() > limit) return std::nullopt;
  return text;
}

// One run, on its own thread: the request file, the process, the failure
// status. Empty when the run succeeded.
std::optional<Json> performRun(platform::ProcessRunner& runner, const LabCodeConfig& config,
                               const std::string& resourceDir, const std::string& action,
                               const std::optional<std::string>& report) {
  // -I: isolated, so that neither the environment (PYTHONPATH, PYTHONSTARTUP
  // and the like) nor the user's site folder or the working directory add
  // code to what the interpreter runs.
  const std::string script = resourceDir + "/" + kLabCodeScript;
  const std::string configFile = resourceDir + "/" + kLabCodeConfigFile;
  std::vector<std::string> argv = {config.python, "-I", script, "--config", configFile, "--action", action};
  bool failed = false;
  std::optional<std::string> requestPath;
  if (report) {
    const bool folder = makeFolders(config.state, 0700);
    requestPath = config.state + "/request-" + randomUpperUUID() + ".json";
    failed = !folder || !writeFileAtomically(*requestPath, *report);
    argv.insert(argv.end(), {"--report", *requestPath});
  }
  if (!failed) failed = !runner.run(argv).succeeded();
  if (requestPath) unlink(requestPath->c_str());
  if (!failed) return std::nullopt;
  Json failure = readLabCodeStatusFile(config.state).value_or(Json{{"status", "error"}});
  failure["message"] = kLabCodeInterrupted;
  return failure;
}

}  // namespace

std::optional<Json> readLabCodeStatusFile(const std::string& stateFolder) {
  std::optional<std::string> text =
      readBoundedRegularFile(stateFolder + "/" + kLabCodeStatusFile, kMaxLabCodeStatusBytes);
  if (!text) return std::nullopt;
  std::optional<Json> parsed = parseJson(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

bool leftoverRequestName(std::string_view name) {
  constexpr std::string_view prefix = "request-";
  constexpr std::string_view suffix = ".json";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  return canonicalUpperUUID(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

void removeLeftoverRequestFiles(const std::string& stateFolder) {
  const int folder = open(stateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  const int listingFD = dup(folder);
  DIR* listing = listingFD < 0 ? nullptr : fdopendir(listingFD);
  if (!listing) {
    if (listingFD >= 0) close(listingFD);
    close(folder);
    return;
  }
  const uid_t user = geteuid();
  // Best effort, entry by entry: one that cannot be examined or removed stays.
  while (const dirent* entry = readdir(listing)) {
    struct stat seen {};
    if (leftoverRequestName(entry->d_name) && fstatat(folder, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(seen.st_mode) && seen.st_uid == user) {
      unlinkat(folder, entry->d_name, 0);
    }
  }
  closedir(listing);
  close(folder);
}

LabCodeRunner::LabCodeRunner(platform::MainThread& main, platform::DetachedWork& detached,
                             platform::ProcessRunner& processes, platform::SerialQueue& labQueue,
                             std::optional<LabCodeConfig> config, std::string resourceDir, StatusSink sink)
    : main_(main),
      detached_(detached),
      processes_(processes),
      labQueue_(labQueue),
      config_(std::move(config)),
      resourceDir_(std::move(resourceDir)),
      sink_(std::move(sink)) {
  if (config_) labQueue_.async([state = config_->state] { removeLeftoverRequestFiles(state); });
}

void LabCodeRunner::pollLabCode() {
  if (reading_) return;
  if (!config_) {
    sink_(status("unavailable", kLabCodeNoConfigRefresh));
    return;
  }
  reading_ = true;
  labQueue_.async([this, alive = guard_.token(), &main = main_, state = config_->state] {
    Json read = readLabCodeStatusFile(state).value_or(status("idle", kLabCodeIdle));
    main.post([this, alive, read = std::move(read)] {
      if (!alive.alive()) return;
      reading_ = false;
      // While a run is going, "preparing" stays until the script says it
      // is analysing.
      const std::string* shown = stringMember(read, "status");
      if (busy_ && !(shown && *shown == "analyzing")) return;
      sink_(read);
    });
  });
}

void LabCodeRunner::runLabCode(const std::string& action, std::optional<std::string> report) {
  if (!config_) {
    sink_(status("unavailable", kLabCodeNoConfigRun));
    return;
  }
  if (busy_) return;
  if (!report && action == "prepare") {
    sink_(status("error", kLabCodeNoReport));
    return;
  }
  // Set before the run is handed out: two runs never overlap.
  busy_ = true;
  sink_(status("preparing", kLabCodePreparing));
  auto failure = std::make_shared<std::optional<Json>>();
  detached_.runDetached(
      [failure, &runner = processes_, config = *config_, resourceDir = resourceDir_, action,
       report = std::move(report)] { *failure = performRun(runner, config, resourceDir, action, report); },
      [this, alive = guard_.token(), failure] {
        if (!alive.alive()) return;
        busy_ = false;
        if (*failure) {
          sink_(**failure);
        } else {
          pollLabCode();
        }
      });
}

}  // namespace talvo
