// The controller's side of the owner check: the page's "performanceLabAccount"
// message, the lab authorisation it yields, and the answer to the page.
//
// A request is accepted only with a "requestId" of 1 to 96 UTF-16 code units;
// accepting it raises labAccountGeneration, withdraws the authorisation and
// switches the lab off while the question is open. The answer is delivered
// only while labAccountGeneration and the home page's load are those of the
// request and the main view is on the trusted home page; it sets the
// authorisation, goes to the page as
// window.TalvoLabOwnerAccess?.result?.({"allowed","requestId"}) and, the first
// time it is yes with the auto-start requested (a development run), switches
// the lab on.
//
// Threads: main thread only, the delegate's calls included.
// Lifetime: owned by the controller; a pending answer holds it weakly.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/weak_guard.h"
#include "labaccess/lab_account_access.h"
#include "platform/main_thread.h"
#include "platform/roles.h"

namespace talvo {

class LabOwnerVerification {
 public:
  // What the check needs of the controller; main thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The home page's load now, and whether an answer begun under it may
    // still be delivered (same load, main view on the trusted home page).
    virtual Generation::Ticket labAccessPageTicket() const = 0;
    virtual bool labAccessPageCurrent(Generation::Ticket ticket) const = 0;
    // Evaluates the answer's script in the main view, ignoring the result.
    virtual void labAccessEvaluate(const std::string& script) = 0;
    // Switches the lab; on only while ownerAuthorized() is true.
    virtual void labAccessApplyLabEnabled(bool enabled) = 0;
  };

  // The account request goes through https; its answer comes back through main.
  LabOwnerVerification(platform::HttpsClientMaker& https, platform::MainThread& main, const std::string& serviceHost,
                       bool autoStartRequested, Delegate& delegate);

  // A "performanceLabAccount" message from the trusted home page.
  void verifyLabAccount(const Json& body);
  // A navigation of the main view started: whatever is open is dropped and
  // the authorisation withdrawn. The caller switches the lab off.
  void withdraw();
  // Abandons the account request in flight (at quit, at navigation).
  void cancel() { access_.cancel(); }

  bool ownerAuthorized() const { return ownerAuthorized_; }
  bool autoStartRequested() const { return autoStartRequested_; }
  std::uint64_t labAccountGeneration() const { return labAccountGeneration_.value(); }
  const TALVOLabAccountAccess& access() const { return access_; }

 private:
  void deliver(const std::string& requestId, Generation::Ticket accountTicket, Generation::Ticket pageTicket,
               bool allowed);

  Delegate& delegate_;
  TALVOLabAccountAccess access_;
  Generation labAccountGeneration_;
  bool ownerAuthorized_ = false;
  bool autoStartRequested_;
  WeakGuard guard_;
};

}  // namespace talvo
