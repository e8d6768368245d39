#include "lab/lab_export.h"

#include "base/json_value.h"
#include "lab/lab_reports.h"
#include "lab/lab_window.h"
#include "lab/performance_lab.h"

namespace talvo {

void LabExport::run() {
  // The report of the moment of the answer: one that arrived while the
  // dialog was open is the one exported.
  const bool asked =
      reports_.last() &&
      window_.askSavePath(kLabExportName, [this, alive = guard_.token()](std::optional<std::string> path) {
        if (alive.alive() && path) reports_.exportTo(*path);
      });
  if (!asked) window_.showNativeStatus(false, "export");
}

}  // namespace talvo
