// The lab's test fixture: a fake backend, an owner whose main view records
// what the lab evaluates in it, and a lab over fresh temporary resource and
// data folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lab/performance_lab.h"
#include "platform/fake/fake_platform.h"

namespace talvo::labtest {

namespace fs = std::filesystem;
using fake::FakePlatform;
using fake::FakeWebView;

// The owner's answers, and a main view that records what the lab evaluates in it.
class Owner final : public PerformanceLab::Delegate {
 public:
  bool labOwnerAuthorized() const override { return authorized; }
  bool labMainTrusted() const override {
    ++trustQueries;
    return trusted;
  }
  void evaluateInMainView(const std::string& script, platform::WebView::EvaluateResult done) override {
    main.evaluateForResult(script, std::move(done));
  }
  void evaluateTextInMainView(const std::string& script, platform::WebView::EvaluateText done) override {
    main.evaluateForText(script, std::move(done));
  }
  bool allowLabNavigation(const platform::NavigationAction& action, const std::string& startFile) override {
    return action.url == "file://" + startFile;
  }

  bool authorized = true;
  bool trusted = true;
  mutable int trustQueries = 0;
  FakeWebView main;
};

inline Json report(const std::string& id) {
  return {{"schemaVersion", 1}, {"product", "TALVO"}, {"tool", "TALVO AI PERFORMANCE LAB"},
          {"reportId", id},     {"samples", Json::array({1, 2})}};
}

class Lab : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/talvo-lab-XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "resources/performance_lab_web");
    std::ofstream(root / "resources/performance_lab_web/index.html") << "<html></html>";
    fs::create_directories(root / "data");
    makeLab(std::nullopt);
  }
  void TearDown() override {
    lab.reset();
    fs::remove_all(root);
  }
  // A new lab; codePython: the code runner's interpreter, or none.
  void makeLab(std::optional<std::string> codePython) {
    lab.reset();
    const PerformanceLab::Roles roles{p.mainThread(), p, p, p.processProbe(), p, p, p.processRunner()};
    lab = std::make_unique<PerformanceLab>(roles, owner, (root / "resources").string(), (root / "data").string(),
                                           std::move(codePython));
  }
  // The newest lab's view.
  FakeWebView& labView() { return *p.views.back(); }
  std::vector<std::string> labCalls(const std::string& prefix) {
    std::vector<std::string> found;
    if (p.views.empty()) return found;
    for (const std::string& script : labView().evaluations) {
      if (script.rfind(prefix, 0) == 0) found.push_back(script);
    }
    return found;
  }
  int reportFiles() {
    const fs::path folder = lab->reportFolder();
    if (!fs::exists(folder)) return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  // Switches on and answers the enable script with nothing.
  void switchOn() {
    lab->applyLabEnabled(true);
    while (owner.main.answer(true, "null")) {
    }
  }

  fs::path root;
  FakePlatform p;
  Owner owner;
  std::unique_ptr<PerformanceLab> lab;
};

}  // namespace talvo::labtest
