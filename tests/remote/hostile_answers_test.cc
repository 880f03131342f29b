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

/// A WebDAV folder that moved from /old to /new on the same site: every
/// request below /old is sent on with a relative Location (after which
/// libcurl's URL of the answer carries the credentials it sent). /new/notes
/// holds a.md.
ScriptedReply movedRoot(const RecordedRequest& q) {
  if (q.target.starts_with("/old/")) return answer(301, {}, {{"Location", "/new/" + q.target.substr(5)}});
  if (q.method == "PROPFIND" && q.target == "/new/notes/")
    return answer(207, "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + davEntry("/new/notes/", "") +
                           davEntry("/new/notes/a.md", "\"e1\"") + "</D:multistatus>");
  if (q.method == "GET" && q.target == "/new/notes/a.md") return answer(200, "hello\n", {{"ETag", "\"e1\""}});
  return answer(404);
}

/// Every secret of the account, in the forms a line or a file could carry.
std::vector<std::string> forms(const std::string& user, const std::vector<std::string>& passwords) {
  std::vector<std::string> out;
  for (const std::string& pass : passwords) {
    out.push_back(pass);
    out.push_back(base64Encode(user + ":" + pass));
  }
  return out;
}

::testing::AssertionResult holdsNone(const std::string& where, const std::string& text,
                                     const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets)
    if (contains(text, secret)) return ::testing::AssertionFailure() << where << " holds " << secret << ": " << text;
  return ::testing::AssertionSuccess();
}

TEST(MovedRoot, TheNewLocationIsShownAndKeptWithoutCredentials) {
  const std::string pass = "Kx9pQ2vLm4sTw", other = "Ur1Passw0rdZq";
  struct Case { std::string name, userInfo; } cases[] = {
      {"the password in jt_PASS only", ""},
      {"the password in the URL too", "me:" + pass + "@"},
      {"another password in the URL", "me:" + other + "@"},
      {"an escaped password in the URL", "me:Ur1%40Passw0rdZq@"},
  };
  const std::vector<std::string> secrets = forms("me", {pass, other, "Ur1%40Passw0rdZq", "Ur1@Passw0rdZq"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.setResponder(movedRoot);
    NoteHome home;
    const std::string site = "http://127.0.0.1:" + std::to_string(server.port());
    home.useWebdav("http://" + c.userInfo + "127.0.0.1:" + std::to_string(server.port()) + "/old", "me", pass);

    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "jt: warning: the server redirects " + site + "/old to " + site +
                         "/new; set jt_URL to the new location in " + home.note("jt.conf") + "\n");
    EXPECT_EQ(slurp(home.note("a.md")), "hello\n");
    const std::string state = slurp(home.note(".jt-state"));
    EXPECT_TRUE(contains(state, "remote webdav%20me%20" + site + "/old/notes\n")) << state;
    EXPECT_TRUE(contains(state, "note a.md ")) << state;
    EXPECT_TRUE(holdsNone("stdout", r.out, secrets));
    EXPECT_TRUE(holdsNone("stderr", r.err, secrets));
    EXPECT_TRUE(holdsNone(".jt-state", state, secrets));
  }
}

// The state an older jt wrote named the remote with the password of the
// URL: its records are this remote's, and are kept without the password.
TEST(MovedRoot, AStateWhoseIdentityHeldThePasswordKeepsItsRecords) {
  const std::string pass = "Kx9pQ2vLm4sTw";
  ScriptedServer server;
  server.setResponder(movedRoot);
  NoteHome home;
  const std::string site = "127.0.0.1:" + std::to_string(server.port());
  home.useWebdav("http://me:" + pass + "@" + site + "/old", "me", pass);
  // gone.md was synced, unchanged since, and is no longer on the remote:
  // known as this remote's, it goes into the trash; unknown, it would be
  // uploaded as a new note.
  writeFile(home.note("gone.md"), "gone\n");
  writeFile(home.note("a.md"), "hello\n");
  writePrivateFile(home.note(".jt-state"), "jt sync state 1\nremote webdav%20me%20http://me:" + pass + "@" + site +
                                               "/old/notes\nnote a.md \"e1\" " + blobId("hello\n") +
                                               "\nnote gone.md \"g1\" " + blobId("gone\n") +
                                               "\nremote webdav%20me%20http://me:" + pass +
                                               "@elsewhere.example/dav/notes\nnote x.md \"x1\" " + blobId("x\n") + "\n");

  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Removed here (deleted on the remote): gone.md (kept in ")) << r.out;
  EXPECT_EQ(slurp(home.note("gone.md")), "<missing>");
  for (const RecordedRequest& q : server.requests()) EXPECT_NE(q.method, "PUT") << q.target;
  const std::string state = slurp(home.note(".jt-state"));
  EXPECT_TRUE(contains(state, "remote webdav%20me%20http://" + site + "/old/notes\n")) << state;
  EXPECT_TRUE(contains(state, "\nnote a.md ")) << state;
  EXPECT_FALSE(contains(state, "gone.md")) << state;
  // The other remote's records stay, without its password either.
  EXPECT_TRUE(contains(state, "remote webdav%20me%20http://elsewhere.example/dav/notes\nnote x.md ")) << state;
  EXPECT_TRUE(holdsNone(".jt-state", state, forms("me", {pass})));
  EXPECT_TRUE(holdsNone("stderr", r.err, forms("me", {pass})));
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
