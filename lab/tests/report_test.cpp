// The report schema check and the report folder on a real file system.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/json_value.h"
#include "lab/lab_report.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// Checks the two steps a finished report passes before it is on disk. validatedLabReport takes the
// report and the answer's id, and gives back the compact JSON text or nothing. LabReportFolder
// then writes such a text to a new file below a data folder and returns its path, or nothing on
// failure. The schema tests start from one valid report and change it; the folder tests use real
// files, links and permissions in a temporary folder.
Json validReport(const std::string& id, std::size_t samples = 3) {
  Json report = {{"schemaVersion", 1},
                 {"product", "TALVO"},
                 {"tool", "TALVO AI PERFORMANCE LAB"},
                 {"reportId", id},
                 {"summary", {{"cpu", 1.5}}},
                 {"diagnostics", Json::array()},
                 {"createdAtUtc", "2024-01-01T00:00:00Z"}};
  report["samples"] = Json::array();
  for (std::size_t i = 0; i < samples; ++i) report["samples"].push_back({{"t", i}});
  return report;
}

// Rows about the id's form put the same id in the report and in the answer, so the form alone
// decides. Only the row with differing ids tests the comparison of the two.
TEST(LabReport, SchemaTable) {
  struct Case {
    const char* why;
    Json report;
    Json ident;
    bool valid;
  };
  const std::string id100(100, 'a');
  const std::string id101(101, 'a');
  // Both helpers take the report by value, so base stays valid for the rows that follow.
  auto with = [](Json report, const char* key, Json value) {
    report[key] = std::move(value);
    return report;
  };
  auto without = [](Json report, const char* key) {
    report.erase(key);
    return report;
  };
  const Json base = validReport("run-1_A");
  // The non-ASCII id is split into two literals because a "b" straight after \xB1 would be read as
  // another hex digit.
  const Case cases[] = {
      {"a valid report", base, "run-1_A", true},
      {"schemaVersion 1.0 is the number 1", with(base, "schemaVersion", 1.0), "run-1_A", true},
      {"only the required keys", without(without(without(base, "summary"), "diagnostics"), "createdAtUtc"),
       "run-1_A", true},
      {"an id of 0 characters", with(base, "reportId", ""), "", false},
      {"an id of 100 characters", with(base, "reportId", id100), id100, true},
      {"an id of 101 characters", with(base, "reportId", id101), id101, false},
      {"an id with a dot", with(base, "reportId", "a.b"), "a.b", false},
      {"an id with a slash", with(base, "reportId", "a/b"), "a/b", false},
      {"an id with a space", with(base, "reportId", "a b"), "a b", false},
      {"an id with a non-ASCII letter", with(base, "reportId", "a\xC3\xB1" "b"), "a\xC3\xB1" "b", false},
      {"the id is not a string", with(base, "reportId", 7), 7, false},
      {"one extra key", with(base, "extra", true), "run-1_A", false},
      {"no samples", without(base, "samples"), "run-1_A", false},
      {"samples not an array", with(base, "samples", Json::object()), "run-1_A", false},
      {"660 samples", validReport("x", 660), "x", true},
      {"661 samples", validReport("x", 661), "x", false},
      {"schemaVersion 2", with(base, "schemaVersion", 2), "run-1_A", false},
      {"schemaVersion as a string", with(base, "schemaVersion", "1"), "run-1_A", false},
      {"schemaVersion true", with(base, "schemaVersion", true), "run-1_A", false},
      {"product in another case", with(base, "product", "Talvo"), "run-1_A", false},
      {"another tool", with(base, "tool", "TALVO AI PERFORMANCE LAB "), "run-1_A", false},
      {"reportId differs from the answer's", base, "run-2", false},
      {"the report is not an object", Json::array({base}), "run-1_A", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> data = validatedLabReport(&c.report, &c.ident);
    EXPECT_EQ(data.has_value(), c.valid) << c.why;
    if (data) {
      // The text is the report as it came: a schemaVersion of 1.0 passes as the number 1 but is
      // still written as 1.0.
      EXPECT_EQ(*data, c.report.dump()) << c.why << ": compact re-serialisation";
    }
  }
  // A null pointer stands for a member the answer does not have. Either one missing is enough to
  // refuse, without the other being at fault.
  EXPECT_FALSE(validatedLabReport(nullptr, nullptr));
  const Json ident = "run-1_A";
  EXPECT_FALSE(validatedLabReport(&base, nullptr));
  EXPECT_FALSE(validatedLabReport(nullptr, &ident));
}

// The bound itself is allowed and one byte more is refused. Padding "summary" works because the
// check does not ask what type its value has.
TEST(LabReport, SizeBoundIsOnTheCompactJson) {
  Json report = validReport("big", 1);
  const Json ident = "big";
  const std::size_t bare = report.dump().size();
  report["summary"] = "";  // adds "summary":"" (12 bytes with the comma)
  const std::size_t withEmpty = report.dump().size();
  // Each 'x' takes one byte and needs no escape, so the size with an empty summary plus the pad
  // length lands exactly on the bound. With 200 bytes bare and a bound of 1000, the pad would be
  // 800.
  report["summary"] = std::string(kMaxLabReportBytes - withEmpty, 'x');
  ASSERT_EQ(report.dump().size(), kMaxLabReportBytes);
  EXPECT_TRUE(validatedLabReport(&report, &ident));
  report["summary"] = std::string(kMaxLabReportBytes - withEmpty + 1, 'x');
  EXPECT_FALSE(validatedLabReport(&report, &ident));
  EXPECT_GT(bare, 0u);
}

// The data folder is one level below the temporary root, so link targets can stand beside it,
// outside the data folder, and still be removed with the root.
class ReportFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/talvo-lab-test-XXXXXX";
    root = mkdtemp(pattern);
    data = root / "data";
    fs::create_directories(data);
  }
  void TearDown() override { fs::remove_all(root); }
  static unsigned mode(const fs::path& path) {
    struct stat info {};
    // lstat describes a link itself, not its target. If it fails, info stays zeroed and the mode
    // reads as 0, which matches none of the expected modes.
    lstat(path.c_str(), &info);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so an unexpected special bit fails the comparison too.
    return info.st_mode & 07777;
  }
  fs::path root, data;
};

