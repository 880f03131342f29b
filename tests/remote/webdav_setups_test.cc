// The note commands end to end against WebDAV servers set up the way people
// run them: behind a redirect from an old path, behind a proxy (one that
// rewrites the path among them), on HTTPS with a private certificate
// authority, with a password the server refuses, with a notes folder whose
// name holds characters that mean something in a URL.

#include <cctype>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/note_home.h"
#include "support/shared_remote.h"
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

// nginx at /mynotes/ in front of a server at /dav/Koofr/: the server lists
// the notes under its own path, and a new machine still pulls every one, a
// synced one removes none and sees what changed. Apache refuses the whole
// tree at once, so its folders are walked one level at a time.
class BehindARewritingProxy : public ::testing::TestWithParam<DavKind> {};

TEST_P(BehindARewritingProxy, NewMachinesPullEveryNoteAndSyncedOnesRemoveNone) {
  SharedRemote remote(DavSetup{.server = GetParam(), .rewritingProxy = true});
  remote.put("a.md", "a\n");
  remote.put("trips/lyon day.md", "lyon\n");
  remote.put("trips/2024/deep.md", "deep\n");
  NoteHome a, b;
  remote.connect(a);
  remote.connect(b);
  EXPECT_TRUE(clean(a.run({"-s"})));
  EXPECT_EQ(notesIn(a.notesDir()), remote.files());

  // Synced, and nothing changed: nothing goes, nothing is said.
  RunResult r = a.run({"-s"});
  EXPECT_TRUE(clean(r));
  EXPECT_FALSE(contains(r.out, "Removed")) << r.out;
  EXPECT_EQ(notesIn(a.notesDir()).size(), 3u);

  // An edit here reaches the other machine; the other machine's changes,
  // a new note and a removed one among them, come back here.
  EXPECT_TRUE(clean(write(a, "trips/lyon day", "lyon, edited on A\n")));
  EXPECT_EQ(remote.file("trips/lyon day.md"), "lyon, edited on A\n");
  EXPECT_TRUE(clean(b.run({"-s"})));
  EXPECT_EQ(notesIn(b.notesDir()), remote.files());
  EXPECT_TRUE(clean(write(b, "new", "from B\n")));
  EXPECT_TRUE(clean(b.run({"-d", "a"}, "y\n")));
  remote.put("trips/2024/deep.md", "deep, edited on the server\n");
  r = a.run({"-s"});
  EXPECT_TRUE(clean(r));
  EXPECT_TRUE(contains(r.out, "Removed here (deleted on the remote): a.md (kept in ")) << r.out;
  EXPECT_EQ(count(r.out, "Removed"), 1u) << r.out;
  EXPECT_EQ(notesIn(a.notesDir()), (std::map<std::string, std::string>{
                                       {"new.md", "from B\n"},
                                       {"trips/lyon day.md", "lyon, edited on A\n"},
                                       {"trips/2024/deep.md", "deep, edited on the server\n"}}));
}

INSTANTIATE_TEST_SUITE_P(Servers, BehindARewritingProxy, ::testing::Values(DavKind::Rclone, DavKind::Apache),
                         [](const ::testing::TestParamInfo<DavKind>& info) { return kindName(info.param); });

// A notes folder named with "#", "%" or "?" (quoted in jt.conf when it holds
// a "#") is asked for as the uploads name it: the first sync pulls, an edit
// uploads there, a second machine sees it.
class FolderNamedWithUrlCharacters : public ::testing::TestWithParam<std::tuple<DavKind, std::string>> {};

TEST_P(FolderNamedWithUrlCharacters, SyncsAndEditsReachTheOtherMachine) {
  const auto& [server, folder] = GetParam();
  SharedRemote remote(DavSetup{.server = server, .folder = folder});
  remote.put("a.md", "a\n");
  remote.put("sub/b.md", "b\n");
  NoteHome a, b;
  remote.connect(a);
  remote.connect(b);
  EXPECT_TRUE(clean(a.run({"-s"})));
  EXPECT_EQ(notesIn(a.notesDir()), remote.files());
  EXPECT_TRUE(clean(write(a, "sub/b", "b, edited\n")));
  EXPECT_TRUE(clean(write(a, "c", "c, new\n")));
  EXPECT_EQ(remote.file("sub/b.md"), "b, edited\n");
  EXPECT_EQ(remote.file("c.md"), "c, new\n");
  EXPECT_TRUE(clean(b.run({"-s"})));
  EXPECT_EQ(notesIn(b.notesDir()), (std::map<std::string, std::string>{
                                       {"a.md", "a\n"}, {"c.md", "c, new\n"}, {"sub/b.md", "b, edited\n"}}));
  RunResult r = a.run({"-s"});
  EXPECT_TRUE(clean(r));
  EXPECT_FALSE(contains(r.out, "Removed")) << r.out;
  EXPECT_EQ(notesIn(a.notesDir()), notesIn(b.notesDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FolderNamedWithUrlCharacters,
    ::testing::Combine(::testing::Values(DavKind::Rclone, DavKind::Apache, DavKind::Nginx),
                       ::testing::Values("hash #1", "100% done", "what?")),
    [](const ::testing::TestParamInfo<std::tuple<DavKind, std::string>>& info) {
      std::string name = std::string(kindName(std::get<0>(info.param))) + "_";
      for (char c : std::get<1>(info.param)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace jt::test
