// Tick answers of any shape, read straight from their text and through the
// value type: both readings must agree byte for byte (render payload, report
// and its id), and a refused text must be refused by both.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_value.h"
#include "lab/lab_report.h"
#include "lab/tick_answer.h"

namespace {

using talvo::Json;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(text.size(), 400)), text.data());
  std::abort();
}

const Json kSample = {{"cpuPercent", 2.5}, {"rssBytes", 4096}, {"sampleIntervalMs", nullptr}, {"source", "x"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static talvo::TickAnswerReader reader;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<talvo::TickAnswer> fast = reader.read(text, kSample);

  std::optional<Json> payload = talvo::parseJson(text);
  if (!payload || !payload->is_object()) {
    if (fast) fail("read what the value type refuses", text);
    return 0;
  }
  if (!fast) fail("refused what the value type reads", text);
  (*payload)["localProcess"] = kSample;
  const Json* ident = talvo::member(*payload, "reportId");
  const std::optional<std::string> report =
      talvo::validatedLabReport(talvo::member(*payload, "completedReport"), ident);
  if (fast->render != talvo::compactJson(*payload)) fail("render payloads differ", text);
  if (fast->report != report) fail("reports differ", text);
  if (report && fast->reportId != ident->get<std::string>()) fail("report ids differ", text);
  return 0;
}
