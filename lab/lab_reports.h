// The reports the hosted page completes: each one checked, kept as the last
// report and saved once per id; the lab queue ("com.talvo.performance-reports")
// that writes the report files and the exports.
//
// Threads: the ids, the last report and every outcome belong to the main
// thread. The writes run on the lab queue, each outcome coming back by
// MainThread::post, checked against the lifetime token.
// Lifetime: owned by PerformanceLab. Destroying it runs the queued writes and
// drops their outcomes.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"
#include "base/weak_guard.h"
#include "lab/lab_report.h"
#include "platform/queue_bound.h"
#include "platform/roles.h"

namespace talvo {

class LabReports {
 public:
  // The outcome of a native file action ("save", "export") for the lab page.
  using StatusSink = std::function<void(bool ok, const std::string& action)>;

  // dataFolder: $XDG_DATA_HOME, below which the report folder lies.
  LabReports(platform::MainThread& main, platform::QueueMaker& queues, const std::string& dataFolder,
             StatusSink status);
  LabReports(const LabReports&) = delete;
  LabReports& operator=(const LabReports&) = delete;

  // Checks a report an answer carried and, when valid, keeps and saves it.
  // The validated report data, when there was one.
  std::optional<std::string> accept(const Json& answer);
  // Keeps and saves a report that has passed the check.
  void keep(const std::string& data, const std::string& ident);
  // Writes the last report to path, replacing the file there; nothing
  // without a last report.
  void exportTo(const std::string& path);
  // Waits for the queued writes.
  void drain();

  const std::optional<std::string>& last() const { return last_; }
  const std::string& folder() const { return folder_; }
  // The lab queue, shared with the code runner.
  platform::SerialQueue& queue() { return queue_.queue(); }

 private:
  platform::MainThread& main_;
  StatusSink status_;
  const std::string folder_;
  std::set<std::string> ids_;  // ids accepted for saving, being written or written
  std::optional<std::string> last_;
  platform::QueueBound<LabReportFolder> queue_;
  WeakGuard guard_;
};

}  // namespace talvo
