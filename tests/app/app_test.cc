// End-to-end runs of the real binary: startup, first-run dialogue, help,
// clear, usage lines and hidden typing of secrets on a terminal.
#include "app/app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "config/setup.h"
#include "support/files.h"
#include "support/pty.h"
#include "support/run_jt.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::runJt;
using test::RunOptions;
using test::slurp;
using test::TempDir;
using test::Terminal;

const std::string kKoofr(kKoofrRootUrl);

std::string help(const std::string& engine, const std::string& remote, const std::string& local) {
  std::string format =
      "Usage: jt [options] [note]\n"
      "\n"
      "  -h Show this help\n"
      "  -d NOTE Delete a note (local + remote)\n"
      "  -r OLD NEW Rename a note (local + remote)\n"
      "  -s Sync (pull) all remote notes down\n"
      "  -c Clear saved credentials\n"
      "\n"
      "Engine: %s\n"
      "Remote: %s\n"
      "Local: %s\n";
  EXPECT_EQ(format.size(), 234u);
  for (const std::string& fill : {engine, remote, local}) format.replace(format.find("%s"), 2, fill);
  return format;
}

std::string intro(const std::string& confPath) {
  return "No config found at " + confPath + " - let's set one up.\nSelect your provider:\n1) GitHub\n2) Koofr\n"
         "Choice [1-2]: ";
}

