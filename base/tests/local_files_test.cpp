/*
 * Checks fileURL against a table of paths and makeFolders against a real file system. The folder
 * tests share a fixture that gives each test a fresh temporary folder and removes it with its
 * contents afterwards, so they do not see one another's files.
 */
#include "base/local_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace talvo {
namespace {

TEST(LocalFiles, FileURLEscapesAsFileManagersRead) {
  struct Case {
    std::string path;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"/home/ana/talvo archivos", "file:///home/ana/talvo%20archivos"},
      {"/a/../b//c", "file:///a/../b//c"},
      {"/!$&'()*+,-.:=@_~", "file:///!$&'()*+,-.:=@_~"},
      {"/x#y?z%;\"<>[]\\^`{|}", "file:///x%23y%3Fz%25%3B%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
      {"/caf\xC3\xA9\x01\xFF", "file:///caf%C3%A9%01%FF"},
      {"relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fileURL(c.path), c.url) << c.path;
}

class MakeFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/talvo-folders-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { static_cast<void>(std::system(("rm -rf '" + root_ + "'").c_str())); }
  std::string root_;
};

TEST_F(MakeFolders, MakesEveryMissingParentWithTheMode) {
  // mkdir takes the umask's bits off the mode, so it is cleared to compare exact permissions. It
  // is restored before the assertion, which may leave the test early.
  const mode_t old = umask(0);
  const bool made = makeFolders(root_ + "/a/b//c/", 0700);
  umask(old);
  ASSERT_TRUE(made);
  for (const char* folder : {"/a", "/a/b", "/a/b/c"}) {
    struct stat status;
    ASSERT_EQ(stat((root_ + folder).c_str(), &status), 0) << folder;
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(makeFolders(root_ + "/a/b/c", 0700)) << "an existing folder counts as made";
  ASSERT_EQ(symlink((root_ + "/a").c_str(), (root_ + "/link").c_str()), 0);
  EXPECT_TRUE(makeFolders(root_ + "/link/b", 0700)) << "a link to a folder counts as made";
}

TEST_F(MakeFolders, AFileInTheWayFailsWithItsError) {
  // The temporary stream closes at the end of the statement, so the file exists for the calls
  // below.
  std::ofstream(root_ + "/file") << "x";
  // Cleared so that an old errno cannot satisfy the check.
  errno = 0;
  EXPECT_FALSE(makeFolders(root_ + "/file", 0700));
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  // Here the parent is the obstacle: mkdir reports EEXIST for "/file", which makeFolders turns
  // into ENOTDIR.
  EXPECT_FALSE(makeFolders(root_ + "/file/below", 0700));
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_FALSE(makeFolders("", 0700));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace talvo
