// The tick answer read straight from its text gives the same render payload
// and report bytes as reading it through the value type.
#include "lab/tick_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_value.h"
#include "bench/support/lab_tick_payloads.h"
#include "lab/lab_report.h"

namespace talvo {
namespace {

// Compares two ways of reading a tick answer. TickAnswerReader works straight from the text, while
// throughValue parses the whole answer into a Json value, and its result is the reference.
// expectSame runs both on one text and asks for the same render payload, report bytes and id, or
// for nothing from both. The texts come from the benchmark's payloads, with their keys in two
// orders, and from a table of odd answers; this sample goes into all of them as "localProcess".
const Json kSample = {{"cpuPercent", 2.5}, {"rssBytes", 4096}, {"sampleIntervalMs", 1000.0}, {"source", "x"}};

// The answer read through the value type: parsed, the sample set as
// "localProcess", the report checked, the whole written out again.
std::optional<TickAnswer> throughValue(const std::string& text) {
  std::optional<Json> payload = parseJson(text);
  // Text that is not JSON and JSON that is not an object end alike, with no answer at all.
  if (!payload || !payload->is_object()) return std::nullopt;
  (*payload)["localProcess"] = kSample;
  TickAnswer answer;
  answer.report = validatedLabReport(member(*payload, "completedReport"), member(*payload, "reportId"));
  // The id is read only beside an accepted report, where the check has already shown it to be a
  // string; without one it stays empty.
  if (answer.report) answer.reportId = (*payload)["reportId"].get<std::string>();
  answer.render = compactJson(*payload).value();
  return answer;
}

// The page's text for a value, its keys in an order other than the value
// type's (a page writes them in the order it made them), "seq" first.
nlohmann::ordered_json reordered(const Json& value) {
  if (value.is_array()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Arrays keep their order, since it carries meaning; only the keys of objects inside them are
    // turned round.
    for (const Json& item : value) list.push_back(reordered(item));
    return list;
  }
  // A plain value is carried over through its text, because ordered_json is a different type from
  // Json.
  if (!value.is_object()) return nlohmann::ordered_json::parse(value.dump());
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // Walks the keys backwards at each level: {"a":1,"b":{"c":2,"d":3}} becomes
  // {"b":{"d":3,"c":2},"a":1}.
  for (auto it = value.rbegin(); it != value.rend(); ++it) object[it.key()] = reordered(it.value());
  return object;
}
// Cuts the object's opening brace and puts "seq" in its place: {"a":1,"b":2} with 7 gives
// {"seq":7,"b":2,"a":1}. The payload needs at least one member, as an empty one would leave a
// comma before the closing brace.
std::string pageText(const Json& payload, int seq) {
  return R"({"seq":)" + std::to_string(seq) + "," + reordered(payload).dump().substr(1);
}

// Has only the required keys and one sample, so a table row can change a single thing and leave
// the rest valid.
Json smallReport(const std::string& id) {
  return {{"schemaVersion", 1},
          {"product", "TALVO"},
          {"tool", "TALVO AI PERFORMANCE LAB"},
          {"reportId", id},
          {"samples", Json::array({{{"t", 1}}})}};
}

// Makes a new reader for each text, so nothing can carry over here; reuse has its own test. A
// failed ASSERT leaves only this helper, and the caller goes on to its next text.
void expectSame(const std::string& text, const std::string& why) {
  TickAnswerReader reader;
  std::optional<TickAnswer> fast = reader.read(text, kSample);
  std::optional<TickAnswer> reference = throughValue(text);
  ASSERT_EQ(fast.has_value(), reference.has_value()) << why;
  if (!fast) return;
  // Compared inside EXPECT_TRUE so that a mismatch prints the reason and not two payloads, which
  // can be large.
  EXPECT_TRUE(fast->render == reference->render) << why << ": render payloads differ";
  EXPECT_EQ(fast->report.has_value(), reference->report.has_value()) << why;
  EXPECT_TRUE(fast->report == reference->report) << why << ": reports differ";
  EXPECT_EQ(fast->reportId, reference->reportId) << why;
}

TEST(TickAnswer, TheBenchmarksPayloadsGiveTheSameBytes) {
  const Json payloads[] = {bench::livePayload(), bench::reportPayload(), bench::smallPayload()};
  for (const Json& payload : payloads) {
    const std::string text = pageText(payload, 7);
    expectSame(text, text.substr(0, 60));
    // The same payload again without "seq" and with its keys in Json's order, so the result may
    // not depend on the order the page used.
    expectSame(payload.dump(), "in the value type's own order");
  }
  TickAnswerReader reader;
  std::optional<TickAnswer> answer = reader.read(pageText(bench::reportPayload(), 1), kSample);
  // Two readers that both refused the report would also agree, so this makes sure that the payload
  // really exercises the accepted path.
  ASSERT_TRUE(answer && answer->report) << "the benchmark's report passes the check";
  EXPECT_EQ(answer->reportId, bench::kReportId);
}

// The rows name no expected result; the reference decides it. Rows with a repeated key are written
// as raw text because a Json object holds each key once. The last value counts, so the reader must
// drop a good report when a bad one follows, and accept a good one after a bad one.
TEST(TickAnswer, ReportsAndOddAnswersTable) {
  const Json good = smallReport("r-1");
  auto with = [](Json report, const char* key, Json value) {
    report[key] = std::move(value);
    return report;
  };
  struct Row {
    const char* why;
    std::string text;
  } rows[] = {
      {"a valid report", Json({{"completedReport", good}, {"reportId", "r-1"}}).dump()},
      {"ids differ", Json({{"completedReport", good}, {"reportId", "r-2"}}).dump()},
      {"an unknown key", Json({{"completedReport", with(good, "extra", 1)}, {"reportId", "r-1"}}).dump()},
      {"schemaVersion 1.0", Json({{"completedReport", with(good, "schemaVersion", 1.0)}, {"reportId", "r-1"}}).dump()},
      {"schemaVersion as text",
       Json({{"completedReport", with(good, "schemaVersion", "1")}, {"reportId", "r-1"}}).dump()},
      {"661 samples",
       Json({{"completedReport", with(good, "samples", Json(std::vector<int>(661, 0)))}, {"reportId", "r-1"}}).dump()},
      {"an id with a slash", Json({{"completedReport", with(good, "reportId", "a/b")}, {"reportId", "a/b"}}).dump()},
      {"a report that is no object", R"({"completedReport":[1],"reportId":"r-1"})"},
      {"the last of two report ids counts",
       R"({"completedReport":{"schemaVersion":1,"product":"TALVO","tool":"TALVO AI PERFORMANCE LAB","reportId":"r-1",)"
       R"("samples":[],"reportId":"r-2"},"reportId":"r-1"})"},
      {"the last of two reports counts",
       R"({"completedReport":)" + good.dump() + R"(,"reportId":"r-1","completedReport":{"product":"TALVO"}})"},
      {"the first of two reports is bad",
       R"({"completedReport":{},"reportId":"r-1","completedReport":)" + good.dump() + "}"},
      {"the page's own localProcess", R"({"localProcess":{"rssBytes":1},"zeta":1,"alpha":2,"localProcess":3})"},
      {"a number beyond 64 bits",
       R"({"big":123456789012345680000,"completedReport":)" + good.dump() + R"(,"reportId":"r-1"})"},
      {"JavaScript's number forms", R"({"a":1e21,"b":1.5e-7,"c":-0,"d":59,"e":0.1})"},
      {"escapes and keys out of byte order", R"({"é":"\u0001\/","E":"\u007f","e":{"b":1,"a":[{"y":1,"x":2}]}})"},
      {"an empty object", "{}"},
      {"null", "null"},
      {"an array", "[1,2]"},
      {"a string", R"("text")"},
      {"not JSON", "{"},
      {"a lone surrogate deep inside", R"({"a":[{"b":"\udc00"}]})"},
      {"a lone surrogate in the report", R"({"completedReport":{"\ud800":1},"reportId":"r-1"})"},
  };
  for (const Row& row : rows) expectSame(row.text, row.why);
}

// The large answer carries an accepted report and the small one has none, so a report or render
// text left over from the first would show in the second.
TEST(TickAnswer, AReaderKeepsNothingOfTheAnswerBefore) {
  TickAnswerReader reader;
  const std::string big = pageText(bench::reportPayload(), 1);
  const std::string small = pageText(bench::smallPayload(), 2);
  ASSERT_TRUE(reader.read(big, kSample));
  std::optional<TickAnswer> after = reader.read(small, kSample);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->render, throughValue(small)->render);
  EXPECT_FALSE(after->report);
  // Releasing is not the end of a reader: the next read must give the same bytes as before.
  reader.release();
  EXPECT_EQ(reader.read(small, kSample)->render, after->render) << "a released reader reads on";
}

}  // namespace
}  // namespace talvo
