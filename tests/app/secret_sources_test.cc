// GIT_TOKEN and jt_PASS from a command that jt.conf names or from the
// environment: runs that work through them, a jt.conf that stays free of the
// secret, and a failing command that stops the run.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/dialogue.h"
#include "support/fake_github.h"
#include "support/run_jt.h"
#include "support/temp_dir.h"
#include "support/webdav_server.h"

// A namespace of its own: the unity build puts this file beside others
// that name their constants alike.
namespace jt::secret_sources {
namespace {

using test::contains;
using test::FakeGitHub;
using test::runJt;
using test::slurp;
using test::TempDir;
using test::WebdavServer;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Made from the engines at start-up: their entries are constants, set before any code runs.
const std::string kMenu = test::providerMenu();
const std::string kSave = "Save this config for future runs? [Y/n]: ";

/// jt.conf as a user may leave it when it holds no secret: readable by others.
void writeReadable(const std::string& path, const std::string& text) {
  test::writeFile(path, text);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

// jt.conf's own value first, then its command, then JT_GIT_TOKEN, GH_TOKEN,
// GITHUB_TOKEN (JT_PASS for WebDAV): the wrong value in a later place is
// never used. A sync works through each; the file is only read.
TEST(SecretSources, SyncWorksThroughEachInItsOrder) {
  FakeGitHub gh;
  WebdavServer dav;
  gh.putFile("from-github.md", "gh\n");
  test::writeFile(dav.root() + "/notes/from-dav.md", "dav\n");
  dav.handOver();
  const std::string tok = gh.token(), pass = dav.pass();
  const std::string github = "GIT_OWNER=octo\nGIT_REPO=notes\nGIT_API=" + gh.api() + "\n";
  const std::string webdav = "jt_URL=" + dav.url() + "\njt_USER=" + dav.user() + "\n";
  struct Case { std::string name, file; Env env; bool secretInFile = false; } cases[] = {
      {"JT_GIT_TOKEN", github, {{"JT_GIT_TOKEN", tok}}},
      {"GH_TOKEN", github, {{"GH_TOKEN", tok}}},
      {"GITHUB_TOKEN", github, {{"GITHUB_TOKEN", tok}}},
      {"JT_GIT_TOKEN before the others", github, {{"JT_GIT_TOKEN", tok}, {"GH_TOKEN", "x"}, {"GITHUB_TOKEN", "y"}}},
      {"GH_TOKEN before GITHUB_TOKEN, an empty one skipped", github,
       {{"JT_GIT_TOKEN", ""}, {"GH_TOKEN", tok}, {"GITHUB_TOKEN", "y"}}},
      {"the command's first line", github + "GIT_TOKEN_COMMAND=printf '%s\\n' " + tok + " second\n", {}},
      {"the command before the environment", github + "GIT_TOKEN_COMMAND=echo " + tok + "\n", {{"JT_GIT_TOKEN", "x"}}},
      {"jt.conf before both", github + "GIT_TOKEN=" + tok + "\nGIT_TOKEN_COMMAND=exit 1\n", {{"GH_TOKEN", "x"}}, true},
      {"JT_PASS", webdav, {{"JT_PASS", pass}}},
      {"jt_PASS_COMMAND", webdav + "jt_PASS_COMMAND=echo " + pass + "\n", {{"JT_PASS", "x"}}},
      {"jt_PASS before both", webdav + "jt_PASS=" + pass + "\njt_PASS_COMMAND=false\n", {{"JT_PASS", "x"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    if (c.secretInFile)
      test::writePrivateFile(conf, c.file);
    else
      writeReadable(conf, c.file);  // no secret in it: no warning either
    auto r = runJt({"-s"}, {.home = home.path(), .input = "1\nwrong\no\nr\ny\n", .env = c.env});
    EXPECT_TRUE(test::clean(r)) << r.err;
    const bool onGitHub = c.file.starts_with("GIT_");
    EXPECT_EQ(slurp(home / (onGitHub ? "jt/from-github.md" : "jt/from-dav.md")), onGitHub ? "gh\n" : "dav\n");
    EXPECT_EQ(slurp(conf), c.file);
  }
}

// A command that fails stops every command that talks to the remote, with
// the command named; its own error output reaches the user. The help needs
// no secret and runs nothing.
TEST(SecretSources, FailingCommandStopsTheRun) {
  FakeGitHub gh;
  const std::string github = "GIT_OWNER=octo\nGIT_REPO=notes\nGIT_API=" + gh.api() + "\n";
  struct Case { std::string file, err; } cases[] = {
      {github + "GIT_TOKEN_COMMAND=pass show gh 2>/dev/null || exit 1\n",
       "jt: GIT_TOKEN_COMMAND (pass show gh 2>/dev/null || exit 1) failed with status 1\n"},
      {github + "GIT_TOKEN_COMMAND=echo locked >&2; exit 2\n",
       "locked\njt: GIT_TOKEN_COMMAND (echo locked >&2; exit 2) failed with status 2\n"},
      {github + "GIT_TOKEN_COMMAND=cat\n", "jt: GIT_TOKEN_COMMAND (cat) printed nothing\n"},
      {"jt_URL=http://127.0.0.1:1/dav\njt_USER=me\njt_PASS_COMMAND=exit 4\n",
       "jt: jt_PASS_COMMAND (exit 4) failed with status 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    test::writePrivateFile(conf, c.file);
    test::writeFile(home / "jt/ideas.md", "mine\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"-s"}, {"ideas"}, {"-d", "ideas"}}) {
      auto r = runJt(args, {.home = home.path(), .input = "y\n", .env = {{"GH_TOKEN", gh.token()}}});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(slurp(home / "jt/ideas.md"), "mine\n");
    auto r = runJt({"-h"}, {.home = home.path()});
    EXPECT_TRUE(test::clean(r)) << r.err;
    EXPECT_TRUE(contains(r.out, "\nEngine: ")) << r.out;
    EXPECT_EQ(slurp(conf), c.file);
  }
  EXPECT_EQ(gh.count("GET"), 0);
}

// The dialogue does not ask for a secret that a command or the environment
// gives, checks the account with it, and never writes it to jt.conf; the
// next run needs no dialogue.
TEST(SecretSources, DialogueTakesTheSecretFromThere) {
  FakeGitHub gh;
  WebdavServer dav;
  test::writeFile(dav.root() + "/jt/from-dav.md", "dav\n");
  dav.handOver();
  gh.putFile("from-github.md", "gh\n");
  const std::string api = "GIT_API=" + gh.api() + "\n";
  const std::string owner = "GitHub username (repo owner): Repository name: ";
  const std::string ghChecked = "Account checked: the token may read the repository octo/notes.\n";
  struct Case { std::string name, file, input; Env env; std::string asked, saved; } cases[] = {
      {"GH_TOKEN", api, "1\nocto\nnotes\ny\n", {{"GH_TOKEN", gh.token()}},
       "GitHub Personal Access Token: from GH_TOKEN\n" + owner + ghChecked,
       "GIT_OWNER=octo\nGIT_REPO=notes\n" + api},
      {"GIT_TOKEN_COMMAND", api + "GIT_TOKEN_COMMAND=echo " + gh.token() + "\n", "1\nocto/notes\ny\n", {},
       "GitHub Personal Access Token: from GIT_TOKEN_COMMAND (echo " + gh.token() + ")\nGitHub username (repo owner): " +
           ghChecked,
       "GIT_OWNER=octo\nGIT_REPO=notes\n" + api + "GIT_TOKEN_COMMAND=echo " + gh.token() + "\n"},
      {"JT_PASS", "", "2\n" + dav.url() + "\n" + dav.user() + "\n\ny\n", {{"JT_PASS", dav.pass()}},
       "WebDAV server address [https://app.koofr.net/dav/Koofr]: WebDAV email/username: "
       "WebDAV password (for Koofr, an app password): from JT_PASS\nRemote notes folder [/jt]: "
       "Account checked: the server lets the user read the notes folder /jt.\n",
       "jt_URL=" + dav.url() + "\njt_USER=" + dav.user() + "\njt_PATH=/jt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    if (!c.file.empty()) test::writePrivateFile(conf, c.file);
    auto r = runJt({"-s"}, {.home = home.path(), .input = c.input, .env = c.env});
    const std::string intro = c.file.empty() ? "No config found at " + conf : "No account in " + conf;
    EXPECT_TRUE(r.out.starts_with(intro + " - let's set one up.\n" + kMenu + c.asked + kSave + "Saved to " + conf + "\n"))
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(conf), c.saved);
    const std::string note = c.name == "JT_PASS" ? "jt/from-dav.md" : "jt/from-github.md";
    EXPECT_NE(slurp(home / note), "<missing>");
    ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
    r = runJt({"-s"}, {.home = home.path(), .env = c.env});
    EXPECT_TRUE(test::clean(r)) << r.err;
    EXPECT_FALSE(contains(r.out, "set one up")) << r.out;
  }

  // A command that fails in the dialogue ends it; nothing is saved.
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  test::writePrivateFile(conf, "GIT_TOKEN_COMMAND=exit 1\n");
  auto r = runJt({"-s"}, {.home = home.path(), .input = "1\nocto\nnotes\ny\n"});
  EXPECT_EQ(r.err, "jt: GIT_TOKEN_COMMAND (exit 1) failed with status 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(conf), "GIT_TOKEN_COMMAND=exit 1\n");
}

// A refused secret from elsewhere is named where it came from, not as a key
// of jt.conf that does not hold it.
TEST(SecretSources, RefusalNamesTheOrigin) {
  FakeGitHub gh;
  WebdavServer dav;
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  const std::string github = "GIT_OWNER=octo\nGIT_REPO=notes\nGIT_API=" + gh.api() + "\n";
  struct Case { std::string file; Env env; std::string hint; } cases[] = {
      {github, {{"GH_TOKEN", "wrong"}}, "; check GH_TOKEN (from the environment))"},
      {github + "GIT_TOKEN_COMMAND=echo wrong\n", {}, "; check GIT_TOKEN_COMMAND in " + conf + ")"},
      {"jt_URL=" + dav.url() + "\njt_USER=" + dav.user() + "\n", {{"JT_PASS", "wrong"}},
       "; check jt_USER in " + conf + " and JT_PASS (from the environment))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::writePrivateFile(conf, c.file);
    auto r = runJt({"-s"}, {.home = home.path(), .env = c.env});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "HTTP 401")) << r.err;
    EXPECT_TRUE(contains(r.err, c.hint)) << r.err;
    EXPECT_FALSE(contains(r.err, "wrong")) << r.err;
  }
}

}  // namespace
}  // namespace jt::secret_sources
