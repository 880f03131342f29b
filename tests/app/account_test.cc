// The account the first-run dialogue sets up: checked with one request
// before it is saved, and its secret taken from a command or the
// environment instead of jt.conf.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "remote/webdav.h"
#include "support/dialogue.h"
#include "support/fake_github.h"
#include "support/files.h"
#include "support/run_jt.h"
#include "support/temp_dir.h"
#include "support/webdav_server.h"

// A namespace of its own: the unity build puts this file beside others
// that name their constants alike.
namespace jt::account_setup {
namespace {

using test::contains;
using test::FakeGitHub;
using test::FakeGitHubOptions;
using test::RunOptions;
using test::runJt;
using test::slurp;
using test::TempDir;
using test::WebdavServer;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Made from the engines at start-up: their entries are constants, set before any code runs.
const std::string kMenu = test::providerMenu();
const std::string kTokenPrompt = "GitHub Personal Access Token: ";
const std::string kGitHubAsked = kTokenPrompt + "GitHub username (repo owner): Repository name: ";
const std::string kDavAsked = "WebDAV server address [" + std::string(kKoofrRootUrl) +
                              "]: WebDAV email/username: WebDAV password (for Koofr, an app password): "
                              "Remote notes folder [/jt]: ";
const std::string kSave = "Save this config for future runs? [Y/n]: ";
const std::string kAnyway = "Save it anyway? [y/N]: ";
const std::string kAgain = "Let's try again.\n";
// The dialogue's command: it needs an account, then no remote (no such note).
const std::vector<std::string> kDelete = {"-d", "ghost"};
const std::string kNotFound = test::kDeclined;

std::string noAccount(const std::string& conf) { return "No account in " + conf + " - let's set one up.\n" + kMenu; }

/// What the WebDAV server holds in the notes folder `folder`.
std::string onServer(const WebdavServer& dav, const std::string& folder, const std::string& name) {
  return slurp(dav.root() + folder + "/" + name);
}

// GitHub: GET of the repository that GIT_API names. A wrong token is asked
// again (all the questions), a missing repository too, and either may be
// saved on request; a good one is offered for saving as before.
TEST(AccountCheck, GitHubAnswersDecide) {
  FakeGitHub gh;
  const std::string tok = gh.token();
  const std::string refused = "The account does not work: GitHub refused the token (HTTP 401 Unauthorized: Bad credentials).\n";
  const std::string missing = "The account does not work: no repository octo/missing that the token may read "
                              "(HTTP 404 Not Found: Not Found).\n";
  const std::string works = "Account checked: the token may read the repository octo/notes.\n";
  struct Case {
    std::string name, api, input, out, err;
    int status;
    std::string token;  // saved; empty: nothing saved
  } cases[] = {
      {"good token", gh.api(), "1\n" + tok + "\nocto\nnotes\ny\n", kGitHubAsked + works + kSave, "", 0, tok},
      {"wrong token, then the right one", gh.api(), "1\nwrong\nocto\nnotes\nn\n" + tok + "\nocto\nnotes\n\n",
       kGitHubAsked + refused + kAnyway + kAgain + kGitHubAsked + works + kSave, "", 0, tok},
      {"wrong token saved on request", gh.api(), "1\nwrong\nocto\nnotes\nyes\n", kGitHubAsked + refused + kAnyway, "",
       0, "wrong"},
      {"missing repository, three times", gh.origin() + "/repos/octo/missing/contents",
       "1\n" + tok + "\no\nr\n\n" + tok + "\no\nr\nn\n" + tok + "\no\nr\nN\n",
       kGitHubAsked + missing + kAnyway + kAgain + kGitHubAsked + missing + kAnyway + kAgain + kGitHubAsked +
           missing + kAnyway,
       "jt: no working account after 3 tries; nothing was saved\n", 1, ""},
      {"missing repository, end of input", gh.origin() + "/repos/octo/missing/contents", "1\n" + tok + "\no\nr\n",
       kGitHubAsked + missing + kAnyway + "\n", "jt: the set-up ended at the end of the input; nothing was saved\n",
       1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    const std::string file = "GIT_API=" + c.api + "\n";
    test::writePrivateFile(conf, file);
    auto r = runJt(kDelete, {.home = test::ghostHome(home.path()), .input = c.input});
    std::string end = c.token.empty() ? "" : "Saved to " + conf + "\n" + kNotFound;
    EXPECT_EQ(r.out, noAccount(conf) + c.out + end);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(slurp(conf), c.token.empty() ? file
                                           : "GIT_TOKEN=" + c.token + "\nGIT_OWNER=octo\nGIT_REPO=notes\n" + file);
    EXPECT_FALSE(contains(r.out, tok) || contains(r.out, "wrong")) << "a secret shown";
  }
}

// Another answer (a server error, a token that may not read the
// contents) is said as it came, and saved only on request.
TEST(AccountCheck, OtherAnswersAreSaidAndSavedOnRequest) {
  FakeGitHub gh;
  struct Case { int status; std::string body, line; } cases[] = {
      {500, R"({"message":"Server Error"})",
       "The account could not be checked: HTTP 500 Internal Server Error: Server Error.\n"},
      {403, R"({"message":"Resource not accessible by personal access token"})",
       "The account does not work: GitHub refused the token (HTTP 403 Forbidden: Resource not accessible by "
       "personal access token).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    gh.forceReply("GET", c.status, c.body);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    test::writePrivateFile(conf, "GIT_API=" + gh.api() + "\n");
    auto r = runJt(kDelete, {.home = test::ghostHome(home.path()), .input = "1\n" + gh.token() + "\nocto\nnotes\ny\n"});
    EXPECT_EQ(r.out, noAccount(conf) + kGitHubAsked + c.line + kAnyway + "Saved to " + conf + "\n" + kNotFound);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(slurp(conf), "GIT_TOKEN=" + gh.token() + "\n"));
  }
}

// WebDAV: PROPFIND of the notes folder. A folder that is not there yet is
// no fault (the first upload makes it), a wrong password is.
TEST(AccountCheck, WebdavAnswersDecide) {
  WebdavServer dav;
  ASSERT_TRUE(makeDirs(dav.root() + "/jt"));
  dav.handOver();
  const std::string account = dav.url() + "\n" + dav.user() + "\n";
  const std::string refused = "The account does not work: the server refused the user (HTTP 401 Unauthorized).\n";
  struct Case {
    std::string name, input, out;
    std::string folder;  // saved as jt_PATH; empty: nothing saved
  } cases[] = {
      {"folder there", "2\n" + account + dav.pass() + "\n\ny\n",
       kDavAsked + "Account checked: the server lets the user read the notes folder /jt.\n" + kSave, "/jt"},
      {"folder not there yet", "2\n" + account + dav.pass() + "\n/new\n\n",
       kDavAsked + "Account checked: the notes folder /new is not there yet; the first note makes it.\n" + kSave,
       "/new"},
      {"wrong password, then the right one", "2\n" + account + "wrong\n\n\n" + account + dav.pass() + "\n\ny\n",
       kDavAsked + refused + kAnyway + kAgain + kDavAsked +
           "Account checked: the server lets the user read the notes folder /jt.\n" + kSave,
       "/jt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    test::writeFile(home / "jt/ideas.md", "first note\n");
    auto r = runJt({"-s"}, {.home = home.path(), .input = c.input});
    EXPECT_TRUE(r.out.starts_with("No config found at " + conf + " - let's set one up.\n" + kMenu + c.out +
                                  "Saved to " + conf + "\n"))
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(conf), "jt_URL=" + dav.url() + "\njt_USER=" + dav.user() + "\njt_PASS=" + dav.pass() +
                               "\njt_PATH=" + c.folder + "\n");
    // The sync that follows works with what was saved, the folder made if new.
    EXPECT_EQ(onServer(dav, c.folder, "ideas.md"), "first note\n");
  }
}

// No network at all: said so, and saved, so that setting up offline works.
TEST(AccountCheck, UnreachableRemoteIsSavedUnchecked) {
  test::ClosedPort closed;
  const std::string address = "http://127.0.0.1:" + std::to_string(closed.port());
  struct Case { std::string name, file, input, asked, saved; } cases[] = {
      {"github", "GIT_API=" + address + "/repos/o/r/contents\n", "1\ntok\no\nr\n\n", kGitHubAsked,
       "GIT_TOKEN=tok\nGIT_OWNER=o\nGIT_REPO=r\nGIT_API=" + address + "/repos/o/r/contents\n"},
      {"webdav", "", "2\n" + address + "/dav\nme\npw\n\n\n", kDavAsked,
       "jt_URL=" + address + "/dav\njt_USER=me\njt_PASS=pw\njt_PATH=/jt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    if (!c.file.empty()) test::writePrivateFile(conf, c.file);
    auto r = runJt(kDelete, {.home = test::ghostHome(home.path()), .input = c.input});
    const std::string intro = c.file.empty() ? "No config found at " + conf + " - let's set one up.\n" + kMenu
                                             : noAccount(conf);
    const std::string line = "The account could not be checked: Failed to connect to 127.0.0.1 port " +
                             std::to_string(closed.port());
    EXPECT_TRUE(r.out.starts_with(intro + c.asked + line)) << r.out;
    EXPECT_TRUE(r.out.ends_with(kSave + "Saved to " + conf + "\n" + kNotFound)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(conf), c.saved);
  }
}

// The token and the password are asked again while they are left empty.
TEST(AccountCheck, EmptySecretIsAskedAgain) {
  const std::string again = "The answer cannot be empty; please type it again.\n";
  const std::string pass = "WebDAV password (for Koofr, an app password): ";
  const std::string davFront = "WebDAV server address [" + std::string(kKoofrRootUrl) + "]: WebDAV email/username: ";
  struct Case { std::string name, input, asked, err; } cases[] = {
      {"github, then a token", "1\n\n \ntok\nalice\nnotes\nn\n",
       kTokenPrompt + again + kTokenPrompt + again + kGitHubAsked + test::kUncheckedLine + kSave, ""},
      {"github, three times", "1\n\n\n\nalice\nnotes\nn\n", kTokenPrompt + again + kTokenPrompt + again + kTokenPrompt,
       "jt: no answer for GIT_TOKEN; nothing was saved\n"},
      {"webdav, then a password", "2\n\nme\n\npw\n\nn\n",
       davFront + pass + again + pass + "Remote notes folder [/jt]: " + test::kUncheckedLine + kSave, ""},
      {"webdav, three times", "2\n\nme\n\n\n\n/f\nn\n", davFront + pass + again + pass + again + pass,
       "jt: no answer for jt_PASS; nothing was saved\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    auto r = runJt(kDelete, {.home = test::ghostHome(home.path()), .input = c.input, .env = test::offlineEnv()});
    const std::string out = test::normalChecks(r.out);
    EXPECT_EQ(out, "No config found at " + (home / "jt/jt.conf") + " - let's set one up.\n" + kMenu + c.asked +
                       (c.err.empty() ? kNotFound : ""));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(slurp(home / "jt/jt.conf"), "<missing>");
  }
}

// A repository's address typed for its name or for the owner names both.
TEST(AccountCheck, RepositoryFormsAreUnderstood) {
  FakeGitHub gh(FakeGitHubOptions{.owner = "alice"});
  const std::string owner = "GitHub username (repo owner): ";
  struct Case { std::string name, answers, asked; } cases[] = {
      {"URL as the repository", "bob\nhttps://github.com/alice/notes\n", owner + "Repository name: "},
      {"host and path as the repository", "alice\ngithub.com/alice/notes/\n", owner + "Repository name: "},
      {"owner/repo as the repository", "alice\nalice/notes\n", owner + "Repository name: "},
      {"URL as the owner", "https://github.com/alice/notes.git\n", owner},
      {"owner/repo as the owner", "alice/notes\n", owner},
      {"ssh address as the owner", "git@github.com:alice/notes.git\n", owner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    // The check goes where GIT_API says: the fake's alice/notes.
    test::writePrivateFile(conf, "GIT_API=" + gh.api() + "\n");
    auto r = runJt(kDelete, {.home = test::ghostHome(home.path()), .input = "1\n" + gh.token() + "\n" + c.answers + "\n"});
    EXPECT_EQ(r.out, noAccount(conf) + kTokenPrompt + c.asked +
                         "Account checked: the token may read the repository alice/notes.\n" + kSave + "Saved to " +
                         conf + "\n" + kNotFound);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(conf), "GIT_TOKEN=" + gh.token() + "\nGIT_OWNER=alice\nGIT_REPO=notes\nGIT_API=" + gh.api() + "\n");
  }
}

}  // namespace
}  // namespace jt::account_setup
