// What the lab asks of its owner: whether the owner is verified, whether the
// main view shows the trusted home page, scripts in the main view, and the
// lab view's navigation rule.
//
// Threads: main thread only, evaluation results included.
// Lifetime: the owner outlives the lab.
#pragma once

#include <functional>
#include <string>

#include "platform/shared_text.h"

namespace talvo {

namespace platform {
struct NavigationAction;
}

class LabOwner {
 public:
  // The result of a script in the main view as JSON text; ok false on an
  // evaluation error.
  using MainViewResult = std::function<void(bool ok, std::string resultJSON)>;

  virtual ~LabOwner() = default;
  // The signed-in account is the verified lab owner.
  virtual bool labOwnerAuthorized() const = 0;
  // The main view shows the trusted home page (trustedLabMain).
  virtual bool labMainTrusted() const = 0;
  // Evaluates script in the main view; done gets its result as JSON text.
  virtual void evaluateInMainView(const std::string& script, MainViewResult done) = 0;
  // Evaluates script, whose value is a string, in the main view; done gets
  // the string.
  using MainViewText = std::function<void(bool ok, platform::SharedText text)>;
  virtual void evaluateTextInMainView(const std::string& script, MainViewText done) = 0;
  // Whether the lab view may load this navigation (its start file only).
  virtual bool allowLabNavigation(const platform::NavigationAction& action, const std::string& startFile) = 0;
};

}  // namespace talvo
