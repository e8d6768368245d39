// Replacing a file through a temporary one beside it: the folder is found
// from the path's text, whatever its form.
#include "lab/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace talvo {
namespace {

namespace fs = std::filesystem;

// Gives the whole file as text. A file that cannot be opened reads the same as an empty one, so
// comparisons should be with text that is not empty.
std::string contents(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

TEST(AtomicFile, EveryFormOfPathReplacesTheFileAndLeavesNothingBeside) {
  char pattern[] = "/tmp/talvo-atomic-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "sub");
  const fs::path before = fs::current_path();
  // The relative cases resolve against root. The former folder is restored at the end, before root
  // is removed.
  fs::current_path(root);
  struct Case {
    std::string path;  // as written; relative ones from root
    fs::path written;
  };
  const Case cases[] = {
      {(root / "sub/a.json").string(), root / "sub/a.json"},
      {root.string() + "//sub//b.json", root / "sub/b.json"},
      {"c.json", root / "c.json"},
      {"sub/d.json", root / "sub/d.json"},
      {"./sub/../e.json", root / "e.json"},
  };
  for (const Case& c : cases) {
    // The target exists beforehand, so this tests replacement. The stream creates it with the
    // umask's usual mode, often 0644; finding 0600 afterwards shows the mode comes from the
    // writer.
    std::ofstream(c.written) << "old";
    EXPECT_TRUE(writeFileAtomically(c.path, "{\"new\":true}")) << c.path;
    EXPECT_EQ(contents(c.written), "{\"new\":true}") << c.path;
    EXPECT_EQ(fs::status(c.written).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << c.path;
  }
  for (const fs::path& folder : {root, root / "sub"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      // A leftover is recognised by a leading dot in its name; both folders that received files
      // are searched.
      EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
    }
  }
  EXPECT_FALSE(writeFileAtomically((root / "missing/f.json").string(), "x")) << "no folder, no file";
  fs::current_path(before);
  fs::remove_all(root);
}

}  // namespace
}  // namespace talvo
