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

#include "remote/webdav.h"
#include "support/dialogue.h"
#include "support/fake_github.h"
#include "support/files.h"
#include "support/pty.h"
#include "support/run_jt.h"
#include "support/temp_dir.h"
#include "support/webdav_server.h"

namespace jt {
namespace {

using test::FakeGitHub;
using test::kUncheckedLine;
using test::normalChecks;
using test::offlineEnv;
using test::runJt;
using test::RunOptions;
using test::slurp;
using test::TempDir;
using test::Terminal;
using test::WebdavServer;

// A std::string rather than the bare constant, so that the tables below can join it to string
// literals with +. The expected texts follow the constant if its value changes.
const std::string kKoofr(kKoofrRootUrl);

std::string help(const std::string& engine, const std::string& remote, const std::string& local) {
  return "Usage: jt [options] [note]\n"
         "\n"
         "  -h, --help Show this help\n"
         "  --version Show the version of jt\n"
         "  -d NOTE Delete a note (local + remote)\n"
         "  -r OLD NEW Rename a note (local + remote)\n"
         "  -s [--force] [--dry-run] [--reupload] Sync all notes both ways (local + remote)\n"
         "  -l [TEXT] List the notes, newest first (names holding TEXT)\n"
         "  -g TEXT Show the lines of every note that hold TEXT\n"
         "  -a NOTE [TEXT] Append a line to a note (or standard input)\n"
         "  -c Clear saved credentials\n"
         "  -- NOTE Edit a note whose name begins with -\n"
         "\n"
         "Engine: " + engine + "\n"
         "Remote: " + remote + "\n"
         "Local: " + local + "\n"
         "\n"
         "See man jt for the whole manual.\n";
}

/// The help without a usable account: the line that says what to do
/// stands in place of the engine and remote lines.
std::string helpWithout(const std::string& account, const std::string& local) {
  std::string h = help("E", "R", local);
  h.replace(h.find("Engine: E\nRemote: R\n"), 20, "Account: " + account + "\n");
  return h;
}

// A command that needs an account, so a run without one starts the
// dialogue, and that needs no remote once it has one: the note is not here.
const std::vector<std::string> kNeedsAccount = {"-d", "ghost"};
const std::string kNotFound = test::kDeclined;

/// The dialogue's first lines: a file that is there but names no account
/// is said to be so.
std::string intro(const std::string& confPath, bool file = false) {
  return (file ? "No account in " + confPath : "No config found at " + confPath) +
         " - let's set one up.\n" + test::providerMenu();
}

/// A run of the dialogue where no https address answers; the check's line
/// made comparable.
test::RunResult runOffline(const std::vector<std::string>& args, RunOptions options) {
  options.env = offlineEnv();
  test::RunResult r = runJt(args, options);
  r.out = normalChecks(r.out);
  return r;
}

const std::string kGitHubPrompts = "GitHub Personal Access Token: GitHub username (repo owner): Repository name: ";
const std::string kAddressPrompt = "WebDAV server address [" + kKoofr + "]: ";
const std::string kUserPrompt = "WebDAV email/username: ";
const std::string kPassPrompt = "WebDAV password (for Koofr, an app password): ";
const std::string kKoofrPrompts = kAddressPrompt + kUserPrompt + kPassPrompt + "Remote notes folder [/jt]: ";
const std::string kSavePrompt = "Save this config for future runs? [Y/n]: ";
const std::string kIncomplete = "Error: jt.conf is incomplete.\n";

// The mask 07777 drops the file type but keeps the set-ID and sticky bits, so an unexpected one of
// those fails a comparison too. If stat fails, the failure is recorded and the zeroed struct
// yields mode 0.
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
      {"github saved", "1\ntok-1\nalice\nnotes\ny\n", kGitHubPrompts + kUncheckedLine + kSavePrompt, true,
       "GIT_TOKEN=tok-1\nGIT_OWNER=alice\nGIT_REPO=notes\n", "GITHUB", "GitHub: alice/notes"},
      {"github declined, blanks around answers", " 1 \n tok \nalice\nnotes\n N \n",
       kGitHubPrompts + kUncheckedLine + kSavePrompt, false, "", "GITHUB", "GitHub: alice/notes"},
      {"koofr by default, default folder, empty save answer, # quoted", "2\n\nme@example.org\npw#1\n\n\n",
       kKoofrPrompts + kUncheckedLine + kSavePrompt, true,
       "jt_URL=" + kKoofr + "\njt_USER=me@example.org\njt_PASS=\"pw#1\"\njt_PATH=/jt\n", "KOOFR",
       "Koofr: " + kKoofr + "/jt"},
      {"koofr folder without slash", "2\n\nme\npw\nwork\nno\n", kKoofrPrompts + kUncheckedLine + kSavePrompt, true,
       "jt_URL=" + kKoofr + "\njt_USER=me\njt_PASS=pw\njt_PATH=work\n", "KOOFR", "Koofr: " + kKoofr + "/work"},
      {"another WebDAV server", "2\nhttps://dav.example.org/dav/\nme\npw\n\ny\n",
       kKoofrPrompts + kUncheckedLine + kSavePrompt, true,
       "jt_URL=https://dav.example.org/dav/\njt_USER=me\njt_PASS=pw\njt_PATH=/jt\n", "KOOFR",
       "Koofr: https://dav.example.org/dav/jt"},
      {"CRLF answers", "1\r\ntok\r\nalice\r\nnotes\r\nn\r\n", kGitHubPrompts + kUncheckedLine + kSavePrompt, false,
       "", "GITHUB", "GitHub: alice/notes"},
      {"much more input than answers", "1\ntok\nalice\nnotes\nn\n" + std::string(1 << 20, 'z'),
       kGitHubPrompts + kUncheckedLine + kSavePrompt, false, "", "GITHUB", "GitHub: alice/notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    auto r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = c.input});
    std::string saved = c.saved ? "Saved to " + conf + "\n" : "";
    EXPECT_EQ(r.out, intro(conf) + c.prompts + saved + kNotFound);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(conf), c.saved ? c.file : "<missing>");
    if (c.saved) {
      EXPECT_EQ(modeOf(conf), 0600 & ~currentUmask());
      EXPECT_EQ(runJt({"-h"}, {.home = home.path()}).out, help(c.engine, c.remote, home / "jt"));
    }
    EXPECT_EQ(modeOf(home / "jt"), 0700 & ~currentUmask());
  }
}

