/*
 * Answers the page's load, store and forget requests for one saved login, written to the keyring
 * as a small JSON text. handleMessage checks the request and queues a Job; run builds the reply
 * and passes it to load, store or forget, which edit it in place; reply then posts it. The switch
 * goes off before the keyring is changed and comes back on only after a successful write, so a
 * failure midway leaves it off and later loads stop at the switch.
 */
#include "login/remembered_login.h"

#include <utility>

#include "base/json_value.h"
#include "base/unicode_text.h"
#include "build_settings.h"
#include "protocol/login.h"

namespace talvo {

namespace {

using platform::SecretStatus;

constexpr std::size_t kMaxRequestId = protocol::login::kMaxRequestIdUnits;
constexpr std::size_t kMaxEmail = 320;         // UTF-16 code units
constexpr std::size_t kMaxPassword = 4096;     // UTF-16 code units
constexpr std::size_t kMaxStoredData = 32768;  // bytes

constexpr const char* kRejectedMessage = "No se pudo guardar la contraseña en el llavero.";
constexpr const char* kStoreFailedMessage =
    "La sesión está iniciada, pero no se pudo guardar la contraseña en el llavero.";
constexpr const char* kForgetFailedMessage =
    "No se pudo borrar la contraseña del llavero. Inténtalo de nuevo.";
constexpr const char* kLoadFailedMessage =
    "No se pudo acceder a la contraseña del llavero. Puedes iniciar sesión escribiéndola.";
constexpr const char* kStoredInvalidMessage =
    "No se pudo recuperar la contraseña guardada. Vuelve a introducirla.";

bool requestIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The lower bound rejects empty text. Length is in UTF-16 units, so a character outside the basic
// plane counts twice: 160 emoji fill an e-mail's limit of 320.
bool lengthWithin(const std::string& text, std::size_t max) {
  std::size_t units = utf16Length(text);
  return units >= 1 && units <= max;
}

Json startReply(const std::string& requestId) {
  return Json{{"requestId", requestId}, {"ok", true}, {"enabled", false}};
}

// Leaves "enabled" at the false that startReply put there.
void fail(Json& reply, const char* message) {
  reply["ok"] = false;
  reply["message"] = message;
}

}  // namespace

std::string rememberedLoginService(std::string_view applicationId) {
  std::string service = applicationId.empty() ? "com.talvo.remote" : std::string(applicationId);
  return service + ".remembered-login";
}

TALVORememberedLogin::TALVORememberedLogin(platform::SecretStore& store,
                                           platform::Defaults& defaults,
                                           platform::MainThread& mainThread,
                                           std::unique_ptr<platform::SerialQueue> queue)
    : store_(store),
      defaults_(defaults),
      mainThread_(mainThread),
      service_(rememberedLoginService(settings::kApplicationId)),
      queue_(std::move(queue)) {}

TALVORememberedLogin::~TALVORememberedLogin() = default;

bool TALVORememberedLogin::validRequestId(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // Bytes can stand for characters here, because the loop below lets through ASCII only.
  if (text.empty() || text.size() > kMaxRequestId) return false;
  for (char c : text) {
    if (!requestIdCharacter(c)) return false;
  }
  return true;
}

bool TALVORememberedLogin::handleMessage(const Json& body, Completion completion) {
  const std::string* type = stringMember(body, "type");
  if (!type) return false;
  Kind kind;
  if (*type == protocol::login::kLoadType) {
    kind = Kind::Load;
  } else if (*type == protocol::login::kStoreType) {
    kind = Kind::Store;
  } else if (*type == protocol::login::kForgetType) {
    kind = Kind::Forget;
  } else {
    return false;
  }

  const Json* requestId = member(body, "requestId");
  // The type was recognised, so the message counts as handled, but there is no usable id to
  // address an answer to.
  if (!requestId || !validRequestId(*requestId)) return true;

  Job job{requestId->get<std::string>(), kind, {}, {}, std::move(completion)};
  if (kind == Kind::Store) {
    const std::string* email = stringMember(body, "email");
    const std::string* password = stringMember(body, "password");
    bool valid = email && lengthWithin(*email, kMaxEmail) && password && lengthWithin(*password, kMaxPassword) &&
                 validUtf8WithoutControls(*email);
    if (!valid) {
      // Rejected before anything is queued: switch and keyring stay as they were, so a login saved
      // earlier survives a bad request.
      Json rejected = startReply(job.requestId);
      fail(rejected, kRejectedMessage);
      reply(std::move(rejected), std::move(job.completion));
      return true;
    }
    job.email = *email;
    job.password = *password;
  }
  // The lambda must be mutable, or the captured job would be const and could not be moved into
  // run.
  queue_->async([this, job = std::move(job)]() mutable { run(std::move(job)); });
  return true;
}

void TALVORememberedLogin::run(Job job) {
  Json result = startReply(job.requestId);
  switch (job.kind) {
    case Kind::Forget:
      forget(result);
      break;
    case Kind::Store:
      store(job, result);
      break;
    case Kind::Load:
      load(result);
      break;
  }
  reply(std::move(result), std::move(job.completion));
}

void TALVORememberedLogin::forget(Json& reply) {
  // Done first so that even if the removal fails, later loads stop at the switch. An item that is
  // already absent counts as forgotten.
  defaults_.setBool(kSwitchKey, false);
  if (store_.remove() == SecretStatus::Failure) fail(reply, kForgetFailedMessage);
}

void TALVORememberedLogin::store(const Job& job, Json& reply) {
  defaults_.setBool(kSwitchKey, false);
  // Fails only for text that is not UTF-8; the keyring is then not touched.
  std::optional<std::string> secret =
      compactJson(Json{{"email", job.email}, {"password", job.password}});
  SecretStatus status = SecretStatus::Failure;
  if (secret) {
    status = store_.update(*secret);
    // Adding only after NotFound means an existing item is updated in place and keeps its label.
    if (status == SecretStatus::NotFound) status = store_.add(*secret, kLabel);
  }
  // A login whose switch could not be turned on would never be loaded again:
  // that is no success either.
  bool stored = status == SecretStatus::Success && defaults_.setBool(kSwitchKey, true);
  reply["ok"] = stored;
  reply["enabled"] = stored;
  if (!stored) reply["message"] = kStoreFailedMessage;
}

void TALVORememberedLogin::load(Json& reply) {
  // A switch that is off is a normal answer: ok true, enabled false, and no keyring access.
  if (!defaults_.boolForKey(kSwitchKey)) return;
  std::string data;
  SecretStatus status = store_.load(data);
  if (status == SecretStatus::NotFound) {
    // The item is gone, so the switch follows it and the next load skips the keyring.
    defaults_.setBool(kSwitchKey, false);
    return;
  }
  // Size is checked before parsing. The switch stays on, so a later load tries again.
  if (status == SecretStatus::Failure || data.size() > kMaxStoredData) {
    fail(reply, kLoadFailedMessage);
    return;
  }
  std::optional<Json> login = parseJson(data);
  const std::string* email = login ? stringMember(*login, "email") : nullptr;
  const std::string* password = login ? stringMember(*login, "password") : nullptr;
  // The lengths are checked again because the item may hold anything; the control-character rule
  // for e-mails applies only when storing.
  if (!email || !lengthWithin(*email, kMaxEmail) || !password ||
      !lengthWithin(*password, kMaxPassword)) {
    fail(reply, kStoredInvalidMessage);
    return;
  }
  reply["enabled"] = true;
  reply["email"] = *email;
  reply["password"] = *password;
}

void TALVORememberedLogin::reply(Json reply, Completion completion) {
  mainThread_.post([reply = std::move(reply), completion = std::move(completion)]() mutable {
    completion(std::move(reply));
  });
}

}  // namespace talvo
