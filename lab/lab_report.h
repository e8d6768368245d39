// Lab reports: the schema check and compact re-serialisation of a report that
// the hosted page completed, and the private folder the reports are saved in.
//
// Threads: validatedLabReport is a pure function (the main thread calls it).
// A LabReportFolder lives on the lab queue ("com.talvo.performance-reports")
// and is used only by work on it. Lifetime: owned by the lab's QueueBound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "protocol/lab.h"

namespace talvo {

inline constexpr std::size_t kMaxLabReportBytes = protocol::lab::kMaxReportBytes;
inline constexpr std::size_t kMaxLabReportSamples = protocol::lab::kMaxReportSamples;
inline constexpr std::size_t kMaxLabReportIdLength = protocol::lab::kMaxReportIdLength;

// What the report check reads of a report and the id that came with it,
// whichever reader took them from the answer. A member that is missing or of
// another type is left empty.
struct LabReportFacts {
  bool isObject = false;
  bool keysKnown = true;  // every key is one of the report keys
  std::optional<double> schemaVersion;
  std::optional<std::string_view> product;
  std::optional<std::string_view> tool;
  std::optional<std::string_view> reportId;
  std::optional<std::size_t> sampleCount;  // when "samples" is an array
  std::optional<std::string_view> ident;   // the answer's "reportId"
};

bool isLabReportKey(std::string_view key);

// The report is an object of the lab report schema whose "reportId" equals
// the id, and the id is 1 to 100 characters of [A-Za-z0-9_-].
bool labReportFactsValid(const LabReportFacts& facts);

// The validated report data: data, the report's compact JSON, when the facts
// are valid and data is 1 byte to 4 MiB.
std::optional<std::string> checkedLabReport(const LabReportFacts& facts, std::string data);

// The same check of a report and id read into the value type. Either
// argument may be missing (null) or of any type; then, as on any failed
// check, empty.
std::optional<std::string> validatedLabReport(const Json* report, const Json* ident);

// The report folder below a data folder ($XDG_DATA_HOME).
class LabReportFolder {
 public:
  explicit LabReportFolder(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}

  // Writes data to a new file named "<UPPER-CASE UUID>.json", mode 0600, in
  // the report folder, which is made (0700 for each folder made) when
  // missing. The data folder must exist; no part of the path below it may be
  // a symbolic link. The file and its folder are flushed to disk; a write
  // that fails leaves no file behind. The path of the file on success.
  std::optional<std::string> save(const std::string& data);

  // The report folder's path.
  std::string path() const;

 private:
  const std::string dataFolder_;
};

}  // namespace talvo
