// What a server's answers may carry back, end to end through the real
// binary: the credentials libcurl writes into a redirected URL, a jt_URL that
// holds a password, and credentials about to cross the network unencrypted.
// No line printed and no file written may hold a secret.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/digest.h"
#include "support/note_home.h"
#include "support/scripted_server.h"
#include "support/text.h"

namespace jt::test::hostile_answers {
namespace {

ScriptedReply answer(int status, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

std::string davEntry(const std::string& href, const std::string& etag) {
  return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
         (etag.empty() ? "<D:collection/>" : "") + "</D:resourcetype>" +
         (etag.empty() ? "" : "<D:getetag>" + etag + "</D:getetag>") +
         "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

/// A GitHub repository with nothing in it yet, as far as a listing goes.
ScriptedReply emptyRepository(const RecordedRequest& q) {
  if (contains(q.target, "/git/trees/")) return answer(409, R"({"message":"Git Repository is empty."})");
  return answer(200, R"({"default_branch":"main"})", {{"Content-Type", "application/json"}});
}

ScriptedReply emptyFolder(const RecordedRequest& q) {
  if (q.method != "PROPFIND") return answer(404);
  // Through a proxy, the target is the whole URL.
  size_t scheme = q.target.find("://");
  std::string path = scheme == std::string::npos ? q.target : q.target.substr(q.target.find('/', scheme + 3));
  return answer(207, "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + davEntry(path, "") +
                         "</D:multistatus>");
}

// A token or password about to cross the network unencrypted is said once a
// run; to this machine itself it crosses no network.
TEST(PlainHttp, CredentialsForAnotherHostAreWarnedOfOnce) {
  struct Case {
    std::string name;
    bool github;
    std::string url;  ///< "PORT" stands for the server's port
    bool viaProxy;    ///< the server answers as the proxy of every request
    std::string warning;
  } cases[] = {
      {"WebDAV to another host", false, "http://dav.example/dav", true,
       "jt: warning: the password (jt_PASS) goes to dav.example:80 over plain http://, readable by anyone on the "
       "way; use an https:// address\n"},
      {"GitHub to another host", true, "http://api.example:8080/repos/o/r/contents", true,
       "jt: warning: the token (GIT_TOKEN) goes to api.example:8080 over plain http://, readable by anyone on the "
       "way; use an https:// address\n"},
      {"WebDAV to 127.0.0.1", false, "http://127.0.0.1:PORT/dav", false, ""},
      {"WebDAV to localhost", false, "http://localhost:PORT/dav", false, ""},
      {"GitHub to 127.0.0.1", true, "http://127.0.0.1:PORT/repos/o/r/contents", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.setResponder(c.github ? emptyRepository : emptyFolder);
    std::string url = c.url;
    if (size_t at = url.find("PORT"); at != std::string::npos) url.replace(at, 4, std::to_string(server.port()));
    NoteHome home;
    if (c.github) {
      home.useGitHub(url, "ghp_16C7e42F292c6912E7710c838347Ae178B4a");
    } else {
      home.useWebdav(url, "me", "Kx9pQ2vLm4sTw");
    }
    RunOptions options;
    if (c.viaProxy) options.env = {{"http_proxy", server.url()}};
    RunResult r = home.run({"-s"}, "", options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.warning);
    EXPECT_GE(server.requests().size(), c.github ? 2u : 1u);  // the warning came once for several
  }
}

}  // namespace
}  // namespace jt::test::hostile_answers
