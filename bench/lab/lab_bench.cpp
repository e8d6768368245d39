// Main-thread cost of the lab's report and tick work, beside a bare parse and
// serialise of the same JSON measured in the same run:
//  1. a 4 MiB report with 660 samples: the tick's reading of the answer text
//     (render payload with "localProcess", the report checked and written
//     compactly), against simdjson's parse plus minify and against
//     nlohmann's parse plus dump. Goal: at most 3 times the bare simdjson
//     pass.
//  2. one whole tick with a small answer through the fake backend: sample,
//     tick script, answer, render payload. Goal: under 1 ms.
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json_value.h"
#include "lab/performance_lab.h"
#include "lab/tick_answer.h"
#include "platform/fake/fake_platform.h"

using Clock = std::chrono::steady_clock;

namespace {

// The mean over all rounds, not the best one, so a slow first round counts in the figure.
template <class F>
double microseconds(int rounds, F&& work) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

// Lengthens the note of all 660 samples by 40 characters a pass, about 26,400 bytes, until the
// report's text reaches 4,000,000 bytes. The result wraps that report in an answer, so it is
// slightly longer.
std::string bigAnswer() {
  talvo::Json report = {{"schemaVersion", 1}, {"product", "TALVO"}, {"tool", "TALVO AI PERFORMANCE LAB"},
                        {"reportId", "bench-1"}, {"samples", talvo::Json::array()}};
  std::string text;
  for (int i = 0; text.size() < 4000000; ++i) {
    report["samples"] = talvo::Json::array();
    for (int s = 0; s < 660; ++s) {
      report["samples"].push_back({{"t", s}, {"cpuPercent", 12.5 + s % 7}, {"rssBytes", 123456789 + s},
                                   {"frameMs", talvo::Json::array()}, {"note", std::string(40 + i * 40, 'n')}});
      // frameMs was pushed as an empty array and is filled in place, 20 values to a sample.
      for (int f = 0; f < 20; ++f) report["samples"].back()["frameMs"].push_back(16.6 + f * 0.01);
    }
    text = report.dump();
  }
  return talvo::Json{{"completedReport", report}, {"reportId", "bench-1"}}.dump();
}

// Stands in for the lab's owner: it grants what the lab asks and sends scripts to a fake main
// view, where they wait until the benchmark calls answer.
class Owner final : public talvo::PerformanceLab::Delegate {
 public:
  bool labOwnerAuthorized() const override { return true; }
  bool labMainTrusted() const override { return true; }
  void evaluateInMainView(const std::string& script, talvo::platform::WebView::EvaluateResult done) override {
    main.evaluateForResult(script, std::move(done));
  }
  void evaluateTextInMainView(const std::string& script, talvo::platform::WebView::EvaluateText done) override {
    main.evaluateForText(script, std::move(done));
  }
  bool allowLabNavigation(const talvo::platform::NavigationAction&, const std::string&) override { return true; }
  talvo::fake::FakeWebView main;
};

}  // namespace

int main() {
  const std::string answer = bigAnswer();
  constexpr int kRounds = 10;

  // Collects the sizes of the results so that the measured work has a visible use and cannot be
  // optimised away; main also returns failure when it is still zero.
  std::size_t sink = 0;
  talvo::TickAnswerReader reader;
  const talvo::Json sample = {{"cpuPercent", 2.5}, {"rssBytes", 4096}, {"source", "controller-process"}};
  const double lab = microseconds(kRounds, [&] {
    const std::optional<talvo::TickAnswer> read = reader.read(answer, sample);
    // Adds to sink only when the answer was read and its report came through.
    sink += read && read->report ? read->render.size() + read->report->size() : 0;
  });
  const double nlohmannBare = microseconds(kRounds, [&] { sink += talvo::Json::parse(answer).dump().size(); });
  // Declared outside the rounds so that its buffers are reused. An element points into the
  // parser's memory, so it must be minified before the next parse.
  simdjson::dom::parser parser;
  const double simdjsonBare = microseconds(kRounds, [&] {
    simdjson::dom::element element = parser.parse(answer);
    sink += simdjson::minify(element).size();
  });

  char pattern[] = "/tmp/talvo-bench-lab-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  std::filesystem::create_directories(root / "resources/performance_lab_web");
  std::ofstream(root / "resources/performance_lab_web/index.html") << "<html></html>";
  double tick = 0;
  {
    // The block destroys the lab before the owner and platform it refers to, and all of them
    // before the temporary folder is deleted.
    talvo::fake::FakePlatform platform;
    Owner owner;
    const talvo::PerformanceLab::Roles roles{platform.mainThread(),   platform, platform,
                                             platform.processProbe(), platform, platform,
                                             platform.processRunner()};
    talvo::PerformanceLab performanceLab(roles, owner, (root / "resources").string(), root.string());
    performanceLab.applyLabEnabled(true);
    // Answers what switching the lab on left waiting, until answer returns false, so that the
    // first timed tick does not meet older scripts.
    while (owner.main.answer(true, "null")) {
    }
    const std::string small = R"({"run":{"state":"running","left":287},"fps":59.8,"loopDelayMs":1.2})";
    // pollLab sends the tick script and the answer completes it within the same call, so one round
    // is one whole tick without a main loop.
    tick = microseconds(2000, [&] {
      performanceLab.pollLab();
      owner.main.answer(true, small);
    });
    // at throws if the lab never made its view, so a run in which the lab did not start cannot
    // print a figure.
    sink += platform.views.at(0)->evaluations.size();
  }
  std::filesystem::remove_all(root);

  std::printf("report of %zu bytes, 660 samples: the tick's reading %.0f us\n", answer.size(), lab);
  std::printf("  bare simdjson parse + minify %.0f us (ratio %.2f, goal <= 3)\n", simdjsonBare, lab / simdjsonBare);
  std::printf("  bare nlohmann parse + dump %.0f us (ratio %.2f)\n", nlohmannBare, lab / nlohmannBare);
  std::printf("small tick, main thread: %.1f us (goal < 1000)\n", tick);
  // Exit status 0 needs a non-zero sink.
  return sink == 0;
}
