// The remembered login: the sign-in e-mail and password kept as one keyring
// item, a settings switch that says whether one exists, and the three
// credential messages of the page ("credentialLoad", "credentialStore",
// "credentialForget").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/message.h"
#include "platform/main_thread.h"
#include "platform/secret_store.h"
#include "platform/serial_queue.h"

namespace talvo {

// Keyring service name for an application id: the id, or "com.talvo.remote"
// when it is empty, followed by ".remembered-login".
std::string rememberedLoginService(std::string_view applicationId);

// Threads: handleMessage runs on the main thread and only validates and copies.
// Every keyring call and every read or write of the switch runs on the serial
// queue handed in (label "com.talvo.remembered-login"), one job at a time in
// arrival order; the store and settings are touched nowhere else. Replies reach
// the completion on the main thread through MainThread::post, never before
// handleMessage has returned. Destruction finishes the queued jobs first.
class TALVORememberedLogin {
 public:
  using Completion = std::function<void(Json reply)>;

  static constexpr const char* kQueueLabel = "com.talvo.remembered-login";
  static constexpr const char* kSwitchKey = "TALVORememberedLoginEnabled";
  static constexpr const char* kAccount = "primary-login";
  static constexpr const char* kLabel = "TALVO · Contraseña recordada";

  TALVORememberedLogin(platform::SecretStore& store, platform::Defaults& defaults,
                       platform::MainThread& mainThread,
                       std::unique_ptr<platform::SerialQueue> queue);
  ~TALVORememberedLogin();
  TALVORememberedLogin(const TALVORememberedLogin&) = delete;
  TALVORememberedLogin& operator=(const TALVORememberedLogin&) = delete;

  // Returns whether "type" names a credential message. An accepted message
  // with a valid request id gets exactly one reply; one with an invalid
  // request id gets none. The completion must not be empty.
  bool handleMessage(const Json& body, Completion completion);

  // 1 to 96 characters, each from [a-zA-Z0-9-_.].
  static bool validRequestId(const Json& value);

  const std::string& service() const { return service_; }

 private:
  enum class Kind { Load, Store, Forget };
  struct Job {
    std::string requestId;
    Kind kind;
    std::string email;     // store only
    std::string password;  // store only
    Completion completion;
  };

  void run(Job job);
  void store(const Job& job, Json& reply);
  void forget(Json& reply);
  void load(Json& reply);
  void reply(Json reply, Completion completion);

  platform::SecretStore& store_;
  platform::Defaults& defaults_;
  platform::MainThread& mainThread_;
  const std::string service_;
  // Declared last: destroyed first, so queued jobs finish while the rest lives.
  std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace talvo
