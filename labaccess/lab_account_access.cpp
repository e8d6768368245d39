/*
 * Asks the account endpoint whether a token is the lab owner's and reports yes or no through a
 * completion. verifyToken drops the earlier request, checks the token's shape, then sends one GET;
 * the client's result is judged in its callback and the verdict posted to the main thread. Each
 * request carries a ticket of generation_, so a verdict that was already posted when cancel() ran
 * is discarded.
 */
#include "labaccess/lab_account_access.h"

#include <algorithm>
#include <utility>

#include "base/json_value.h"
#include "build_settings.h"

namespace talvo {

bool TALVOLabTokenIsValid(const Json* token) {
  if (!token || !token->is_string()) return false;
  const std::string& text = token->get_ref<const std::string&>();
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool TALVOLabProfileIsOwner(std::string_view body, int status) {
  // The size is tested before parsing, so an oversized body is never parsed.
  if (status != 200 || body.size() > TALVOLabAccountAccess::kMaxProfileBytes) return false;
  const std::optional<Json> profile = parseJson(body);
  if (!profile || !profile->is_object()) return false;
  const std::string* email = stringMember(*profile, "email");
  if (!email || !TALVOLabEmailIsOwner(*email, settings::kLabOwnerEmail)) return false;
  const Json* verified = member(*profile, "email_verified");
  return verified && verified->is_boolean() && verified->get<bool>();
}

bool TALVOLabEmailIsOwner(std::string_view email, std::string_view ownerEmail) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(email.begin(), email.end(), ownerEmail.begin(), ownerEmail.end(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

TALVOLabAccountAccess::TALVOLabAccountAccess(platform::HttpsClientMaker& https, platform::MainThread& main,
                                             const std::string& serviceHost)
    : https_(https), main_(main), accountURL_("https://" + serviceHost + "/v1/account") {}

void TALVOLabAccountAccess::cancel() {
  // Destroying the session cannot recall a verdict already posted to the main thread; the raised
  // generation makes its ticket stale.
  generation_.advance();
  session_.reset();
}

void TALVOLabAccountAccess::verifyToken(const Json* token, Completion completion) {
  cancel();
  if (!TALVOLabTokenIsValid(token)) {
    completion(false);
    return;
  }
  // Taken after cancel() has raised the generation; a ticket from before it would be stale at
  // once.
  const Generation::Ticket ticket = generation_.ticket();
  session_ = https_.makeHttpsClient();
  platform::HttpsRequest request{
      accountURL_,
      {{"Authorization", "Bearer " + token->get<std::string>()}, {"Accept", "application/json"}},
      // One byte over the bound is enough to tell a body that is too long.
      kMaxProfileBytes + 1,
      kTimeLimit,
  };
  session_->get(request, [this, alive = guard_.token(), ticket,
                          completion = std::move(completion)](platform::HttpsResult result) mutable {
    // A redirect is the final response (its status is not 200); a response
    // for any other URL does not count.
    const bool allowed = result.outcome == platform::HttpsOutcome::Completed && result.finalURL == accountURL_ &&
                         TALVOLabProfileIsOwner(result.body, result.status);
    main_.post([this, alive, ticket, allowed, completion = std::move(completion)] {
      // The guard comes first: generation_ is a member and may be read only while this object
      // exists.
      if (!alive.alive() || !generation_.current(ticket)) return;
      // Cleared before the completion, which may call verifyToken again; a reset after it would
      // destroy the new request.
      session_.reset();
      completion(allowed);
    });
  });
}

}  // namespace talvo
