// Lab reports and identifiers of any shape. Checked: a report that passes is
// an object whose compact text is what is returned, that text reads back as
// the same value, stays within the size bound and carries the identifier; the
// identifier is 1 to 100 characters of [A-Za-z0-9_-].
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_value.h"
#include "lab/lab_report.h"

namespace {

using talvo::Json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string identText = in.ConsumeRandomLengthString(120);
  const Json ident = in.ConsumeBool() ? Json(identText) : talvo::parseJson(identText).value_or(Json());
  Json report;
  if (in.ConsumeBool()) {
    report = {{"schemaVersion", 1}, {"product", "TALVO"}, {"tool", "TALVO AI PERFORMANCE LAB"}, {"reportId", ident},
              {"samples", Json::array()}};
    if (const std::optional<Json> extra = talvo::parseJson(in.ConsumeRandomLengthString(600)); extra && extra->is_object()) {
      for (const auto& item : extra->items()) report[item.key()] = item.value();
    }
  } else {
    report = talvo::parseJson(in.ConsumeRemainingBytesAsString()).value_or(Json());
  }
  const std::optional<std::string> text = talvo::validatedLabReport(&report, &ident);
  if (!text) return 0;
  if (!ident.is_string()) fail("passed with an identifier that is not a string");
  const std::string& id = ident.get_ref<const std::string&>();
  if (id.empty() || id.size() > talvo::kMaxLabReportIdLength) fail("passed with an identifier of a bad length");
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
      fail("passed with an identifier of a bad character");
    }
  }
  if (text->size() > talvo::kMaxLabReportBytes) fail("passed beyond the size bound");
  const std::optional<Json> back = talvo::parseJson(*text);
  if (!back || *back != report) fail("the compact text does not read back as the report");
  if (!back->is_object() || (*back)["reportId"] != ident) fail("passed without the identifier");
  return 0;
}
