#include "support/webdav_server.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "remote/http.h"
#include "support/text.h"

namespace jt::test {
namespace {

HttpResponse send(const std::string& method, const std::string& url, const std::string& user,
                  const std::string& pass, std::optional<std::string> body = std::nullopt,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.insert(headers.begin(), {"Authorization", "Basic " + base64Encode(user + ":" + pass)});
  return httpSend({method, url, headers, std::move(body)});
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class WebdavServerTest : public ::testing::TestWithParam<DavKind> {};

TEST_P(WebdavServerTest, WritesIntoRootOnlyForTheRightCredentials) {
  // Characters that a password file format could trip on.
  WebdavServer dav(GetParam(), "note-taker", "p@ss w0rd:$1");
  ASSERT_TRUE(dav.running());
  EXPECT_EQ(dav.url(), "http://127.0.0.1:" + std::to_string(dav.port()) + "/dav/Koofr");

  HttpResponse r = send("PUT", dav.url() + "/in.md", dav.user(), dav.pass(), "hello\n");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(slurp(dav.root() + "/in.md"), "hello\n");

  r = send("MKCOL", dav.url() + "/made/", dav.user(), dav.pass());
  EXPECT_EQ(r.status, 201);
  EXPECT_TRUE(isDirectory(dav.root() + "/made"));

  r = send("PUT", dav.url() + "/wrong.md", dav.user(), "not-the-password", "intruder\n");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(slurp(dav.root() + "/wrong.md"), "<missing>");
  r = httpSend({"GET", dav.url() + "/in.md", {}, std::nullopt});
  EXPECT_EQ(r.status, 401);
  r = send("DELETE", dav.url() + "/in.md", "someone-else", dav.pass());
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(slurp(dav.root() + "/in.md"), "hello\n");
}

TEST_P(WebdavServerTest, ServesWhatTheTestPutsIntoRoot) {
  WebdavServer dav(GetParam());
  writeFile(dav.root() + "/x/y.md", "why\n");
  writeFile(dav.root() + "/x/S\xC3\xA8te et N\xC3\xAEmes.md", "sud\n");

  HttpResponse r = send("GET", dav.url() + "/x/y.md", dav.user(), dav.pass());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "why\n");
  r = send("GET", dav.url() + "/x/S%C3%A8te%20et%20N%C3%AEmes.md", dav.user(), dav.pass());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "sud\n");

  r = send("PROPFIND", dav.url() + "/x/", dav.user(), dav.pass(),
           R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop>)"
           R"(<D:getlastmodified/><D:getcontentlength/><D:resourcetype/></D:prop></D:propfind>)",
           {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}});
  EXPECT_EQ(r.status, 207);
  EXPECT_TRUE(contains(r.body, "/dav/Koofr/x/y.md</D:href>")) << r.body;
  // Servers differ in the case of the hex digits.
  EXPECT_TRUE(contains(r.body, "/dav/Koofr/x/S%C3%A8te%20et%20N%C3%AEmes.md</D:href>") ||
              contains(r.body, "/dav/Koofr/x/S%c3%a8te%20et%20N%c3%aemes.md</D:href>"))
      << r.body;
}

TEST_P(WebdavServerTest, StopsAndStartsAgainOnTheSamePortAndRoot) {
  WebdavServer dav(GetParam());
  writeFile(dav.root() + "/kept.md", "kept\n");
  const int port = dav.port();

  dav.stop();
  EXPECT_FALSE(dav.running());
  HttpResponse r = send("GET", dav.url() + "/kept.md", dav.user(), dav.pass());
  EXPECT_FALSE(r.ok);
  dav.stop();  // twice is harmless

  dav.start();
  EXPECT_TRUE(dav.running());
  EXPECT_EQ(dav.port(), port);
  r = send("GET", dav.url() + "/kept.md", dav.user(), dav.pass());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebdavServerTest,
                         ::testing::Values(DavKind::Rclone, DavKind::Nginx, DavKind::Lighttpd),
                         [](const ::testing::TestParamInfo<DavKind>& info) { return kindName(info.param); });

}  // namespace
}  // namespace jt::test
