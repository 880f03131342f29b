// The note commands end to end against WebDAV servers set up the way people
// run them: behind a redirect from an old path, behind a proxy, on HTTPS with
// a private certificate authority, with a password the server refuses.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/note_home.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

/// A run that failed with one line on stderr that holds every one of `parts`
/// and none of `never`.
::testing::AssertionResult failedSaying(const RunResult& r, const std::vector<std::string>& parts,
                                        const std::vector<std::string>& never = {}) {
  if (r.status == 0) return ::testing::AssertionFailure() << "exit 0; stderr: " << r.err;
  for (const std::string& part : parts)
    if (!contains(r.err, part)) return ::testing::AssertionFailure() << "no \"" << part << "\" in: " << r.err;
  for (const std::string& part : never)
    if (contains(r.err, part)) return ::testing::AssertionFailure() << "\"" << part << "\" in: " << r.err;
  return ::testing::AssertionSuccess();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

/// Runs `jt NAME` with an editor that leaves exactly `bytes` in the note.
RunResult write(NoteHome& home, const std::string& name, const std::string& bytes, RunOptions options = {}) {
  static int typed = 0;
  std::string source = home.home() + "/typed-" + std::to_string(++typed);
  writeFile(source, bytes);
  home.scriptEditor("cat '" + source + "' > \"$1\"\n");
  return home.run({name}, "", std::move(options));
}

class Redirects : public ::testing::TestWithParam<int> {};

TEST_P(Redirects, SyncEditAndRenameThroughTheOldPath) {
  WebdavServer dav(NginxExtras{.redirect = GetParam()});
  NoteHome home;
  home.useWebdav(dav.oldUrl(), dav.user(), dav.pass());
  const std::string notes = dav.root() + "/notes/";
  auto warningFor = [&](const NoteHome& h) {
    return "jt: warning: the server redirects " + dav.oldUrl() + " to " + dav.url() +
           "; set jt_URL to the new location in " + h.note("jt.conf") + "\n";
  };
  const std::string warning = warningFor(home);

  // New notes, at the top and in a new folder: the warning once per run.
  RunResult r = write(home, "top", "top\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(slurp(notes + "top.md"), "top\n");
  r = write(home, "a/b/deep", "deep\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(slurp(notes + "a/b/deep.md"), "deep\n");

  // An edit of a note that came from elsewhere.
  writeFile(notes + "a/b/other.md", "other\n");
  home.scriptEditor("printf 'more\\n' >> \"$1\"\n");
  r = home.run({"a/b/other"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(notes + "a/b/other.md"), "other\nmore\n");

  // A rename lands inside the notes folder, not below the old path.
  r = home.run({"-r", "a/b/deep", "c/moved"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(slurp(notes + "c/moved.md"), "deep\n");
  EXPECT_EQ(slurp(notes + "a/b/deep.md"), "<missing>");
  EXPECT_EQ(slurp(home.note("c/moved.md")), "deep\n");

  // A sync from an empty home reads the hrefs against the new location.
  NoteHome other;
  other.useWebdav(dav.oldUrl(), dav.user(), dav.pass());
  r = other.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warningFor(other));
  EXPECT_EQ(slurp(other.note("top.md")), "top\n");
  EXPECT_EQ(slurp(other.note("c/moved.md")), "deep\n");
  EXPECT_EQ(slurp(other.note("a/b/other.md")), "other\nmore\n");
}

INSTANTIATE_TEST_SUITE_P(Statuses, Redirects, ::testing::Values(301, 302, 307, 308),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST(RedirectToAnotherHost, SaysThePasswordIsNotSentThere) {
  WebdavServer dav(NginxExtras{.redirect = 308, .redirectToLocalhost = true});
  NoteHome home;
  home.useWebdav(dav.oldUrl(), dav.user(), dav.pass());
  writeFile(dav.root() + "/notes/n.md", "n\n");
  RunResult r = home.run({"-s"});
  EXPECT_TRUE(failedSaying(r, {"localhost", "another site", "password is not sent"}, {"401", "attempts"}));
  EXPECT_EQ(slurp(home.note("n.md")), "<missing>");
}

TEST(Tls, ThePrivateAuthorityFromEitherVariable) {
  WebdavServer dav(NginxExtras{.tls = true});
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());

  // Unknown to the system: refused, and the message says what to set.
  RunResult r = write(home, "t", "one\n");
  EXPECT_TRUE(failedSaying(r, {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}, {"attempts"}));
  EXPECT_EQ(slurp(dav.root() + "/notes/t.md"), "<missing>");

  for (const char* variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    RunOptions options{.env = {{variable, dav.caFile()}}};
    r = home.run({"-s"}, "", options);
    EXPECT_TRUE(clean(r)) << variable;
    r = write(home, "t", std::string(variable) + "\n", options);
    EXPECT_TRUE(clean(r)) << variable;
    EXPECT_EQ(slurp(dav.root() + "/notes/t.md"), std::string(variable) + "\n");
  }
}

TEST(Tls, HttpsToAPlainPortIsOneTry) {
  WebdavServer dav(DavKind::Nginx);
  NoteHome home;
  std::string url = dav.url();
  home.useWebdav("https" + url.substr(4), dav.user(), dav.pass());
  RunResult r = home.run({"-s"});
  EXPECT_TRUE(failedSaying(r, {}, {"attempts"}));
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
}

TEST(Proxy, RightAndWrongPasswordsForTheProxy) {
  WebdavServer dav(NginxExtras{.tls = true});
  TinyProxy proxy("proxy-user", "proxy-pass");
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());

  RunOptions right{.env = {{"SSL_CERT_FILE", dav.caFile()}, {"HTTPS_PROXY", proxy.url("proxy-user", "proxy-pass")}}};
  RunResult r = write(home, "p", "through the proxy\n", right);
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(slurp(dav.root() + "/notes/p.md"), "through the proxy\n");
  EXPECT_TRUE(contains(proxy.log(), "CONNECT")) << proxy.log();

  for (const std::string& wrong : {proxy.url("proxy-user", "not-it"), proxy.url()}) {
    RunOptions options{.env = {{"SSL_CERT_FILE", dav.caFile()}, {"HTTPS_PROXY", wrong}}};
    r = home.run({"-s"}, "", options);
    EXPECT_TRUE(failedSaying(r, {"the proxy http://127.0.0.1:", "HTTPS_PROXY"}, {"not-it", "attempts"})) << wrong;
  }
}

TEST(Digest, RefusedCredentialsStopAtTheFirstRefusal) {
  WebdavServer dav(DavKind::Chezdav);
  writeFile(dav.root() + "/notes/a/n.md", "n\n");
  NoteHome home;
  // chezdav 3.0 lets a known user in with any Digest password: a user it
  // does not know is what it refuses.
  home.useWebdav(dav.url(), "someone-else", dav.pass());
  RunResult r = home.run({"-s"});
  EXPECT_TRUE(failedSaying(r, {"401"}, {"attempts"}));
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  EXPECT_EQ(slurp(home.note("a/n.md")), "<missing>");

  // An edit keeps what was typed here and leaves the server's note alone.
  r = write(home, "a/n", "mine\n");
  EXPECT_TRUE(failedSaying(r, {"401"}, {"attempts"}));
  EXPECT_EQ(slurp(home.note("a/n.md")), "mine\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/a/n.md"), "n\n");
}

}  // namespace
}  // namespace jt::test
