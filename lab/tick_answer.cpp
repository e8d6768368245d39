/*
 * Turns an answer's JSON text into compact JSON with the process sample set under "localProcess",
 * and picks out a completed report. While the object is written, read notes where
 * "completedReport" lands in the output and which value "reportId" has; the report is checked
 * after that and cut from the finished text. If the parser stops on a number, the answer is parsed
 * again as a Json value and both results come from there. Parser and buffer are reused, so views
 * into a parsed answer last only until the next parse.
 */
#include "lab/tick_answer.h"

#include <simdjson.h>

#include <utility>

#include "base/json_text.h"
#include "base/json_value.h"
#include "lab/lab_report.h"

namespace talvo {

namespace {

constexpr std::string_view kLocalProcess = "localProcess";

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
      // A later occurrence overwrites an earlier one even when its type is wrong:
      // {"schemaVersion":1,"schemaVersion":"x"} ends with no version.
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
  // ident is null when the answer has no "reportId", so it is dereferenced only after the report
  // has passed the check.
  if (result.report) result.reportId = ident->get<std::string>();
  std::optional<std::string> render = compactJson(*payload);
  if (!render) return std::nullopt;
  result.render = std::move(*render);
  return result;
}

}  // namespace

TickAnswerReader::TickAnswerReader() : parser_(std::make_unique<simdjson::dom::parser>()) {}

// Defined here because the header only declares the parser, and unique_ptr needs the complete type
// to delete it.
TickAnswerReader::~TickAnswerReader() = default;

void TickAnswerReader::release() {
  parser_ = std::make_unique<simdjson::dom::parser>();
  // Swapping with an empty string gives the buffer up; clear() would keep its capacity.
  std::string().swap(text_);
}

std::optional<TickAnswer> TickAnswerReader::read(std::string_view answer, const Json& sample) {
  // The false passed to parse stops simdjson from making a padded copy of its own, so the spare
  // room must already be allocated behind the text.
  text_.reserve(answer.size() + kJsonReadPadding);
  text_.assign(answer);
  auto parsed = parser_->parse(text_.data(), text_.size(), false);
  if (parsed.error() == simdjson::NUMBER_ERROR || parsed.error() == simdjson::NUMBER_OUT_OF_RANGE) {
    return readThroughValue(answer, sample);
  }
  if (parsed.error() || !parsed.value_unsafe().is_object()) return std::nullopt;
  std::optional<std::string> sampleText = compactJson(sample);
  if (!sampleText) return std::nullopt;

  TickAnswer result;
  std::string& out = result.render;
  out.reserve(answer.size() + sampleText->size() + kLocalProcess.size() + 8);
  std::optional<simdjson::dom::element> report;
  std::optional<simdjson::dom::element> ident;
  std::size_t reportStart = 0;
  std::size_t reportEnd = 0;
  const SetMember sampleMember{kLocalProcess, *sampleText};
  const bool written = appendCompactObject(
      simdjson::dom::object(parsed.value_unsafe()), &sampleMember,
      [&](std::string_view key, simdjson::dom::element value, std::size_t start, std::size_t end) {
        if (key == "completedReport") {
          report = value;
          reportStart = start;
          reportEnd = end;
        } else if (key == "reportId") {
          ident = value;
        }
      },
      out);
  if (!written) return std::nullopt;

  // "reportId" may come after "completedReport", so the check waits until the whole object has
  // been walked.
  if (report) {
    const LabReportFacts facts = reportFacts(*report, ident);
    if (labReportFactsValid(facts)) {
      // The bounds are offsets into out, not pointers, so they hold even if out reallocated while
      // it grew.
      result.report = checkedLabReport(facts, out.substr(reportStart, reportEnd - reportStart));
      if (result.report) result.reportId = std::string(*facts.ident);
    }
  }
  return result;
}

}  // namespace talvo
