// The three credential messages with arbitrary bodies, and a keyring item of
// arbitrary bytes, over the deterministic backend. Checked: a credential
// message with a valid request id gets exactly one reply, with that id; one
// without gets none; a login stored with success loads back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_value.h"
#include "login/remembered_login.h"
#include "platform/fake/fake_platform.h"

namespace {

using talvo::Json;

// The abort makes libFuzzer report a crash and keep the input that led to it.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace

// One input drives a single login object through a series of messages, while stored carries what a
// later load must return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  talvo::fake::FakePlatform p;
  // The keyring may start with an item that no store here wrote. Loads are not compared with it,
  // because stored starts empty.
  p.secrets.item = in.ConsumeBool() ? std::optional<std::string>(in.ConsumeRandomLengthString(300)) : std::nullopt;
  p.settings.values[talvo::TALVORememberedLogin::kSwitchKey] = in.ConsumeBool();
  talvo::TALVORememberedLogin login(p.secrets, p.settings, p.main,
                                    p.makeSerialQueue(talvo::TALVORememberedLogin::kQueueLabel));
  std::optional<Json> stored;  // the login of the last successful store
  while (in.remaining_bytes() > 0) {
    Json body;
    if (in.ConsumeBool()) {
      // Text that does not parse becomes a null body, which is still sent.
      body = talvo::parseJson(in.ConsumeRandomLengthString(500)).value_or(Json());
    } else {
      body = Json::object();
      body["type"] = in.PickValueInArray({"credentialLoad", "credentialStore", "credentialForget"});
      if (in.ConsumeBool()) body["requestId"] = in.ConsumeBool() ? std::string("q-1") : in.ConsumeRandomLengthString(100);
      if (in.ConsumeBool()) body["email"] = in.ConsumeRandomLengthString(300);
      if (in.ConsumeBool()) body["password"] = in.ConsumeRandomLengthString(300);
    }
    std::vector<Json> replies;
    const bool accepted = login.handleMessage(body, [&replies](Json reply) { replies.push_back(std::move(reply)); });
    // replies is captured by reference and lives for one turn of the loop, so work left by the
    // message has to run here, before the count and before the vector is gone.
    p.settle();
    const Json* type = talvo::member(body, "type");
    const bool credential =
        type && (*type == "credentialLoad" || *type == "credentialStore" || *type == "credentialForget");
    if (accepted != credential) fail("accepted a message that is not a credential message, or the reverse");
    if (!accepted) continue;
    const Json* requestId = talvo::member(body, "requestId");
    const bool valid = requestId && talvo::TALVORememberedLogin::validRequestId(*requestId);
    // Fuzzed strings may hold invalid UTF-8, on which dump throws by default; replacing it lets
    // the failure be printed.
    if (replies.size() != (valid ? 1u : 0u)) fail("wrong number of replies for " + body.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!valid) continue;
    const Json& reply = replies[0];
    if (!reply.contains("requestId") || reply["requestId"] != *requestId) fail("reply for another request");
    // A reply without "ok" counts as a failed store.
    if (*type == "credentialStore" && reply.value("ok", false)) {
      stored = Json{{"email", body["email"]}, {"password", body["password"]}};
    } else if (*type == "credentialStore" || *type == "credentialForget") {
      // After a failed store or any forget, nothing is expected of the next load until another
      // store succeeds.
      stored.reset();
    }
    if (*type == "credentialLoad" && stored) {
      // A missing member reads as null and so differs from a stored string, which means a load
      // that returns no login is caught here too.
      if (reply.value("email", Json()) != (*stored)["email"] || reply.value("password", Json()) != (*stored)["password"]) {
        fail("the stored login did not load back: " + reply.dump(-1, ' ', false, Json::error_handler_t::replace));
      }
    }
  }
  return 0;
}