/// A wrong choice: the answers there are, and the question again.
std::string again() { return test::answerAgain() + test::choiceLabel(); }
const std::string kEnded = "jt: the set-up ended at the end of the input; nothing was saved\n";

TEST(FirstRun, OnlyANumberOfTheMenuChoosesAProvider) {
  struct Case { std::string name, input, out, err, engine; } cases[] = {
      {"two wrong answers, then 1", "11\n1)\n1\ntok\nalice\nnotes\nn\n",
       again() + again() + kGitHubPrompts + kUncheckedLine + kSavePrompt, "", "GITHUB"},
      {"empty and x, then 2", "\nx\n2\n\nme\npw\n\nn\n",
       again() + again() + kKoofrPrompts + kUncheckedLine + kSavePrompt, "", "KOOFR"},
      {"three wrong answers end it", "x\n11\n\n1\ntok\nalice\nnotes\ny\n", again() + again(),
       "jt: " + test::noProviderChosen() + "; nothing was saved\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    auto r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = c.input});
    EXPECT_TRUE(r.out.starts_with(intro(conf) + c.out)) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.engine.empty() ? 1 : 0);
    // The questions asked are those of the chosen account, and the command
    // ran once it was complete.
    EXPECT_EQ(r.out.ends_with(kNotFound), !c.engine.empty()) << r.out;
    EXPECT_EQ(slurp(conf), "<missing>");
  }
}

