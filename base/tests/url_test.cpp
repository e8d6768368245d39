/*
 * Runs parseUrl and decodedPath over tables of accepted and refused texts. Parsing keeps escapes
 * and letter case as written; decoding is a second step, tested on its own.
 */
#include <gtest/gtest.h>

#include "base/url.h"

namespace talvo {
namespace {

TEST(Url, ReadsTheTextAsWritten) {
  struct Row {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  } rows[] = {
      {"HTTPS://Host:0443/a/./b/../c?q=%zz#%", "HTTPS", "Host", 443, "/a/c"},
      {"https://u:p@h/x%2Fy", "https", "h", -1, "/x%2Fy"},
      {"https://[::1]:8443/", "https", "::1", 8443, "/"},
      {"file:///opt/a%20b/index.html", "file", "", -1, "/opt/a%20b/index.html"},
      {"about:blank", "about", "", -1, "blank"},
      {"https://h/../../a", "https", "h", -1, "/a"},
  };
  for (const Row& row : rows) {
    std::optional<UrlParts> parts = parseUrl(row.url);
    ASSERT_TRUE(parts) << row.url;
    EXPECT_EQ(parts->scheme, row.scheme) << row.url;
    EXPECT_EQ(parts->host, row.host) << row.url;
    EXPECT_EQ(parts->port, row.port) << row.url;
    EXPECT_EQ(parts->path, row.path) << row.url;
  }
  // Scheme letters and port digits are ASCII's alone.
  for (const char* bad : {"", ":x", "1http://h/", "https://h:65536/", "https://h:4a/", "https://[::1/",
                          "h\xC3\xA9://h/", "https://h:\xD9\xA3/"}) {
    // 65536 is one past the highest port, and the last text has an Arabic digit as its port.
    EXPECT_FALSE(parseUrl(bad)) << bad;
  }
}

TEST(Url, DecodedPathRefusesEscapedSlashesNulAndBadEscapes) {
  EXPECT_EQ(decodedPath("/a%20b/%70"), "/a b/p");
  EXPECT_EQ(decodedPath("/%E9"), "/\xE9") << "bytes as they are";
  EXPECT_EQ(decodedPath("/%6a%4A%3d"), "/jJ=") << "hexadecimal digits in either case";
  // The last three rows are escapes with no digit, one digit and two letters that are not
  // hexadecimal.
  for (const char* bad : {"/a%2Fb", "/a%2fb", "/a%00", "/a%", "/a%2", "/a%zz"}) EXPECT_FALSE(decodedPath(bad)) << bad;
}

}  // namespace
}  // namespace talvo
