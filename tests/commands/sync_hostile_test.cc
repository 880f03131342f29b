// `jt -s` against remotes that answer wrongly or with hostile intent: an
// archive holding a name twice, bodies longer than the listing said, nesting
// meant to eat memory, and a run ended by a signal in the middle of a
// download. Whatever comes, the notes hold only bytes that were checked, the
// disk and memory stay bounded, and no temporary file stays behind.

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_github.h"
#include "support/http_server.h"
#include "support/note_home.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace jt::test {
namespace {

// An endless body of `x`, counting what it made.
std::function<bool(std::string&)> endlessBody(std::shared_ptr<std::atomic<size_t>> made) {
  return [made](std::string& piece) {
    piece.assign(65536, 'x');
    *made += piece.size();
    return true;
  };
}

// Less than this reaching the socket means the client stopped reading early:
// the kernel's buffers on loopback hold a few megabytes at most.
constexpr size_t kSentBound = 32u << 20;

// A name the archive holds twice is fetched on its own, whichever copy is the
// listed one, and the next sync has nothing to upload.
TEST(HostileArchive, ANameHeldTwiceIsFetchedOnItsOwn) {
  struct Case {
    const char* what;
    bool firstCopyWrong;  ///< the archive's own copy differs from the blob too
  } cases[] = {{"the first copy is the listed one", false}, {"the second copy is the listed one", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    for (int i = 0; i < 12; ++i) gh.putFile("n" + std::to_string(i) + ".md", "note " + std::to_string(i) + "\n");
    gh.putFile("twice.md", "the listed text\n");
    if (c.firstCopyWrong) {
      gh.lfsObject("twice.md", "another text\n");
      gh.archiveDuplicate("twice.md", "the listed text\n");
    } else {
      gh.archiveDuplicate("twice.md", "planted text!!\n");
    }

    RunResult r = home.run({"-s"});
    EXPECT_TRUE(clean(r));
    EXPECT_EQ(slurp(home.note("twice.md")), "the listed text\n");
    EXPECT_EQ(slurp(home.note("n3.md")), "note 3\n");
    std::vector<std::string> targets;
    for (const RecordedRequest& q : gh.requests()) targets.push_back(q.method + " " + q.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"GET /repos/octo/notes",
                                                 "GET /repos/octo/notes/git/trees/main?recursive=1",
                                                 "GET /repos/octo/notes/branches/main",
                                                 "GET /repos/octo/notes/tarball/main",
                                                 "GET /repos/octo/notes/contents/twice.md"}));
    EXPECT_EQ(gh.codeloadCount(), 1);

    // Nothing planted: the next sync has nothing to send.
    gh.clearRequests();
    r = home.run({"-s"});
    EXPECT_TRUE(clean(r));
    EXPECT_EQ(gh.count("PUT"), 0);
    EXPECT_EQ(gh.file("twice.md"), "the listed text\n");
  }
}

struct Overlong {
  const char* what;
  bool endless;                    ///< else a short body that announces 1 GB
  const char* detail;              ///< in the failure line
};
const Overlong kOverlong[] = {
    {"an endless body", true, "the remote sent more than the 9 bytes it listed"},
    {"a Content-Length past the listed size", false,
     "the remote announced 1073741824 bytes, more than the 9 bytes it listed"},
};

void expectOverlongRefused(const NoteHome& home, const Overlong& c, const RunResult& r, size_t made) {
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, std::string("jt: could not download n.md (") + c.detail + "); the local copy is unchanged\n"))
      << r.err;
  EXPECT_EQ(slurp(home.note("n.md")), "old\n");
  EXPECT_TRUE(tempFilesBelow(home.notesDir()).empty());
  EXPECT_LT(made, kSentBound);
}

TEST(HostileDownload, GitHubBodyLongerThanListedIsRefused) {
  for (const Overlong& c : kOverlong) {
    SCOPED_TRACE(c.what);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    gh.putFile("n.md", "old\n");
    ASSERT_TRUE(clean(home.run({"-s"})));
    gh.putFile("n.md", "new text\n");
    auto made = std::make_shared<std::atomic<size_t>>(0);
    gh.setOverride([&](const RecordedRequest& q) -> std::optional<Reply> {
      if (q.method != "GET" || q.target != "/repos/octo/notes/contents/n.md") return std::nullopt;
      Reply reply;
      reply.headers = {{"Content-Type", "application/vnd.github.raw"}};
      if (c.endless) {
        reply.stream = endlessBody(made);
      } else {
        reply.body = "new text\n";
        reply.headers.emplace_back("Content-Length", "1073741824");
        reply.closeAfter = reply.body.size();
      }
      return reply;
    });
    RunResult r = home.run({"-s"});
    expectOverlongRefused(home, c, r, *made);

    // A fair answer later is taken.
    gh.clearOverride();
    EXPECT_TRUE(clean(home.run({"-s"})));
    EXPECT_EQ(slurp(home.note("n.md")), "new text\n");
  }
}