const std::string kGitHubPrompts = "GitHub Personal Access Token: GitHub username (repo owner): Repository name: ";
const std::string kKoofrPrompts = "Koofr email/username: Koofr app password: Remote notes folder [/jt]: ";
const std::string kSavePrompt = "Save this config for future runs? [Y/n]: ";
const std::string kIncomplete = "Error: jt.conf is incomplete.\n";

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FirstRun, PipedAnswersOneLineEach) {
  struct Case {
    std::string name;
    std::string input;
    std::string prompts;  // what follows the choice prompt, up to the saved line
    bool saved;
    std::string file;     // the saved file
    std::string engine, remote;
  } cases[] = {
      {"github saved", "1\ntok-1\nalice\nnotes\ny\n", kGitHubPrompts + kSavePrompt, true,
       "GIT_TOKEN=tok-1\nGIT_OWNER=alice\nGIT_REPO=notes\n", "GITHUB", "GitHub: alice/notes"},
      {"github declined, blanks around answers", " 1 \n tok \nalice\nnotes\n N \n", kGitHubPrompts + kSavePrompt,
       false, "", "GITHUB", "GitHub: alice/notes"},
      {"koofr default folder, empty save answer", "2\nme@example.org\npw#1\n\n\n", kKoofrPrompts + kSavePrompt,
       true, "jt_URL=" + kKoofr + "\njt_USER=me@example.org\njt_PASS=pw#1\njt_PATH=/jt\n", "KOOFR",
       "Koofr: " + kKoofr + "/jt"},
      {"koofr folder without slash", "2\nme\npw\nwork\nno\n", kKoofrPrompts + kSavePrompt, true,
       "jt_URL=" + kKoofr + "\njt_USER=me\njt_PASS=pw\njt_PATH=work\n", "KOOFR", "Koofr: " + kKoofr + "/work"},
      {"any other choice is koofr", "11\nme\npw\n/f\nn\n", kKoofrPrompts + kSavePrompt, false, "", "KOOFR",
       "Koofr: " + kKoofr + "/f"},
      {"choice 1) is koofr", "1)\nme\npw\n/f\nn\n", kKoofrPrompts + kSavePrompt, false, "", "KOOFR",
       "Koofr: " + kKoofr + "/f"},
      {"CRLF answers", "1\r\ntok\r\nalice\r\nnotes\r\nn\r\n", kGitHubPrompts + kSavePrompt, false, "", "GITHUB",
       "GitHub: alice/notes"},
      {"much more input than answers", "1\ntok\nalice\nnotes\nn\n" + std::string(1 << 20, 'z'),
       kGitHubPrompts + kSavePrompt, false, "", "GITHUB", "GitHub: alice/notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    auto r = runJt({"-h"}, {.home = home.path(), .input = c.input});
    std::string saved = c.saved ? "Saved to " + conf + "\n" : "";
    EXPECT_EQ(r.out, intro(conf) + c.prompts + saved + help(c.engine, c.remote, home / "jt"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(conf), c.saved ? c.file : "<missing>");
    if (c.saved) {
      EXPECT_EQ(modeOf(conf), 0600 & ~currentUmask());
    }
    EXPECT_EQ(modeOf(home / "jt"), 0700 & ~currentUmask());
  }
}

TEST(FirstRun, IncompleteAnswersAreSavedThenRefused) {
  struct Case { std::string name, input, prompts, file; } cases[] = {
      {"no input at all", "", kKoofrPrompts + kSavePrompt,
       "jt_URL=" + kKoofr + "\njt_USER=\njt_PASS=\njt_PATH=/jt\n"},
      {"github without token writes the koofr keys", "1\n\nalice\nnotes\n\n", kGitHubPrompts + kSavePrompt,
       "jt_URL=\njt_USER=\njt_PASS=\njt_PATH=\n"},
      {"github without repository", "1\ntok\nalice\n\ny\n", kGitHubPrompts + kSavePrompt,
       "GIT_TOKEN=tok\nGIT_OWNER=alice\nGIT_REPO=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    auto r = runJt({"-h"}, {.home = home.path(), .input = c.input});
    EXPECT_EQ(r.out, intro(conf) + c.prompts + "Saved to " + conf + "\n");
    EXPECT_EQ(r.err, kIncomplete);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(conf), c.file);
  }
}

TEST(FirstRun, RunsWhenNeitherTokenNorUserIsSet) {
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  test::writePrivateFile(conf, "GIT_OWNER=o\njt_PASS=p\nGIT_REPO=r\n");
  // Koofr chosen and not saved: the GitHub values from the file stay but the
  // account lacks its token, so the Koofr answers decide.
  auto r = runJt({"-h"}, {.home = home.path(), .input = "2\nme\npw\n/f\nn\n"});
  EXPECT_EQ(r.out, intro(conf) + kKoofrPrompts + kSavePrompt + help("KOOFR", "Koofr: " + kKoofr + "/f", home / "jt"));
  EXPECT_EQ(slurp(conf), "GIT_OWNER=o\njt_PASS=p\nGIT_REPO=r\n");
}

TEST(Startup, IncompleteSettingsStopEveryCommand) {
  const char* files[] = {
      "jt_USER=u\njt_URL=https://h\n",       // no password, and no dialogue since the user is set
      "jt_USER=u\njt_PASS=p\n",              // no URL: only the dialogue fills in the built-in one
      "GIT_TOKEN=t\nGIT_OWNER=o\n",          // no repository
  };
  for (const char* file : files) {
    for (const char* cmd : {"-h", "-c"}) {
      SCOPED_TRACE(std::string(file) + cmd);
      TempDir home;
      test::writePrivateFile(home / "jt/jt.conf", file);
      auto r = runJt({cmd}, {.home = home.path(), .input = "1\ntok\no\nr\ny\n"});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kIncomplete);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(slurp(home / "jt/jt.conf"), file);
    }
  }
}

TEST(Help, ShowsEngineRemoteAndNotesDirectory) {
  struct Case { std::string name, file, engine, remote; } cases[] = {
      {"github", "GIT_TOKEN=t\nGIT_OWNER=alice\nGIT_REPO=my notes\n", "GITHUB", "GitHub: alice/my notes"},
      {"github api from the file is not shown", "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\nGIT_API=https://x\n",
       "GITHUB", "GitHub: o/r"},
      {"both accounts complete", "jt_USER=u\njt_PASS=p\njt_URL=https://h\nGIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n",
       "GITHUB", "GitHub: o/r"},
      {"koofr default folder, trailing slashes go", "jt_USER=u\njt_PASS=p\njt_URL=https://h/dav///\n", "KOOFR",
       "Koofr: https://h/dav/notes"},
      {"koofr folder gets its slash", "jt_USER=u\njt_PASS=p\njt_URL=https://h\njt_PATH=x/\n", "KOOFR",
       "Koofr: https://h/x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    test::writePrivateFile(home / "jt/jt.conf", c.file);
    for (auto args : {std::vector<std::string>{"-h"}, {"--help"}, {"-h", "-c", "more"}}) {
      auto r = runJt(args, {.home = home.path() + "/"});
      EXPECT_EQ(r.out, help(c.engine, c.remote, home / "jt")) << args.size();
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(Startup, WarnsOnceWhenTheSecretsFileIsReadableByOthers) {
  const std::string github = "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n";
  const std::string koofr = "jt_USER=u\njt_PASS=p\njt_URL=https://h\n";
  struct Case { std::string file; mode_t mode; const char* holds; } cases[] = {
      {github, 0644, "a token"},
      {github, 0604, "a token"},
      {koofr, 0640, "a password"},
      {koofr + github, 0444, "a token"},
      {github, 0600, nullptr},
      {koofr, 0400, nullptr},
      {github, 0620, nullptr},  // others may write it, but nothing is read from it then
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.file);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    test::writeFile(conf, c.file);
    ASSERT_EQ(::chmod(conf.c_str(), c.mode), 0);
    auto r = runJt({"-h"}, {.home = home.path()});
    // The command runs all the same, with its own output and status.
    EXPECT_NE(r.out.find("Engine: "), std::string::npos);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.holds ? "jt: warning: " + conf + " holds " + c.holds +
                                   " and can be read by other users; run chmod 600 " + conf + "\n"
                             : "");
    EXPECT_EQ(modeOf(conf), c.mode);  // jt only reads the file here
  }

  // No secret in the file, no warning: only the usual refusal.
  TempDir home;
  test::writeFile(home / "jt/jt.conf", "jt_USER=u\njt_URL=https://h\n");
  ASSERT_EQ(::chmod((home / "jt/jt.conf").c_str(), 0644), 0);
  auto r = runJt({"-h"}, {.home = home.path()});
  EXPECT_EQ(r.err, kIncomplete);
  EXPECT_EQ(r.status, 1);
}

TEST(FirstRun, SavingIntoAReadableFileClosesItToOthers) {
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  test::writeFile(conf, "GIT_OWNER=someone\n");
  ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
  auto r = runJt({"-h"}, {.home = home.path(), .input = "1\nghp_tok\nalice\nnotes\ny\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(conf), "GIT_TOKEN=ghp_tok\nGIT_OWNER=alice\nGIT_REPO=notes\n");
  EXPECT_EQ(modeOf(conf), 0600u);
}

TEST(Startup, NoHomeUsesJtInTheWorkingDirectory) {
  for (std::optional<std::string> homeValue : {std::optional<std::string>(), std::optional<std::string>("")}) {
    TempDir cwd;
    auto r = runJt({"-h"}, {.home = homeValue, .input = "1\ntok\nalice\nnotes\ny\n", .cwd = cwd.path()});
    EXPECT_EQ(r.out, intro("jt/jt.conf") + kGitHubPrompts + kSavePrompt + "Saved to jt/jt.conf\n" +
                         help("GITHUB", "GitHub: alice/notes", "jt"));
    EXPECT_EQ(slurp(cwd / "jt/jt.conf"), "GIT_TOKEN=tok\nGIT_OWNER=alice\nGIT_REPO=notes\n");
  }
}

TEST(Commands, UsageLines) {
  TempDir home;
  test::writePrivateFile(home / "jt/jt.conf", "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n");
  struct Case { std::vector<std::string> args; std::string out; } cases[] = {
      {{"-d"}, "Usage: jt -d NOTE\n"},
      {{"-r"}, "Usage: jt -r OLD NEW\n"},
      {{"-r", "old"}, "Usage: jt -r OLD NEW\n"},
  };
  for (const Case& c : cases) {
    auto r = runJt(c.args, {.home = home.path()});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Commands, ClearRemovesOnlyTheSettingsFile) {
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  test::writePrivateFile(conf, "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n");
  test::writeFile(home / "jt/ideas.md", "keep me");
  auto r = runJt({"-c"}, {.home = home.path()});
  EXPECT_EQ(r.out, "Config cleared.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(conf), "<missing>");
  EXPECT_EQ(slurp(home / "jt/ideas.md"), "keep me");

  // The next run starts over with the dialogue; answered completely and
  // saved, the new file is removed again at once.
  r = runJt({"-c"}, {.home = home.path(), .input = "1\ntok\nalice\nnotes\n\n"});
  EXPECT_EQ(r.out, intro(conf) + kGitHubPrompts + kSavePrompt + "Saved to " + conf + "\nConfig cleared.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(conf), "<missing>");
}

TEST(HiddenInput, SecretsAreNotEchoedOnATerminal) {
  struct Step { std::string label, answer; bool hidden; };
  struct Case { std::string name; std::vector<Step> steps; std::string file; } cases[] = {
      {"github token",
       {{"Choice [1-2]: ", "1", false},
        {"GitHub Personal Access Token: ", "ghp_s3cret", true},
        {"GitHub username (repo owner): ", "alice", false},
        {"Repository name: ", "notes", false},
        {kSavePrompt, "y", false}},
       "GIT_TOKEN=ghp_s3cret\nGIT_OWNER=alice\nGIT_REPO=notes\n"},
      {"koofr password",
       {{"Choice [1-2]: ", "2", false},
        {"Koofr email/username: ", "me@example.org", false},
        {"Koofr app password: ", "pa55word", true},
        {"Remote notes folder [/jt]: ", "/f", false},
        {kSavePrompt, "", false}},
       "jt_URL=" + kKoofr + "\njt_USER=me@example.org\njt_PASS=pa55word\njt_PATH=/f\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    Terminal term({"-h"}, home.path());
    for (const Step& s : c.steps) {
      ASSERT_TRUE(term.waitFor(s.label));
      EXPECT_EQ(term.echoOn(), !s.hidden) << s.label;
      term.type(s.answer + "\n");
    }
    int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
    for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The terminal shows the answer, or for a secret only the line end.
      std::string shown = s.label + (s.hidden ? "" : s.answer) + "\r\n" + c.steps[i + 1].label;
      EXPECT_NE(term.seen().find(shown), std::string::npos) << shown << "\nin:\n" << term.seen();
      if (s.hidden) {
        EXPECT_EQ(term.seen().find(s.answer), std::string::npos) << term.seen();
      }
    }
    EXPECT_NE(term.seen().find("Engine: "), std::string::npos);
    EXPECT_EQ(slurp(home / "jt/jt.conf"), c.file);
  }
}

TEST(HiddenInput, CtrlCRestoresEcho) {
  TempDir home;
  Terminal term({"-h"}, home.path());
  ASSERT_TRUE(term.waitFor("Choice [1-2]: "));
  term.type("1\n");
  ASSERT_TRUE(term.waitFor("GitHub Personal Access Token: "));
  EXPECT_FALSE(term.echoOn());
  term.type("half");
  term.type("\x03");
  int status = term.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(term.echoOn());
  EXPECT_EQ(term.seen().find("half"), std::string::npos);
  EXPECT_EQ(slurp(home / "jt/jt.conf"), "<missing>");
}

}  // namespace
}  // namespace jt
