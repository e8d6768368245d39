// The export of the last report: the save dialog over the lab window, then
// the write on the lab queue; the lab page is told the outcome.
//
// Threads: main thread only, the dialog's answer included. Lifetime: owned
// by PerformanceLab, after the window and the reports it uses; an answer
// that comes after its destruction is dropped.
#pragma once

#include "base/weak_guard.h"

namespace talvo {

class LabReports;
class LabWindow;

class LabExport {
 public:
  LabExport(LabWindow& window, LabReports& reports) : window_(window), reports_(reports) {}
  LabExport(const LabExport&) = delete;
  LabExport& operator=(const LabExport&) = delete;

  // Without a last report or a lab window, only a failed status.
  void run();

 private:
  LabWindow& window_;
  LabReports& reports_;
  WeakGuard guard_;
};

}  // namespace talvo
