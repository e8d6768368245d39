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

bool validIdent(const std::string& ident) {
  if (ident.empty() || ident.size() > kMaxLabReportIdLength) return false;
  for (char c : ident) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool knownKey(const std::string& key) {
  for (const char* known : protocol::lab::kReportKeys) {
    if (key == known) return true;
  }
  return false;
}

// Opens (making it 0700 when missing) the folder name inside parent, never
// through a symbolic link.
UniqueFd openFolder(int parent, const char* name) {
  UniqueFd folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.ok() || errno != ENOENT) return folder;
  if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::optional<std::string> validatedLabReport(const Json* report, const Json* ident) {
  if (!report || !report->is_object() || !ident || !ident->is_string()) return std::nullopt;
  const std::string& id = ident->get_ref<const std::string&>();
  if (!validIdent(id)) return std::nullopt;
  for (const auto& item : report->items()) {
    if (!knownKey(item.key())) return std::nullopt;
  }
  const Json* version = member(*report, "schemaVersion");
  if (!version || !version->is_number() || version->get<double>() != 1.0) return std::nullopt;
  const std::string* product = stringMember(*report, "product");
  if (!product || *product != "TALVO") return std::nullopt;
  const std::string* tool = stringMember(*report, "tool");
  if (!tool || *tool != "TALVO AI PERFORMANCE LAB") return std::nullopt;
  const std::string* reportId = stringMember(*report, "reportId");
  if (!reportId || *reportId != id) return std::nullopt;
  const Json* samples = member(*report, "samples");
  if (!samples || !samples->is_array() || samples->size() > kMaxLabReportSamples) return std::nullopt;
  std::optional<std::string> data = compactJson(*report);
  if (!data || data->empty() || data->size() > kMaxLabReportBytes) return std::nullopt;
  return data;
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
  UniqueFd folder(open(dataFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return std::nullopt;
  for (const char* name : kReportPath) {
    folder = openFolder(folder.get(), name);
    if (!folder.ok()) return std::nullopt;
  }
  const std::string name = randomUpperUUID() + ".json";
  UniqueFd file(openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.ok()) return std::nullopt;
  if (!writeAll(file.get(), data) || fsync(file.get()) != 0 || fsync(folder.get()) != 0) {
    // A partial file would be taken for a report; it goes.
    unlinkat(folder.get(), name.c_str(), 0);
    return std::nullopt;
  }
  return path() + "/" + name;
}

}  // namespace talvo
