/*
 * Checks how URLs are taken apart and cleaned: splitting into parts, finding the path, host and
 * origin, and removing user info from free text. The functions differ in what they accept:
 * parseUrl wants an absolute URL, while urlHostPort also takes text without a scheme. Tables hold
 * the edge cases, such as IPv6 hosts, empty ports and an '@' inside the user info.
 */
#include "support/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace jt {
namespace {

/// A part that may be absent, as a test line shows it.
std::string shownPart(std::optional<std::string_view> part) { return part ? "'" + std::string(*part) + "'" : "none"; }
// Takes the tables' nullptr as an absent part; a string_view must not be built from one. The
// quotes keep an empty part ('') apart from a missing one (none).
std::string shownPart(const char* part) { return part ? "'" + std::string(part) + "'" : "none"; }

TEST(ParseUrl, SplitsAnAbsoluteUrlIntoItsParts) {
  struct Case {
    std::string_view url;
    const char *scheme, *user, *host, *port, *path, *query;
  } cases[] = {
      {"https://example.com", "https", nullptr, "example.com", nullptr, "", nullptr},
      {"HTTP://u:p@Host:8080/a/b?x=1#f", "HTTP", "u:p", "Host", "8080", "/a/b", "x=1"},
      {"https://a@b:pw@host/dav", "https", "a@b:pw", "host", nullptr, "/dav", nullptr},
      {"http://[::1]:81/x", "http", nullptr, "[::1]", "81", "/x", nullptr},
      {"http://[::1]/x", "http", nullptr, "[::1]", nullptr, "/x", nullptr},
      {"http://host:/", "http", nullptr, "host", "", "/", nullptr},
      {"http://host?q#f", "http", nullptr, "host", nullptr, "", "q"},
      {"http://host/p#f?no", "http", nullptr, "host", nullptr, "/p", nullptr},
      {"svn+ssh://host/r", "svn+ssh", nullptr, "host", nullptr, "/r", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<UrlParts> parts = parseUrl(c.url);
    // ASSERT rather than EXPECT, as the lines below dereference the result.
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(shownPart(parts->userInfo), shownPart(c.user)) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(shownPart(parts->port), shownPart(c.port)) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
    EXPECT_EQ(shownPart(parts->query), shownPart(c.query)) << c.url;
  }
}

// A scheme must start with a letter, hold no blank and be followed by "://". A URL further along
// in a path does not count.
TEST(ParseUrl, RefusesWhatIsNotAbsolute) {
  for (std::string_view url : {"", "example.com/x", "/dav/http://host/x", "://host", "1http://host", "a b://host",
                               "mailto:someone@example.com"})
    EXPECT_FALSE(parseUrl(url)) << url;
}

TEST(UrlPathStart, IsWhereThePathBegins) {
  struct Case {
    std::string_view url;
    size_t at;
  } cases[] = {
      {"https://host/dav/a.md", 12},
      {"https://u:p@host/x", 16},
      {"https://host", 12},
      {"https://host?q=/x", 17},
      {"/dav/a.md", std::string_view::npos},
      {"/dav/http://host/a.md", std::string_view::npos},
  };
  for (const Case& c : cases) EXPECT_EQ(urlPathStart(c.url), c.at) << c.url;
}

TEST(UrlHostPort, LeavesOutTheUserInfoAndThePath) {
  struct Case {
    std::string_view url, host;
  } cases[] = {
      {"https://user:pw@api.example.com:8443/repos?x", "api.example.com:8443"},
      {"http://[::1]:81/", "[::1]:81"},
      {"host.example:80/path", "host.example:80"},
      {"user@host.example", "host.example"},
  };
  for (const Case& c : cases) EXPECT_EQ(urlHostPort(c.url), c.host) << c.url;
}

// http and https get their default port, 80 and 443; ftp gets none. Colons inside an IPv6
// address's brackets are not taken for a port, and text that is no absolute URL gives "".
TEST(UrlOrigin, IsLowerCasedWithThePortSpelledOut) {
  struct Case {
    std::string_view url, origin;
  } cases[] = {
      {"HTTPS://User:PW@Example.COM/Path", "https://example.com:443"},
      {"http://example.com?q", "http://example.com:80"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"http://[::1]/x", "http://[::1]:80"},
      {"http://[::1]:3/x", "http://[::1]:3"},
      {"ftp://host/x", "ftp://host"},
      {"example.com/x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(urlOrigin(c.url), c.origin) << c.url;
}

TEST(UserInfoSpans, FindsEveryUrlsUserInfoInText) {
  // The last URL ends at the blank after g, so the '@' in "h@i" is not part of it and stays.
  const std::string_view text = "GET https://a:b@h/x failed; see 'http://c@d' and <ftp://e@f> or http://g h@i";
  std::string found;
  // A span runs from `start` up to its '@' at `at`, which is left out here: the first covers 12 to
  // 15, "a:b". withoutUserInfo removes the '@' as well.
  for (const UserInfoSpan& span : userInfoSpans(text)) found += std::string(text.substr(span.start, span.at - span.start)) + "|";
  EXPECT_EQ(found, "a:b|c|e|");
  EXPECT_EQ(withoutUserInfo(text), "GET https://h/x failed; see 'http://d' and <ftp://f> or http://g h@i");
}

}  // namespace
}  // namespace jt