// Ctrl-D at a question is no answer: whatever was typed so far is dropped and
// no file is written that would stop every later run.
TEST(FirstRun, EndOfInputAtAnyQuestionSavesNothing) {
  const std::vector<std::string> github = {"1\n", "tok\n", "alice\n", "notes\n"};
  const std::vector<std::string> koofr = {"2\n", "\n", "me\n", "pw\n", "/f\n"};
  const std::vector<std::string> labels = {test::choiceLabel()};
  for (const auto& answers : {github, koofr}) {
    for (size_t given = 0; given <= answers.size(); ++given) {
      std::string input;
      for (size_t i = 0; i < given; ++i) input += answers[i];
      SCOPED_TRACE(input);
      for (const std::string& file : {std::string(), std::string("GIT_API=https://ghe.example.org/api\n")}) {
        TempDir home;
        const std::string conf = home / "jt/jt.conf";
        if (!file.empty()) test::writePrivateFile(conf, file);
        auto r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kEnded);
        // The question left unanswered, then a line end so that the message
        // stands on a line of its own.
        EXPECT_TRUE(r.out.ends_with(": \n")) << r.out;
        EXPECT_EQ(r.out.find("Saved to"), std::string::npos);
        EXPECT_EQ(r.out.find(kNotFound), std::string::npos);
        EXPECT_EQ(slurp(conf), file.empty() ? "<missing>" : file);
      }
    }
  }
  // At the save question too (the last line of the input has no line end: it
  // still is an answer).
  TempDir home;
  auto r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = "1\ntok\nalice\nnotes\n"});
  EXPECT_TRUE(r.out.ends_with(kSavePrompt + "\n")) << r.out;
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(slurp(home / "jt/jt.conf"), "<missing>");
  r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = "1\ntok\nalice\nnotes\ny"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(home / "jt/jt.conf"), "GIT_TOKEN=tok\nGIT_OWNER=alice\nGIT_REPO=notes\n");
}

TEST(FirstRun, EmptyRequiredAnswersAreNotOfferedForSaving) {
  struct Case { std::string input, prompts, missing; } cases[] = {
      {"1\ntok\n\n\ny\n", kGitHubPrompts, "GIT_OWNER and GIT_REPO, so nothing was saved; run jt again, or write them"},
      {"1\ntok\nalice\n\ny\n", kGitHubPrompts, "GIT_REPO, so nothing was saved; run jt again, or write it"},
      {"2\n\n\npw\n\ny\n", kKoofrPrompts, "jt_USER, so nothing was saved; run jt again, or write it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    auto r = runJt(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = c.input});
    EXPECT_EQ(r.out, intro(conf) + c.prompts);
    EXPECT_EQ(r.err, kIncomplete + "jt: no answer for " + c.missing + " in " + conf + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(conf), "<missing>");
  }
}

// What the dialogue saves reads back as typed; what jt.conf cannot hold is
// refused at once and asked again.
TEST(FirstRun, AnswersJtConfCannotHoldAreAskedAgain) {
  const std::string passPrompt = kPassPrompt;
  struct Case { std::string name, input, out, err, file; } cases[] = {
      {"hash and blank kept", "2\n\nme\npa#ss word\n\ny\n", "", "",
       "jt_URL=" + kKoofr + "\njt_USER=me\njt_PASS=\"pa#ss word\"\njt_PATH=/jt\n"},
      {"quoted once, then plain", "2\n\nme\n'pw'\npw\n\ny\n",
       "jt.conf cannot hold that answer (it begins or ends with a quote); please type it again.\n" + passPrompt, "",
       "jt_URL=" + kKoofr + "\njt_USER=me\njt_PASS=pw\njt_PATH=/jt\n"},
      {"three times no", "2\n\nme\n'pw'\na\"b#c\n\"pw\"\npw\n\ny\n",
       "jt.conf cannot hold that answer (it begins or ends with a quote); please type it again.\n" + passPrompt +
           "jt.conf cannot hold that answer (it holds both a double quote and a #); please type it again.\n" +
           passPrompt,
       "jt: jt.conf cannot hold that answer (it begins or ends with a quote); nothing was saved\n", "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    auto r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = c.input});
    EXPECT_TRUE(r.out.starts_with(intro(conf) + kAddressPrompt + kUserPrompt + passPrompt + c.out)) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(slurp(conf), c.file);
  }
}

TEST(FirstRun, RunsWhenNeitherTokenNorUserIsSet) {
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  test::writePrivateFile(conf, "GIT_OWNER=o\njt_PASS=p\nGIT_REPO=r\n");
  // Koofr chosen and not saved: the GitHub values from the file stay but the
  // account lacks its token, so the Koofr answers decide. The password the
  // file gives is not asked for.
  auto r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = "2\n\nme\n/f\nn\n"});
  EXPECT_EQ(r.out, intro(conf, true) + kAddressPrompt + kUserPrompt + "Remote notes folder [/jt]: " + kUncheckedLine +
                       kSavePrompt + kNotFound);
  EXPECT_EQ(slurp(conf), "GIT_OWNER=o\njt_PASS=p\nGIT_REPO=r\n");
}

