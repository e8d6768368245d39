// Main-thread time of one page message in the dispatcher: the text handed over
// by the backend, the parse, the gate and the routing of a full 32 KiB file
// chunk (43,692 base64 characters) to the file queue. Prints microseconds per
// message (wall and the thread's CPU) for the text handed over as the GTK
// backend does it, pointing into the buffer of the message that brought it
// (a piece goes on to the file queue unparsed), beside nlohmann's parser
// alone on the same text, all in the same run.
// Each way runs in a child process of its own after a warm-up round: in one
// process the allocator's state left by one way changes the other's figure.
// Goal: at most 30 us per message.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/talvo_cloud.h"
#include "base/json_value.h"
#include "bench/support/bench_support.h"
#include "platform/fake/fake_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 4800;

double perMessage(double seconds) { return seconds / kMessages * 1e6; }

// Dispatches the messages through a fresh controller on the fake platform and
// prints the time per message.
void measure(const char* label) {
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
  const talvo::FrameFacts frame{true, platform.view->url, "https", "localhost", 0};
  const std::string relay =
      nlohmann::json{{"type", "fileChunk"}, {"requestId", "c1"}, {"id", "bench"}, {"data", data}}.dump();
  const auto batch = std::make_shared<const std::string>(relay);
  auto* fileQueue = platform.queue("com.talvo.file-transfer");

  double seconds = 0;
  double cpuSeconds = 0;
  for (int round = 0; round < 2; ++round) {  // the first round warms up
    seconds = 0;
    cpuSeconds = 0;
    for (int i = 0; i < kMessages; ++i) {
      const auto start = Clock::now();
      const double cpuStart = talvo::bench::threadCpuSeconds();
      // The backend's body: a share of the message's own buffer.
      talvo::platform::SharedText handedOver{std::shared_ptr<const char>(batch, batch->data()), batch->size()};
      platform.viewDelegate->pageMessage(*platform.view, "talvoMac", frame, std::move(handedOver));
      cpuSeconds += talvo::bench::threadCpuSeconds() - cpuStart;
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      if (i % 64 == 63) {
        platform.viewDelegate->pageMessagesEnd(*platform.view);
        fileQueue->drain();  // outside the timed part: the file queue's own work
        platform.main.runPending();
      }
    }
  }
  std::printf("  %-32s %.1f us (CPU %.1f) per %zu-byte message\n", label, perMessage(seconds),
              perMessage(cpuSeconds), relay.size());
  std::filesystem::remove_all(root);
}

void measureNlohmann() {
  const std::string relay =
      nlohmann::json{{"type", "fileChunk"}, {"requestId", "c1"}, {"id", "bench"}, {"data", std::string(43692, 'Q')}}
          .dump();
  double seconds = 0;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    auto value = nlohmann::json::parse(relay);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::printf("  %-32s %.1f us per message\n", "nlohmann parse alone:", seconds / 200 * 1e6);
}

// Runs work in a child process and waits for it; false when it failed.
template <typename Work>
bool inChild(Work work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    work();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  std::printf("dispatcher main-thread time (goal <= 30 us):\n");
  const bool ok = inChild([] { measure("handed over as the backend does:"); }) && inChild(measureNlohmann);
  return ok ? 0 : 1;
}