TEST_F(ReportFolder, WritesAPrivateFileNamedByAnUpperCaseUUID) {
  LabReportFolder folder(data.string());
  const std::optional<std::string> path = folder.save("{\"a\":1}");
  ASSERT_TRUE(path);
  const fs::path file(*path);
  EXPECT_EQ(file.parent_path(), data / "TALVO-Trial-1.1.1/Control/PerformanceLab/reports");
  // The fixed 4 and the [89AB] are the version and variant digits of a random UUID; lower-case
  // digits would not match.
  EXPECT_TRUE(std::regex_match(file.filename().string(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.json")));
  EXPECT_EQ(mode(file), 0600u);
  // Walks up from reports through PerformanceLab and Control to TALVO-Trial-1.1.1. It stops before
  // the data folder, whose own mode is not the saver's concern.
  for (fs::path dir = file.parent_path(); dir != data; dir = dir.parent_path()) EXPECT_EQ(mode(dir), 0700u) << dir;
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"a\":1}");
  const std::optional<std::string> second = folder.save("{}");
  ASSERT_TRUE(second);
  // Even a second save through the same object gets a new name, so no report replaces an earlier
  // one.
  EXPECT_NE(*second, *path);
}

TEST_F(ReportFolder, AnExistingFolderKeepsItsPermissions) {
  const fs::path reports = data / "TALVO-Trial-1.1.1/Control/PerformanceLab/reports";
  fs::create_directories(reports);
  // Set by chmod because the mode from create_directories depends on the umask. 0750 differs from
  // the 0700 given to new folders, so a save that reset the mode would be seen.
  chmod(reports.c_str(), 0750);
  EXPECT_TRUE(LabReportFolder(data.string()).save("{}"));
  EXPECT_EQ(mode(reports), 0750u);
}

TEST_F(ReportFolder, ASymbolicLinkAnywhereBelowTheDataFolderFailsEverySave) {
  for (const char* linked : {"TALVO-Trial-1.1.1", "TALVO-Trial-1.1.1/Control", "TALVO-Trial-1.1.1/Control/PerformanceLab",
                             "TALVO-Trial-1.1.1/Control/PerformanceLab/reports"}) {
    // remove_all deletes a link without following it, so the previous round's target needs its own
    // removal.
    fs::remove_all(data);
    fs::remove_all(root / "elsewhere");
    // Makes the parents of the link's place. The last folder is removed again below, because a
    // link cannot be made where a folder stands.
    fs::create_directories(data / linked);
    fs::create_directories(root / "elsewhere");
    fs::remove_all(data / linked);
    // The link points to a real folder that holds the rest of the path.
    fs::create_directory_symlink(root / "elsewhere", data / linked);
    // Follows the link and makes the remaining folders inside its target. The whole path then
    // exists, so a save that followed links would succeed; only the refusal of links can make it
    // fail.
    fs::create_directories(data / "TALVO-Trial-1.1.1/Control/PerformanceLab/reports");
    LabReportFolder folder(data.string());
    EXPECT_FALSE(folder.save("{}")) << linked;
    // The same object is asked twice, so the refusal must hold for later saves and not just for
    // the first.
    EXPECT_FALSE(folder.save("{}")) << linked << ", again";
    for (const auto& entry : fs::recursive_directory_iterator(root / "elsewhere")) {
      EXPECT_NE(entry.path().extension(), ".json") << linked << ": nothing written through the link";
    }
  }
}

// Links are refused below the data folder only: the data folder itself, and
// the folders above it, are the user's own choice.
TEST_F(ReportFolder, ADataFolderThatIsALinkIsUsedAsItIs) {
  const fs::path moved = root / "other-disk";
  fs::create_directories(moved);
  const fs::path linkedData = root / "linked-data";
  fs::create_directory_symlink(moved, linkedData);
  const std::optional<std::string> path = LabReportFolder(linkedData.string()).save("{}");
  ASSERT_TRUE(path);
  // Looks for the file by its name under the real folder, which shows that the save went through
  // the link.
  EXPECT_TRUE(fs::exists(moved / "TALVO-Trial-1.1.1/Control/PerformanceLab/reports" / fs::path(*path).filename()));
}

}  // namespace
}  // namespace talvo