// A file that names the user's own server (or GitHub Enterprise) but no
// account yet: the dialogue asks only for what is missing, and the
// credentials go where the file said, never to the public service.
TEST(FirstRun, KeepsWhatTheFileGives) {
  struct Case { std::string name, file, input, prompts, saved, remote; } cases[] = {
      {"own WebDAV server", "jt_URL=https://dav.example.org/remote.php/dav\n", "2\nme\npw\n\ny\n",
       kUserPrompt + kPassPrompt + "Remote notes folder [/jt]: ", "jt_URL=https://dav.example.org/remote.php/dav\njt_USER=me\njt_PASS=pw\njt_PATH=/jt\n",
       "Koofr: https://dav.example.org/remote.php/dav/jt"},
      {"own server and folder", "jt_PATH=work # mine\njt_URL=https://h/dav/\n", "2\nme\npw\ny\n",
       kUserPrompt + kPassPrompt, "jt_URL=https://h/dav/\njt_USER=me\njt_PASS=pw\njt_PATH=work\n",
       "Koofr: https://h/dav/work"},
      {"GitHub Enterprise, other account's values kept",
       "GIT_API=https://ghe.example.org/api/v3/repos/o/r/contents\njt_URL=https://h\n", "1\ntok\no\nr\ny\n",
       kGitHubPrompts,
       "GIT_TOKEN=tok\nGIT_OWNER=o\nGIT_REPO=r\nGIT_API=https://ghe.example.org/api/v3/repos/o/r/contents\n"
       "jt_URL=https://h\n",
       "GitHub: o/r"},
      {"owner given", "GIT_OWNER=alice\n", "1\ntok\nnotes\n\n", "GitHub Personal Access Token: Repository name: ",
       "GIT_TOKEN=tok\nGIT_OWNER=alice\nGIT_REPO=notes\n", "GitHub: alice/notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    test::writePrivateFile(conf, c.file);
    auto r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = c.input});
    const std::string engine = c.remote.starts_with("GitHub") ? "GITHUB" : "KOOFR";
    EXPECT_EQ(r.out,
              intro(conf, true) + c.prompts + kUncheckedLine + kSavePrompt + "Saved to " + conf + "\n" + kNotFound);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(conf), c.saved);
    // The next run reads the same settings back without asking.
    r = runJt({"-h"}, {.home = home.path()});
    EXPECT_EQ(r.out, help(engine, c.remote, home / "jt"));
  }
}

