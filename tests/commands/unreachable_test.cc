// A remote that takes connections and never answers must not hold the
// editor back: after about ten seconds the local copy opens, the line says
// the remote could not be reached, and the edit is kept here.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/pty.h"

namespace jt::test {
namespace {

/// A port of 127.0.0.1 that listens and never accepts: the kernel completes
/// every connection, and nothing ever answers on it. close() makes it a
/// port that refuses.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { close(); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int port() const { return port_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(SilentRemote, TheEditorOpensWithinTenSecondsAndTheEditIsKept) {
  struct Case {
    std::string engine;
    std::function<void(NoteHome&, const std::string& url)> account;
  } cases[] = {
      {"GitHub", [](NoteHome& home, const std::string& url) { home.useGitHub(url, "ghp_silent0000000000000000"); }},
      {"WebDAV", [](NoteHome& home, const std::string& url) { home.useWebdav(url + "/dav", "user", "pass"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    SilentPort silent;
    NoteHome home;
    const std::string host = "127.0.0.1:" + std::to_string(silent.port());
    c.account(home, "http://" + host);
    writeFile(home.note("ideas.md"), "local\n");
    home.scriptEditor("printf 'typed\\n' >> \"$1\"\n");

    // Once the editor runs, the port refuses: the upload then fails at once
    // instead of waiting out the usual limits on a silent server.
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> toEditor;
    std::thread watch([&] {
      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (slurp(home.home() + "/editor.log") != "<missing>") {
          toEditor = std::chrono::steady_clock::now() - start;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      silent.close();
    });
    RunResult r = home.run({"ideas"}, "", {.timeoutSeconds = 120});
    watch.join();

    ASSERT_TRUE(toEditor) << r.err;
    EXPECT_LT(*toEditor, std::chrono::seconds(12));
    EXPECT_GE(*toEditor, std::chrono::seconds(9));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string pulled = "jt: the remote could not be reached, so ideas.md was not downloaded (";
    EXPECT_TRUE(r.err.starts_with(pulled)) << r.err;
    EXPECT_TRUE(contains(r.err, "no answer from " + host + " within 10 seconds")) << r.err;
    EXPECT_TRUE(contains(r.err, "); the editor opened the local copy as it was\njt: could not upload ideas.md (")) << r.err;
    EXPECT_TRUE(r.err.ends_with("); your changes are kept locally and will be uploaded the next time you open the "
                                "note\n")) << r.err;
    EXPECT_EQ(slurp(home.note("ideas.md")), "local\ntyped\n");
  }
}

// On a terminal the status line says what the wait is for, before the
// editor and after it, when the upload has the usual limits again.
TEST(SilentRemote, TheStatusLineSaysWhatIsAwaited) {
  SilentPort silent;
  NoteHome home;
  const std::string host = "127.0.0.1:" + std::to_string(silent.port());
  home.useGitHub("http://" + host, "ghp_silent0000000000000000");
  home.scriptEditor("printf 'typed\\n' >> \"$1\"\n");
  std::thread watch([&] {
    const auto start = std::chrono::steady_clock::now();
    while (slurp(home.home() + "/editor.log") == "<missing>" &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    silent.close();
  });
  Terminal term({"ideas"}, home.home(), {{"EDITOR", home.binDir() + "/editor"}});
  int status = term.wait();
  watch.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << term.seen();
  const std::string& seen = term.seen();
  size_t waiting = seen.find("waiting for " + host + "\u2026 (attempt 1 of 3)");
  size_t uploading = seen.find("uploading ideas.md (the remote did not answer before the editor)");
  EXPECT_NE(waiting, std::string::npos) << seen;
  EXPECT_NE(uploading, std::string::npos) << seen;
  EXPECT_LT(waiting, uploading) << seen;
  EXPECT_EQ(slurp(home.note("ideas.md")), "typed\n");
}

// A pull whose answer stops half-way is given up as well, and said so;
// the upload after the editor, on a server that answers it, goes through.
TEST(SilentRemote, APullThatStallsIsGivenUpAndTheEditUploaded) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  writeFile(home.note("ideas.md"), "local\n");
  home.scriptEditor("printf 'typed\\n' >> \"$1\"\n");
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.method != "GET") return std::nullopt;
    Reply stalled = Reply::text(200, std::string(100, 'x'));
    stalled.stallAfter = 10;
    stalled.stallMs = 20000;
    return stalled;
  });
  const auto start = std::chrono::steady_clock::now();
  RunResult r = home.run({"ideas"}, "", {.timeoutSeconds = 120});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(14));
  EXPECT_EQ(r.status, 1);
  const std::string host = gh.api().substr(std::string("http://").size());
  EXPECT_EQ(r.err, "jt: the remote stopped answering, so ideas.md was not downloaded (the answer from " +
                       host.substr(0, host.find('/')) +
                       " stalled past the 10 seconds allowed); the editor opened the local copy as it was\n")
      << r.err;
  EXPECT_EQ(gh.file("ideas.md"), "local\ntyped\n");
}

}  // namespace
}  // namespace jt::test
