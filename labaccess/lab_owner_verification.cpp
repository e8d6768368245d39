/*
 * Takes the page's request to prove the lab owner, holds the resulting authorisation and answers
 * the page. verifyLabAccount closes the lab and takes two tickets, one for the request and one for
 * the page load; deliver acts only if both are still current.
 */
#include "labaccess/lab_owner_verification.h"

#include "base/json_value.h"
#include "bridge/message.h"

namespace talvo {

LabOwnerVerification::LabOwnerVerification(platform::HttpsClientMaker& https, platform::MainThread& main,
                                           const std::string& serviceHost, bool autoStartRequested, Delegate& delegate)
    : delegate_(delegate), access_(https, main, serviceHost), autoStartRequested_(autoStartRequested) {}

void LabOwnerVerification::verifyLabAccount(const Json& body) {
  const std::string* requestId = stringMember(body, "requestId");
  if (!requestId) return;
  const std::size_t length = utf16Length(*requestId);
  if (length < 1 || length > 96) return;

  labAccountGeneration_.advance();
  const Generation::Ticket accountTicket = labAccountGeneration_.ticket();
  const Generation::Ticket pageTicket = delegate_.labAccessPageTicket();
  // Reset before verifyToken, which for a malformed token calls deliver before it returns.
  ownerAuthorized_ = false;
  delegate_.labAccessApplyLabEnabled(false);
  access_.verifyToken(member(body, "token"),
                      [this, alive = guard_.token(), id = *requestId, accountTicket, pageTicket](bool allowed) {
                        if (alive.alive()) deliver(id, accountTicket, pageTicket, allowed);
                      });
}

void LabOwnerVerification::withdraw() {
  labAccountGeneration_.advance();
  ownerAuthorized_ = false;
  access_.cancel();
}

void LabOwnerVerification::deliver(const std::string& requestId, Generation::Ticket accountTicket,
                                   Generation::Ticket pageTicket, bool allowed) {
  // A newer request, a navigation or a page that is no longer the trusted
  // home page since the request: the answer is not for the page now shown.
  if (!labAccountGeneration_.current(accountTicket) || !delegate_.labAccessPageCurrent(pageTicket)) return;
  // Set before the lab is switched on below, since the delegate allows that only while
  // ownerAuthorized() is true.
  ownerAuthorized_ = allowed;
  if (std::optional<std::string> script = pageCall(kLabOwnerAccessCall, {{"requestId", requestId}, {"allowed", allowed}})) {
    delegate_.labAccessEvaluate(*script);
  }
  if (allowed && autoStartRequested_) {
    // Used up by the first yes, so a later yes authorises without switching the lab on.
    autoStartRequested_ = false;
    delegate_.labAccessApplyLabEnabled(true);
  }
}

}  // namespace talvo
