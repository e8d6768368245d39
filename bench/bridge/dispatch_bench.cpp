// Main-thread time of one page message in the dispatcher: the text handed over
// by the backend, the parse, the gate and the routing of a full 32 KiB file
// chunk (43,692 base64 characters) to the file queue. Prints microseconds per
// message beside nlohmann's parser alone on the same text, measured in the
// same run. Goal: at most 30 us per message.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/talvo_cloud.h"
#include "platform/fake/fake_platform.h"

using Clock = std::chrono::steady_clock;

int main() {
  constexpr int kMessages = 4800;
  char pattern[] = "/tmp/talvo-bench-dispatch-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  talvo::fake::FakePlatform platform;
  platform.resources = (root / "resources").string();
  platform.home = root.string();
  platform.desktop = (root / "Desktop").string();
  talvo::TALVOCloud cloud(platform);
  cloud.applicationDidFinishLaunching();
  platform.view->url = "https://localhost/trial/1.1.1/preview";
  platform.settle();

  const std::string data(43692, 'Q');
  const talvo::platform::FrameFacts frame{true, platform.view->url, "https", "localhost", 0};
  const std::string relay =
      nlohmann::json{{"type", "fileChunk"}, {"requestId", "c1"}, {"id", "bench"}, {"data", data}}.dump();
  auto* fileQueue = platform.queue("com.talvo.file-transfer");

  double dispatcherSeconds = 0;
  for (int i = 0; i < kMessages; ++i) {
    const auto start = Clock::now();
    std::string handedOver = relay;  // the backend's conversion of the posted string
    platform.viewDelegate->pageMessage(*platform.view, "talvoMac", frame, std::move(handedOver));
    dispatcherSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (i % 64 == 63) {
      fileQueue->drain();  // outside the timed part: the file queue's own work
      platform.main.runPending();
    }
  }

  double nlohmannSeconds = 0;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    auto value = nlohmann::json::parse(relay);
    nlohmannSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }

  const double perMessage = dispatcherSeconds / kMessages * 1e6;
  const double perNlohmann = nlohmannSeconds / 200 * 1e6;
  std::printf("dispatcher main-thread time: %.1f us per %zu-byte message (goal <= 30 us)\n", perMessage,
              relay.size());
  std::printf("nlohmann parse alone:        %.1f us per message (ratio dispatcher/nlohmann %.2f)\n", perNlohmann,
              perMessage / perNlohmann);
  std::filesystem::remove_all(root);
  return 0;
}