TEST(HostileDownload, WebdavBodyLongerThanListedIsRefused) {
  for (const Overlong& c : kOverlong) {
    SCOPED_TRACE(c.what);
    ScriptedServer server;
    std::atomic<int> phase{0};  // 0: "old\n"; 1: a hostile "new text\n"; 2: a fair one
    auto made = std::make_shared<std::atomic<size_t>>(0);
    server.setResponder([&](const RecordedRequest& q) {
      const bool changed = phase > 0;
      ScriptedReply r;
      if (q.method == "PROPFIND" && q.target == "/notes/") {
        r.status = 207;
        r.body = std::string("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/notes/n.md"
                             "</d:href><d:propstat><d:prop><d:resourcetype/><d:getetag>\"") +
                 (changed ? "e2" : "e1") + "\"</d:getetag><d:getcontentlength>" + (changed ? "9" : "4") +
                 "</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                 "</d:multistatus>";
      } else if (q.method == "GET" && q.target == "/notes/n.md") {
        r.headers = {{"ETag", changed ? "\"e2\"" : "\"e1\""}};
        r.body = changed ? "new text\n" : "old\n";
        if (phase == 1 && c.endless) r.stream = endlessBody(made);
        if (phase == 1 && !c.endless) r.headers.emplace_back("Content-Length", "1073741824");
      } else {
        r.status = 404;
      }
      return r;
    });
    NoteHome home;
    home.useWebdav(server.url(), "alice", "secret");
    ASSERT_TRUE(clean(home.run({"-s"})));
    phase = 1;
    RunResult r = home.run({"-s"});
    expectOverlongRefused(home, c, r, *made);

    phase = 2;
    EXPECT_TRUE(clean(home.run({"-s"})));
    EXPECT_EQ(slurp(home.note("n.md")), "new text\n");
  }
}

