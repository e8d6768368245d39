#include "lab/lab_reports.h"

#include <memory>
#include <utility>

#include "base/json_value.h"
#include "lab/atomic_file.h"
#include "lab/performance_lab.h"

namespace talvo {

LabReports::LabReports(platform::MainThread& main, platform::QueueMaker& queues, const std::string& dataFolder,
                       StatusSink status)
    : main_(main),
      status_(std::move(status)),
      folder_(LabReportFolder(dataFolder).path()),
      queue_(queues.makeSerialQueue(kLabQueueLabel), std::make_unique<LabReportFolder>(dataFolder)) {}

std::optional<std::string> LabReports::accept(const Json& answer) {
  const Json* ident = member(answer, "reportId");
  std::optional<std::string> data = validatedLabReport(member(answer, "completedReport"), ident);
  if (!data) return std::nullopt;
  keep(*data, ident->get<std::string>());
  return data;
}

void LabReports::keep(const std::string& data, const std::string& ident) {
  last_ = data;
  // The id is taken here, on the main thread, before the write is queued:
  // a second delivery of it never reaches the queue.
  if (!ids_.insert(ident).second) return;
  queue_.post([this, alive = guard_.token(), &main = main_, data, ident](LabReportFolder& folder) {
    const bool saved = folder.save(data).has_value();
    main.post([this, alive, ident, saved] {
      if (!alive.alive()) return;
      // A failed id may be delivered again and saved then.
      if (!saved) ids_.erase(ident);
      status_(saved, "save");
    });
  });
}

void LabReports::exportTo(const std::string& path) {
  if (!last_) return;
  queue_.post([this, alive = guard_.token(), &main = main_, path, data = *last_](LabReportFolder&) {
    const bool written = writeFileAtomically(path, data);
    main.post([this, alive, written] {
      if (alive.alive()) status_(written, "export");
    });
  });
}

void LabReports::drain() {
  queue_.sync([](LabReportFolder&) {});
}

}  // namespace talvo
