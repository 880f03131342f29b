#include "support/webdav_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "remote/http.h"
#include "support/scoped.h"
#include "support/text.h"

namespace jt::test {
namespace {

/// A request with the credentials given, in the scheme the server takes.
HttpResponse send(const WebdavServer& dav, const std::string& method, const std::string& url,
                  const std::string& user, const std::string& pass, std::optional<std::string> body = std::nullopt,
                  HttpHeaders headers = {}) {
  HttpRequest request{method, url, std::move(headers), std::move(body)};
  request.auth = {dav.digest() ? HttpAuth::Digest : HttpAuth::Basic, user, pass};
  return httpSend(request);
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class WebdavServerTest : public ::testing::TestWithParam<DavKind> {
 protected:
  // A stopped server refuses connections on every try: no wait between them.
  ScopedHttp http_{30, 1};
};

TEST_P(WebdavServerTest, WritesIntoRootOnlyForTheRightCredentials) {
  // Characters that a password file format could trip on.
  WebdavServer dav(GetParam(), "note-taker", "p@ss w0rd:$1");
  ASSERT_TRUE(dav.running());
  EXPECT_EQ(dav.url(), "http://127.0.0.1:" + std::to_string(dav.port()) + "/dav/Koofr");

  HttpResponse r = send(dav, "PUT", dav.url() + "/in.md", dav.user(), dav.pass(), "hello\n");
  ASSERT_TRUE(r.ok) << r.error;
  // chezdav may say 200 where the others say 201 Created.
  EXPECT_TRUE(r.status == 201 || (r.status == 200 && dav.kind() == DavKind::Chezdav)) << r.status;
  EXPECT_EQ(slurp(dav.root() + "/in.md"), "hello\n");

  r = send(dav, "MKCOL", dav.url() + "/made/", dav.user(), dav.pass());
  EXPECT_EQ(r.status, 201);
  EXPECT_TRUE(isDirectory(dav.root() + "/made"));

  // chezdav 3.0 carries out a PUT before it looks at the credentials (and
  // then answers 401 or, to a request without any, 201): not for this test.
  if (dav.kind() != DavKind::Chezdav) {
    r = send(dav, "PUT", dav.url() + "/wrong.md", dav.user(), "not-the-password", "intruder\n");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(slurp(dav.root() + "/wrong.md"), "<missing>");
  }
  r = httpSend({"GET", dav.url() + "/in.md", {}, std::nullopt});
  EXPECT_EQ(r.status, 401);
  r = send(dav, "DELETE", dav.url() + "/in.md", "someone-else", dav.pass());
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(slurp(dav.root() + "/in.md"), "hello\n");
}

TEST_P(WebdavServerTest, ServesWhatTheTestPutsIntoRoot) {
  WebdavServer dav(GetParam());
  writeFile(dav.root() + "/x/y.md", "why\n");
  writeFile(dav.root() + "/x/S\xC3\xA8te et N\xC3\xAEmes.md", "sud\n");

  HttpResponse r = send(dav, "GET", dav.url() + "/x/y.md", dav.user(), dav.pass());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "why\n");
  r = send(dav, "GET", dav.url() + "/x/S%C3%A8te%20et%20N%C3%AEmes.md", dav.user(), dav.pass());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "sud\n");

  r = send(dav, "PROPFIND", dav.url() + "/x/", dav.user(), dav.pass(),
           R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop>)"
           R"(<D:getlastmodified/><D:getcontentlength/><D:resourcetype/></D:prop></D:propfind>)",
           {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}});
  EXPECT_EQ(r.status, 207);
  // Servers differ in the prefix of the DAV: namespace, in whether an href
  // is a path or a whole URL, and in the case of the hex digits.
  EXPECT_TRUE(contains(r.body, "/dav/Koofr/x/y.md</")) << r.body;
  EXPECT_TRUE(contains(r.body, "/dav/Koofr/x/S%C3%A8te%20et%20N%C3%AEmes.md</") ||
              contains(r.body, "/dav/Koofr/x/S%c3%a8te%20et%20N%c3%aemes.md</"))
      << r.body;
}

TEST_P(WebdavServerTest, StopsAndStartsAgainOnTheSamePortAndRoot) {
  WebdavServer dav(GetParam());
  writeFile(dav.root() + "/kept.md", "kept\n");
  const int port = dav.port();

  dav.stop();
  EXPECT_FALSE(dav.running());
  HttpResponse r = send(dav, "GET", dav.url() + "/kept.md", dav.user(), dav.pass());
  EXPECT_FALSE(r.ok);
  dav.stop();  // twice is harmless

  dav.start();
  EXPECT_TRUE(dav.running());
  EXPECT_EQ(dav.port(), port);
  r = send(dav, "GET", dav.url() + "/kept.md", dav.user(), dav.pass());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "kept\n");
}

TEST_P(WebdavServerTest, NeverTakesAnotherProgramsListenerForItself) {
  WebdavServer dav(GetParam());
  dav.stop();
  // Someone else takes the port while the server is down: it answers
  // connections, but it is not the server.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(dav.port()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  ASSERT_EQ(::listen(fd, 8), 0);
  try {
    dav.start();
    ADD_FAILURE() << "start() took the other listener for the server";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(contains(e.what(), "port " + std::to_string(dav.port()))) << e.what();
  }
  EXPECT_FALSE(dav.running());
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebdavServerTest,
                         ::testing::Values(DavKind::Rclone, DavKind::Nginx, DavKind::Lighttpd, DavKind::Sabre,
                                           DavKind::Chezdav),
                         [](const ::testing::TestParamInfo<DavKind>& info) { return kindName(info.param); });

}  // namespace
}  // namespace jt::test