// The peak resident memory of a running jt, read from /proc while it runs:
// the high-water mark only grows, so the last reading is the peak but for
// the run's last moments. (A forked child's rusage would count the test
// process's own memory.)
class HostilePeakWatch {
 public:
  explicit HostilePeakWatch(RunOptions& options) {
    options.started = [this](pid_t pid) {
      watcher_ = std::thread([this, pid] {
        const std::string status = "/proc/" + std::to_string(pid) + "/status";
        while (!done_) {
          std::string text = slurp(status);
          size_t at = text.find("\nVmHWM:");
          // Until exec the child is a copy of the test process.
          if (at != std::string::npos && text.starts_with("Name:\tjt\n"))
            peakKb_ = std::max(peakKb_.load(), std::stol(text.substr(at + 8)));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    };
  }
  ~HostilePeakWatch() { stop(); }
  /// Once the run is over.
  long peakKb() {
    stop();
    return peakKb_;
  }

 private:
  void stop() {
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
  }
  std::thread watcher_;
  std::atomic<bool> done_{false};
  std::atomic<long> peakKb_{0};
};

// Before the bound, such answers cost jt from 550 MB to 2 GB.
constexpr long kHostilePeakKb = 200 * 1024;

// A listing nested far deeper than any real one is refused at once: a failed
// listing, never an empty one, and it costs little memory.
TEST(HostileListing, DeepNestingIsAFailedListing) {
  const std::string nested = std::string(7u << 20, '[') + std::string(7u << 20, ']');
  struct Case {
    const char* what;
    std::string tree;      ///< the answer to the tree request
    std::string contents;  ///< the answer to the contents listing, when the tree sends there
    const char* detail;
  } cases[] = {
      {"a tree of 7 million nested arrays", nested, "", "the tree listing is not readable JSON"},
      {"a tree whose items are arrays", R"({"sha":"1","tree":[[[]],[{"path":"a.md"}]],"truncated":false})", "",
       "the tree listing is not readable JSON"},
      {"a folder listing of nested arrays", R"({"sha":"1","tree":[],"truncated":true})", nested,
       "the listing is not a JSON array of entries"},
      {"a folder listing whose entries are arrays", R"({"sha":"1","tree":[],"truncated":true})",
       R"([[{"name":"a.md","type":"file","sha":"1"}]])", "the listing is not a JSON array of entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    gh.putFile("kept.md", "kept\n");
    ASSERT_TRUE(clean(home.run({"-s"})));
    gh.setOverride([&](const RecordedRequest& q) -> std::optional<Reply> {
      Reply reply = Reply::json(200, "");
      if (q.target.starts_with("/repos/octo/notes/git/trees/")) {
        reply.sharedBody = std::make_shared<const std::string>(c.tree);
      } else if (q.target == "/repos/octo/notes/contents") {
        reply.sharedBody = std::make_shared<const std::string>(c.contents);
      } else {
        return std::nullopt;
      }
      return reply;
    });
    RunOptions options;
    HostilePeakWatch watch(options);
    RunResult r = home.run({"-s"}, "", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, std::string("jt: could not list the remote notes (") + c.detail +
                                    "); no local note was changed\n"))
        << r.err;
    EXPECT_EQ(slurp(home.note("kept.md")), "kept\n");
    EXPECT_LT(watch.peakKb(), kHostilePeakKb);
  }
}

TEST(HostileListing, DeepXmlIsAFailedListing) {
  ScriptedServer server;
  server.setResponder([&](const RecordedRequest& q) {
    ScriptedReply r;
    r.status = q.method == "PROPFIND" ? 207 : 404;
    if (q.method != "PROPFIND") return r;
    // 36 MB of ever deeper elements, made as they are sent.
    auto left = std::make_shared<int>(576);
    r.stream = [left](std::string& piece) {
      if (*left == 576) piece = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>";
      for (int i = 0; i < 21845; ++i) piece += "<a>";
      return (*left)-- > 0;
    };
    return r;
  });
  NoteHome home;
  home.useWebdav(server.url(), "alice", "secret");
  RunOptions options;
  HostilePeakWatch watch(options);
  RunResult r = home.run({"-s"}, "", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "the listing nests elements deeper than any listing does); no local note was changed\n"))
      << r.err;
  EXPECT_LT(watch.peakKb(), kHostilePeakKb);
}

// A run ended by a signal while it writes a download leaves no temporary
// file: the handler removes it, then the signal ends the run as it would have.
TEST(SignalDuringDownload, LeavesNoTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    const std::string text(2u << 20, 'n');
    gh.putFile("slow.md", text);
    // Some of the body at once, then nothing for a long while.
    gh.setOverride([&](const RecordedRequest& q) -> std::optional<Reply> {
      if (q.target != "/repos/octo/notes/contents/slow.md") return std::nullopt;
      Reply reply;
      reply.headers = {{"Content-Type", "application/vnd.github.raw"}};
      reply.body = text;
      reply.stallAfter = 300000;
      reply.stallMs = 30000;
      return reply;
    });
    std::thread killer;
    std::atomic<bool> sawTemp{false};
    RunOptions options;
    options.started = [&](pid_t pid) {
      killer = std::thread([&, pid] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
          auto temps = tempFilesBelow(home.notesDir());
          if (!temps.empty() && temps[0].second >= 300000) {
            sawTemp = true;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, sig);
      });
    };
    RunResult r = home.run({"-s"}, "", options);
    killer.join();
    EXPECT_TRUE(sawTemp);
    EXPECT_EQ(r.signal, sig) << r.err;
    EXPECT_TRUE(tempFilesBelow(home.notesDir()).empty());
    EXPECT_EQ(slurp(home.note("slow.md")), "<missing>");
  }
}

// The note is pulled before the editor starts, so the handler that removes
// temporary files is in place by then: a Ctrl-C meant for the editor still
// leaves jt running to upload the edit.
TEST(SignalDuringEditor, CtrlCForTheEditorStillLeavesTheUpload) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("ideas.md", "from the remote\n");
  home.scriptEditor("printf 'saved\\n' >> \"$1\"; kill -INT $PPID; sleep 0.2\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(gh.file("ideas.md"), "from the remote\nsaved\n");
  EXPECT_TRUE(tempFilesBelow(home.notesDir()).empty());
}

}  // namespace
}  // namespace jt::test
