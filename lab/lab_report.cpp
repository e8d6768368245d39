/*
 * Checks a report by collecting facts about it first and judging them afterwards, then stores
 * accepted text as a new file. The text views in the facts point into the caller's Json, which
 * must stay alive and unchanged until the check is done. Saving does not check again:
 * LabReportFolder writes whatever bytes it gets, so validation has to come first.
 */
#include "lab/lab_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "base/local_files.h"
#include "base/json_value.h"
#include "base/unique_fd.h"
#include "base/uuid_text.h"
#include "build_settings.h"

namespace talvo {

namespace {

// The folders from the data folder down to the reports.
constexpr std::array<const char*, 4> kReportPath = {settings::kDataFolderNames[0], settings::kDataFolderNames[1],
                                                    "PerformanceLab", "reports"};

// Compares bytes against ASCII ranges, so the locale plays no part: "run-7_a" passes, while "a.b",
// "a/b" and any accented letter fail.
bool validIdent(std::string_view ident) {
  if (ident.empty() || ident.size() > kMaxLabReportIdLength) return false;
  for (char c : ident) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The view refers to the string inside the Json, hence get_ref: a view of a copy would dangle on
// return.
std::optional<std::string_view> stringView(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// Opens (making it 0700 when missing) the folder name inside parent, never
// through a symbolic link.
UniqueFd openFolder(int parent, const char* name) {
  UniqueFd folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A link in this place fails with an error other than ENOENT, so it is returned as a failure and
  // nothing is created.
  if (folder.ok() || errno != ENOENT) return folder;
  // EEXIST means the folder appeared after the first open; the second open decides whether it is a
  // real folder.
  if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

bool isLabReportKey(std::string_view key) {
  for (const char* known : protocol::lab::kReportKeys) {
    if (key == known) return true;
  }
  return false;
}

bool labReportFactsValid(const LabReportFacts& facts) {
  if (!facts.isObject || !facts.ident || !validIdent(*facts.ident) || !facts.keysKnown) return false;
  // An empty optional never equals a plain value, so a missing member fails here without a test of
  // its own.
  if (facts.schemaVersion != 1.0 || facts.product != "TALVO" || facts.tool != "TALVO AI PERFORMANCE LAB") {
    return false;
  }
  // Two empty optionals would be equal; the ident test above rules that out. An empty samples
  // array counts as 0 and passes.
  return facts.reportId == facts.ident && facts.sampleCount && *facts.sampleCount <= kMaxLabReportSamples;
}

std::optional<std::string> checkedLabReport(const LabReportFacts& facts, std::string data) {
  if (!labReportFactsValid(facts) || data.empty() || data.size() > kMaxLabReportBytes) return std::nullopt;
  return data;
}

std::optional<std::string> validatedLabReport(const Json* report, const Json* ident) {
  if (!report || !report->is_object()) return std::nullopt;
  LabReportFacts facts;
  facts.isObject = true;
  // One unknown key makes this false for good.
  for (const auto& item : report->items()) facts.keysKnown = facts.keysKnown && isLabReportKey(item.key());
  if (const Json* version = member(*report, "schemaVersion"); version && version->is_number()) {
    facts.schemaVersion = version->get<double>();
  }
  facts.product = stringView(member(*report, "product"));
  facts.tool = stringView(member(*report, "tool"));
  facts.reportId = stringView(member(*report, "reportId"));
  if (const Json* samples = member(*report, "samples"); samples && samples->is_array()) {
    facts.sampleCount = samples->size();
  }
  facts.ident = stringView(ident);
  // Checked before the report is written out: most answers carry none.
  if (!labReportFactsValid(facts)) return std::nullopt;
  // The size limit applies to this compact text, not to the answer as it arrived.
  std::optional<std::string> data = compactJson(*report);
  if (!data) return std::nullopt;
  return checkedLabReport(facts, std::move(*data));
}

std::string LabReportFolder::path() const {
  std::string result = dataFolder_;
  for (const char* name : kReportPath) result += std::string("/") + name;
  return result;
}

std::optional<std::string> LabReportFolder::save(const std::string& data) {
  // Folder by folder from the data folder down, each opened without
  // following a link, so no link on the path can redirect the write even if
  // one appears while it runs.
  if (!makeFolders(dataFolder_, 0700)) return std::nullopt;
  // No O_NOFOLLOW here: the data folder itself may be a link, unlike the folders below it.
  UniqueFd folder(open(dataFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return std::nullopt;
  for (const char* name : kReportPath) {
    // The child is opened before the assignment replaces the parent's descriptor, which the lookup
    // needs.
    folder = openFolder(folder.get(), name);
    if (!folder.ok()) return std::nullopt;
  }
  const std::string name = randomUpperUUID() + ".json";
  // With O_EXCL a name already taken fails the save instead of overwriting a report.
  UniqueFd file(openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.ok()) return std::nullopt;
  // The contents are flushed before the folder entry that names them.
  if (!writeAll(file.get(), data) || fsync(file.get()) != 0 || fsync(folder.get()) != 0) {
    // A partial file would be taken for a report; it goes.
    unlinkat(folder.get(), name.c_str(), 0);
    return std::nullopt;
  }
  return path() + "/" + name;
}

}  // namespace talvo