// The token typed in the dialogue goes to the GIT_API the file gives.
TEST(FirstRun, TokenGoesToTheGivenApi) {
  FakeGitHub gh;
  gh.putFile("ideas.md", "remote\n");
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  test::writePrivateFile(conf, "GIT_API=" + gh.api() + "\n");
  auto r = runJt({"-s"}, {.home = home.path(), .input = "1\n" + gh.token() + "\nalice\nnotes\ny\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Account checked: the token may read the repository octo/notes.\n"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(home / "jt/ideas.md"), "remote\n");
  EXPECT_NE(slurp(conf).find("GIT_API=" + gh.api() + "\n"), std::string::npos);
  r = runJt({"-s"}, {.home = home.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(gh.count("GET"), 2);
}

// A refused login names the settings to check and the file that holds them.
TEST(Messages, UnauthorizedNamesTheSettingsToCheck) {
  WebdavServer dav;
  FakeGitHub gh;
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  struct Case { std::string file, hint; } cases[] = {
      {"jt_URL=" + dav.url() + "\njt_USER=" + dav.user() + "\njt_PASS=wrong\n",
       "; check jt_USER and jt_PASS in " + conf + ")"},
      {"GIT_TOKEN=wrong\nGIT_OWNER=o\nGIT_REPO=r\nGIT_API=" + gh.api() + "\n", "; check GIT_TOKEN in " + conf + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Both cases share one home; the second file replaces the first, so only one account is set in
    // each run.
    test::writePrivateFile(conf, c.file);
    auto r = runJt({"-s"}, {.home = home.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("HTTP 401"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    // "wrong" is the password in one file and the token in the other. Its absence shows that the
    // message does not repeat the secret; for the same reason the message cannot use that word in
    // its own text.
    EXPECT_EQ(r.err.find("wrong"), std::string::npos) << r.err;
  }
}

// A settings file that is there but cannot be read is not a first run: its
// token must not be overwritten by a dialogue's answers.
TEST(Startup, UnreadableSettingsFileStopsTheRun) {
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  ASSERT_TRUE(makeDirs(conf));  // there, and no file to read
  for (const char* cmd : {"-s", "ideas"}) {
    SCOPED_TRACE(cmd);
    auto r = runJt({cmd}, {.home = home.path(), .input = "2\nme\npw\n\ny\n"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "jt: cannot use " + conf + " (it is a folder, not a regular file); nothing was changed\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(pathExists(conf));
    EXPECT_EQ(slurp(home / "jt/ideas.md"), "<missing>");
  }
}

TEST(Startup, IncompleteSettingsStopEveryCommand) {
  struct Case { const char* file; std::string lacks; } cases[] = {
      // no password, and no dialogue since the user is set
      {"jt_USER=u\njt_URL=https://h\n", "jt_PASS; add it"},
      // no URL: only the dialogue fills in the built-in one
      {"jt_USER=u\njt_PASS=p\n", "jt_URL; add it"},
      {"GIT_TOKEN=t\nGIT_OWNER=o\n", "GIT_REPO; add it"},
      {"GIT_TOKEN=t\n", "GIT_OWNER and GIT_REPO; add them"},
      {"GIT_TOKEN=t\njt_USER=u\n",
       test::everyAccountLacks({{"GITHUB", "GIT_OWNER and GIT_REPO"}, {"KOOFR", "jt_URL and jt_PASS"}}) +
           "; add one account's keys"},
  };
  for (const Case& c : cases) {
    const char* file = c.file;
    for (const char* cmd : {"-s", "ideas"}) {
      SCOPED_TRACE(std::string(file) + cmd);
      TempDir home;
      const std::string conf = home / "jt/jt.conf";
      test::writePrivateFile(conf, file);
      auto r = runJt({cmd}, {.home = home.path(), .input = "1\ntok\no\nr\ny\n"});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kIncomplete + "jt: " + conf + " lacks " + c.lacks + " there, or remove the file to be asked again\n");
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
      // The password may also ride in the URL's user-info: never shown.
      {"password in the url", "jt_USER=u\njt_PASS=pw9\njt_URL=https://u:pw9@h/dav\n", "KOOFR",
       "Koofr: https://h/dav/notes"},
      {"other password in the url", "jt_USER=u\njt_PASS=p\njt_URL=https://me:Zq7%40x@h\n", "KOOFR",
       "Koofr: https://h/notes"},
      // Settings reach the terminal as outside text does: escaped.
      {"escapes in the owner", "GIT_TOKEN=t\nGIT_OWNER=\x1b]0;pwned\x07\nGIT_REPO=r\x1b[2K\n", "GITHUB",
       "GitHub: \\x1b]0;pwned\\x07/r\\x1b[2K"},
      {"escapes in the folder", "jt_USER=u\njt_PASS=p\njt_URL=https://h\njt_PATH=/n\x1b[31m\n", "KOOFR",
       "Koofr: https://h/n\\x1b[31m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    test::writePrivateFile(home / "jt/jt.conf", c.file);
    for (auto args : {std::vector<std::string>{"-h"}, {"--help"}}) {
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
  auto r = runJt({"-s"}, {.home = home.path()});
  EXPECT_TRUE(r.err.starts_with(kIncomplete)) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(FirstRun, SavingIntoAReadableFileClosesItToOthers) {
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  test::writeFile(conf, "GIT_OWNER=someone\n");
  ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
  auto r = runOffline(kNeedsAccount, {.home = test::ghostHome(home.path()), .input = "1\nghp_tok\nnotes\ny\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(conf), "GIT_TOKEN=ghp_tok\nGIT_OWNER=someone\nGIT_REPO=notes\n");
  EXPECT_EQ(modeOf(conf), 0600u);
}

TEST(Startup, NoHomeUsesJtInTheWorkingDirectory) {
  for (std::optional<std::string> homeValue : {std::optional<std::string>(), std::optional<std::string>("")}) {
    TempDir cwd;
    test::ghostHome(cwd.path());
    auto r = runOffline(kNeedsAccount, {.home = homeValue, .input = "1\ntok\nalice\nnotes\ny\n", .cwd = cwd.path()});
    EXPECT_EQ(r.out, intro("jt/jt.conf") + kGitHubPrompts + kUncheckedLine + kSavePrompt + "Saved to jt/jt.conf\n" +
                         kNotFound);
    EXPECT_EQ(runJt({"-h"}, {.home = homeValue, .cwd = cwd.path()}).out, help("GITHUB", "GitHub: alice/notes", "jt"));
    EXPECT_EQ(slurp(cwd / "jt/jt.conf"), "GIT_TOKEN=tok\nGIT_OWNER=alice\nGIT_REPO=notes\n");
  }
}

// The version is answered before anything is read or asked: no dialogue, no
// notes directory, and a settings file that stops every command does not
// stop it.
TEST(Commands, VersionNeedsNoSettings) {
  struct Case { std::string name, file; std::vector<std::string> args; } cases[] = {
      {"no settings file", "", {"--version"}},
      {"incomplete settings", "jt_USER=u\n", {"--version"}},
      {"complete settings", "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n", {"--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    if (!c.file.empty()) test::writePrivateFile(home / "jt/jt.conf", c.file);
    auto r = runJt(c.args, {.home = home.path(), .input = "1\ntok\nalice\nnotes\ny\n"});
    EXPECT_EQ(r.out, "jt " JT_VERSION "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(home / "jt/jt.conf"), c.file.empty() ? "<missing>" : c.file);
  }
}

TEST(Commands, UsageLines) {
  TempDir home;
  test::writePrivateFile(home / "jt/jt.conf", "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n");
  struct Case { std::vector<std::string> args; std::string out; } cases[] = {
      {{"-d"}, "Usage: jt -d NOTE\n"},
      {{"-r"}, "Usage: jt -r OLD NEW\n"},
      {{"-r", "old"}, "Usage: jt -r OLD NEW\n"},
      {{"-a"}, "Usage: jt -a NOTE [TEXT...]\n"},
      {{"-a", "--"}, "Usage: jt -a NOTE [TEXT...]\n"},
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

  // Without a file there is nothing to ask for first: cleared all the same.
  r = runJt({"-c"}, {.home = home.path(), .input = "1\ntok\nalice\nnotes\n\n"});
  EXPECT_EQ(r.out, "Config cleared.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(conf), "<missing>");

  // A settings file that cannot be removed is not said to be cleared.
  ASSERT_TRUE(makeDirs(conf + "/x"));
  r = runJt({"-c"}, {.home = home.path()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "jt: could not remove " + conf + ": Is a directory; the settings stay\n");
  EXPECT_EQ(r.status, 1);
}

// Help, version and clear need no account: a fresh home, a half-written
// file or one that cannot be read shows the help with what to do instead
// of the remote, and asks nothing.
TEST(Help, NeedsNoAccount) {
  struct Case { std::string name, file, account; } cases[] = {
      {"no settings file", "", "none set up yet; jt NOTE asks for one"},
      {"no account begun", "GIT_OWNER=o\n", "none set up yet; jt NOTE asks for one"},
      {"incomplete account", "GIT_TOKEN=t\nGIT_OWNER=o\n",
       "incomplete: %c lacks GIT_REPO; add it there, or remove the file to be asked again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string conf = home / "jt/jt.conf";
    if (!c.file.empty()) test::writePrivateFile(conf, c.file);
    std::string account = c.account;
    if (size_t at = account.find("%c"); at != std::string::npos) account.replace(at, 2, conf);
    for (const char* flag : {"-h", "--help"}) {
      auto r = runJt({flag}, {.home = home.path(), .input = "1\ntok\nalice\nnotes\ny\n"});
      EXPECT_EQ(r.out, helpWithout(account, home / "jt"));
      if (c.file.empty()) {
        EXPECT_EQ(modeOf(home / "jt"), 0700 & ~currentUmask());  // made for the owner alone
      }
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(slurp(conf), c.file.empty() ? "<missing>" : c.file);
    }
  }
  TempDir home;
  const std::string conf = home / "jt/jt.conf";
  ASSERT_TRUE(makeDirs(conf));
  auto r = runJt({"-h"}, {.home = home.path()});
  EXPECT_EQ(r.out, helpWithout("cannot use " + conf + " (it is a folder, not a regular file); nothing was changed", home / "jt"));
  EXPECT_EQ(r.status, 0);
}

// A typo is refused before anything is read or asked, never edited as a
// note; words beyond a command's are refused too, with the usual cause.
TEST(Commands, UnknownOptionsAndExtraWordsAreRefused) {
  struct Case { std::vector<std::string> args; std::string err; } cases[] = {
      {{"-x"}, "jt: unknown option -x; jt -h lists the commands\n"},
      {{"--verison"}, "jt: unknown option --verison; jt -h lists the commands\n"},
      {{"-s", "--froce"}, "jt: unknown option --froce; jt -h lists the commands\n"},
      {{"-s", "--dry-run", "--dryrun"}, "jt: unknown option --dryrun; jt -h lists the commands\n"},
      {{"-d", "--reupload"}, "jt: unknown option --reupload; jt -h lists the commands\n"},
      {{"-"}, "jt: unknown option -; jt -h lists the commands\n"},
      {{"ideas", "-x"}, "jt: unknown option -x; jt -h lists the commands\n"},
      {{"meeting", "notes"},
       "jt: too many words (notes); a name with blanks needs quotes, as in jt 'meeting notes'\n"},
      {{"-d", "a", "b"}, "jt: too many words (b); a name with blanks needs quotes, as in jt -d 'a b'\n"},
      {{"-r", "a", "b", "c"},
       "jt: too many words (c); a name with blanks needs quotes, as in jt -r 'old name' 'new name'\n"},
      {{"-s", "ideas"}, "jt: too many words (ideas); jt -s takes no note name\n"},
      {{"-h", "-c"}, "jt: unknown option -c; jt -h lists the commands\n"},
      {{"--version", "x"}, "jt: too many words (x); jt --version takes no note name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    TempDir home;
    auto r = runJt(c.args, {.home = home.path(), .input = "1\ntok\nalice\nnotes\ny\n"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(slurp(home / "jt/jt.conf"), "<missing>");
  }
}

// After "--" a word is a name, whatever it begins with.
TEST(Commands, DoubleDashEndsTheOptions) {
  TempDir home;
  test::writePrivateFile(home / "jt/jt.conf", "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n");
  test::writeFile(home / "jt/-x.md", "dash");
  auto r = runJt({"-d", "--", "-x"}, {.home = home.path(), .input = "n\n"});
  EXPECT_EQ(r.out, "Delete '-x.md'? [y/N] \n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(home / "jt/-x.md"), "dash");
}

TEST(HiddenInput, SecretsAreNotEchoedOnATerminal) {
  struct Step { std::string label, answer; bool hidden; };
  struct Case { std::string name; std::vector<Step> steps; std::string file; } cases[] = {
      {"github token",
       {{test::choiceLabel(), "1", false},
        {"GitHub Personal Access Token: ", "ghp_s3cret", true},
        {"GitHub username (repo owner): ", "alice", false},
        {"Repository name: ", "notes", false},
        {kSavePrompt, "y", false}},
       "GIT_TOKEN=ghp_s3cret\nGIT_OWNER=alice\nGIT_REPO=notes\n"},
      {"webdav password, asked again when empty",
       {{test::choiceLabel(), "2", false},
        {kAddressPrompt, "", false},
        {kUserPrompt, "me@example.org", false},
        {kPassPrompt, "", true},
        {"The answer cannot be empty; please type it again.\r\n" + kPassPrompt, "pa55word", true},
        {"Remote notes folder [/jt]: ", "/f", false},
        {kSavePrompt, "", false}},
       "jt_URL=" + kKoofr + "\njt_USER=me@example.org\njt_PASS=pa55word\njt_PATH=/f\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    Terminal term(kNeedsAccount, test::ghostHome(home.path()), test::offlineTerminalEnv());
    for (const Step& s : c.steps) {
      ASSERT_TRUE(term.waitFor(s.label));
      EXPECT_EQ(term.echoOn(), !s.hidden) << s.label;
      term.type(s.answer + "\n");
    }
    // The command the dialogue was for: its question, declined.
    ASSERT_TRUE(term.waitFor("Delete 'ghost.md'? [y/N] "));
    term.type("n\n");
    int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
    for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The terminal shows the answer, or for a secret only the line end;
      // the check (with its waiting line) comes before the save question.
      const std::string& next = c.steps[i + 1].label;
      std::string shown = s.label + (s.hidden ? "" : s.answer) + "\r\n";
      if (next != kSavePrompt) shown += next;
      size_t at = term.seen().find(shown);
      EXPECT_NE(at, std::string::npos) << shown << "\nin:\n" << term.seen();
      if (next == kSavePrompt && at != std::string::npos) {
        EXPECT_NE(term.seen().find("The account could not be checked: ", at), std::string::npos) << term.seen();
      }
      if (s.hidden && !s.answer.empty()) {
        EXPECT_EQ(term.seen().find(s.answer), std::string::npos) << term.seen();
      }
    }
    EXPECT_NE(term.seen().find("Delete 'ghost.md'? [y/N] n\r\n"), std::string::npos) << term.seen();
    EXPECT_EQ(slurp(home / "jt/jt.conf"), c.file);
  }
}

TEST(HiddenInput, CtrlCRestoresEcho) {
  TempDir home;
  Terminal term(kNeedsAccount, test::ghostHome(home.path()));
  ASSERT_TRUE(term.waitFor(test::choiceLabel()));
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
