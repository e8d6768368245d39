#include "lab/tick_answer.h"

#include <simdjson.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "base/json_value.h"
#include "lab/lab_report.h"

namespace talvo {

namespace {

constexpr std::string_view kLocalProcess = "localProcess";

// The answer's top-level members in the order the value type keeps them,
// the sample taking the place of any "localProcess" the page sent.
struct Member {
  std::string_view key;
  simdjson::dom::element value;
  bool sample = false;
};

std::optional<std::string_view> stringOf(simdjson::dom::element value) {
  if (!value.is_string()) return std::nullopt;
  return value.get_string().value_unsafe();
}

// What the report check needs of a report, each key's last occurrence
// counting as in the value type.
LabReportFacts reportFacts(simdjson::dom::element report, std::optional<simdjson::dom::element> ident) {
  LabReportFacts facts;
  if (ident) facts.ident = stringOf(*ident);
  if (!report.is_object()) return facts;
  facts.isObject = true;
  for (auto field : simdjson::dom::object(report)) {
    facts.keysKnown = facts.keysKnown && isLabReportKey(field.key);
    if (field.key == "schemaVersion") {
      facts.schemaVersion =
          field.value.is_number() ? std::optional<double>(field.value.get_double().value_unsafe()) : std::nullopt;
    } else if (field.key == "product") {
      facts.product = stringOf(field.value);
    } else if (field.key == "tool") {
      facts.tool = stringOf(field.value);
    } else if (field.key == "reportId") {
      facts.reportId = stringOf(field.value);
    } else if (field.key == "samples") {
      facts.sampleCount =
          field.value.is_array() ? std::optional<std::size_t>(simdjson::dom::array(field.value).size()) : std::nullopt;
    }
  }
  return facts;
}

// The answers the fast reader cannot write exactly, through the value type.
std::optional<TickAnswer> readThroughValue(std::string_view answer, const Json& sample) {
  std::optional<Json> payload = parseJson(answer);
  if (!payload || !payload->is_object()) return std::nullopt;
  (*payload)["localProcess"] = sample;
  TickAnswer result;
  const Json* ident = member(*payload, "reportId");
  result.report = validatedLabReport(member(*payload, "completedReport"), ident);
  if (result.report) result.reportId = ident->get<std::string>();
  std::optional<std::string> render = compactJson(*payload);
  if (!render) return std::nullopt;
  result.render = std::move(*render);
  return result;
}

}  // namespace

TickAnswerReader::TickAnswerReader() : parser_(std::make_unique<simdjson::dom::parser>()) {}

TickAnswerReader::~TickAnswerReader() = default;

void TickAnswerReader::release() {
  parser_ = std::make_unique<simdjson::dom::parser>();
  std::string().swap(text_);
}

std::optional<TickAnswer> TickAnswerReader::read(std::string_view answer, const Json& sample) {
  text_.reserve(answer.size() + kJsonReadPadding);
  text_.assign(answer);
  auto parsed = parser_->parse(text_.data(), text_.size(), false);
  if (parsed.error() == simdjson::NUMBER_ERROR || parsed.error() == simdjson::NUMBER_OUT_OF_RANGE) {
    return readThroughValue(answer, sample);
  }
  if (parsed.error() || !parsed.value_unsafe().is_object()) return std::nullopt;
  std::optional<std::string> sampleText = compactJson(sample);
  if (!sampleText) return std::nullopt;

  std::vector<Member> members;
  for (auto field : simdjson::dom::object(parsed.value_unsafe())) {
    if (field.key != kLocalProcess) members.push_back({field.key, field.value});
  }
  members.push_back({kLocalProcess, {}, true});
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });

  TickAnswer result;
  std::string& out = result.render;
  out.reserve(answer.size() + sampleText->size() + kLocalProcess.size() + 8);
  std::optional<simdjson::dom::element> report;
  std::optional<simdjson::dom::element> ident;
  std::size_t reportStart = 0;
  std::size_t reportEnd = 0;
  out.push_back('{');
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    // Of equal keys the last one is kept.
    if (i + 1 < members.size() && members[i + 1].key == m.key) continue;
    if (holdsLoneSurrogate(m.key)) return std::nullopt;
    if (out.size() > 1) out.push_back(',');
    appendJsonString(m.key, out);
    out.push_back(':');
    if (m.sample) {
      out.append(*sampleText);
      continue;
    }
    const std::size_t start = out.size();
    if (!appendCompactJson(m.value, out)) return std::nullopt;
    if (m.key == "completedReport") {
      report = m.value;
      reportStart = start;
      reportEnd = out.size();
    } else if (m.key == "reportId") {
      ident = m.value;
    }
  }
  out.push_back('}');

  if (report) {
    const LabReportFacts facts = reportFacts(*report, ident);
    if (labReportFactsValid(facts)) {
      result.report = checkedLabReport(facts, out.substr(reportStart, reportEnd - reportStart));
      if (result.report) result.reportId = std::string(*facts.ident);
    }
  }
  return result;
}

}  // namespace talvo
