// Write locks around a look-then-write, request by request, against the
// recording server: a server that offers locks (class 2) and keeps no
// conditions gets LOCK, the look, the write carrying the lock's token, and
// UNLOCK, whatever the outcome.

#include "remote/webdav_lock.h"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/setup.h"
#include "remote/remote.h"
#include "support/content.h"
#include "support/files.h"
#include "support/scoped.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;

TEST(DavClassTwo, OnlyClassTwoItselfCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"1, 2", true},  {"2", true},   {"1,2,3", true}, {" 1 ,2 ", true}, {"1,2,<http://apache.org/dav/propset/fs/1>", true},
      {"1", false},    {"", false},   {"12", false},   {"1, 3", false},  {"<http://apache.org/dav/propset/fs/1>", false},
  };
  for (const auto& [dav, two] : cases) EXPECT_EQ(davOffersClassTwo(dav), two) << dav;
}

ScriptedReply lockReply(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

constexpr const char* kToken = "<urn:uuid:jt-test-token>";
constexpr const char* kIf = "(<urn:uuid:jt-test-token>) (Not <DAV:no-lock>)";

class DavLockFake : public ::testing::Test {
 protected:
  void SetUp() override {
    config.user = "u";
    config.pass = "p";
    config.url = server_.url();
    config.path = "/notes";
    makeDirs(notesDir);
  }

  /// Answers by method: LOCK from `locks` in turn (the last one again once
  /// they run out), HEAD with `head`, PUT with `put`, the rest 204.
  void answer(std::vector<int> locks, ScriptedReply head, int put = 201) {
    server_.setResponder([this, locks, head, put](const RecordedRequest& q) {
      if (q.method == "LOCK") {
        int status = locks[std::min(lockCalls_++, locks.size() - 1)];
        // 400 as chezdav answers a LOCK into a missing folder: refused, yet kept.
        bool token = status == 200 || status == 201 || status == 400;
        return token ? lockReply(status, {{"Lock-Token", kToken}}) : lockReply(status);
      }
      if (q.method == "HEAD") return head;
      if (q.method == "PUT") return lockReply(put);
      if (q.method == "PROPFIND") return lockReply(404);
      if (q.method == "GET") {
        ScriptedReply other = lockReply(200, {{"ETag", "\"v2\""}});
        other.body = "another text\n";
        return other;
      }
      return lockReply(204);
    });
  }

  /// The requests, "METHOD If-header" where one came.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const RecordedRequest& q : server_.requests())
      out.push_back(q.method + (q.header("If") ? " " + *q.header("If") : "") +
                    (q.header("Lock-Token") ? " " + *q.header("Lock-Token") : ""));
    return out;
  }

  std::string memo = "conditions=no;locks=yes";
  size_t lockCalls_ = 0;
  test::ScriptedServer server_;

 private:
  test::TempDir home_;
  test::Scoped<Config> config_{config, Config{}};
  test::Scoped<std::string> notesDir_{notesDir, home_ / "jt"};
  test::Scoped<std::string> engine_{engine, "KOOFR"};
  test::ScopedHttp http_{30, 1};
};

TEST_F(DavLockFake, AStoreLooksAndWritesUnderALockAndGivesItBack) {
  const std::string put = std::string("PUT ") + kIf;
  const std::string unlock = std::string("UNLOCK ") + kToken;
  const std::string drop = std::string("DELETE ") + kIf;
  ScriptedReply v1 = lockReply(200, {{"ETag", "\"v1\""}, {"Content-Length", "3"}});
  ScriptedReply v2 = lockReply(200, {{"ETag", "\"v2\""}, {"Content-Length", "3"}});
  ScriptedReply empty = lockReply(200, {{"ETag", "\"v0\""}, {"Content-Length", "0"}});
  struct Case {
    std::string what;
    Expect expect;
    std::vector<int> locks;
    ScriptedReply head;
    int put;
    Stored::Result result;
    bool missing;
    std::vector<std::string> requests;
  } cases[] = {
      {"at the expected version", {false, "\"v1\"\t"}, {200}, v1, 201, Stored::Done, false,
       {"LOCK", "HEAD", put, unlock}},
      {"changed", {false, "\"v1\"\t"}, {200}, v2, 201, Stored::Conflict, false, {"LOCK", "HEAD", unlock}},
      // The lock made the name: the note was gone, and the empty file the
      // lock left is no note.
      {"gone", {false, "\"v1\"\t"}, {201}, v1, 201, Stored::Conflict, true, {"LOCK", drop, unlock}},
      // A new note in the empty file its own lock made: no look needed.
      {"new, and free", {true, {}}, {201}, v1, 201, Stored::Done, false, {"LOCK", put, unlock}},
      {"new, but there", {true, {}}, {200}, v1, 201, Stored::Conflict, false, {"LOCK", "HEAD", unlock}},
      // An empty file under this run's lock holds no text (a run that died
      // between its LOCK and its PUT leaves one): the create takes it.
      {"new, an empty file there", {true, {}}, {200}, empty, 201, Stored::Done, false, {"LOCK", "HEAD", put, unlock}},
      {"new, and the write fails", {true, {}}, {201}, v1, 507, Stored::Failed, false,
       {"LOCK", put, "PROPFIND", drop, unlock}},
      // Another machine's lock is waited out while it is short...
      {"held elsewhere a moment", {false, "\"v1\"\t"}, {423, 423, 200}, v1, 201, Stored::Done, false,
       {"LOCK", "LOCK", "LOCK", "HEAD", put, unlock}},
      // ...and is otherwise the note changing meanwhile: the caller looks again.
      {"held elsewhere", {false, "\"v1\"\t"}, {423}, v1, 201, Stored::Conflict, false,
       {"LOCK", "LOCK", "LOCK", "LOCK", "LOCK", "LOCK"}},
      // A server that takes no lock gets the look alone.
      {"locks refused", {false, "\"v1\"\t"}, {405}, v1, 201, Stored::Done, false, {"LOCK", "HEAD", "PUT"}},
      {"lock refused, yet kept", {false, "\"v1\"\t"}, {400}, v1, 201, Stored::Done, false,
       {"LOCK", unlock, "HEAD", "PUT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.clearRequests();
    lockCalls_ = 0;
    answer(c.locks, c.head, c.put);
    test::MemorySource x("x");
    auto started = std::chrono::steady_clock::now();
    Stored s = storeNote(memo, "ideas.md", x.source(), c.expect);
    EXPECT_EQ(s.result, c.result) << s.detail;
    EXPECT_EQ(s.missing, c.missing);
    EXPECT_EQ(seen(), c.requests);
    if (c.what == "held elsewhere") {
      EXPECT_EQ(s.detail, kLockedByAnother);
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    }
    // Every lock asks for a short time, on the note alone.
    for (const RecordedRequest& q : server_.requests()) {
      if (q.method != "LOCK") continue;
      EXPECT_EQ(q.header("Timeout"), "Second-60");
      EXPECT_EQ(q.header("Depth"), "0");
      EXPECT_NE(q.body.find("<D:exclusive/>"), std::string::npos) << q.body;
    }
    // A create under a lock sends no If-None-Match that an empty file would fail.
    for (const RecordedRequest& q : server_.requests()) EXPECT_EQ(q.count("If-None-Match"), 0u);
  }
}

TEST_F(DavLockFake, ARemovalLooksAndDeletesUnderALock) {
  const std::string del = std::string("DELETE ") + kIf;
  const std::string unlock = std::string("UNLOCK ") + kToken;
  struct Case {
    std::string what;
    int lock;
    const char* etag;
    Removed::Result result;
    std::vector<std::string> requests;
  } cases[] = {
      {"at the expected version", 200, "\"v1\"", Removed::Done, {"LOCK", "HEAD", del, unlock}},
      {"changed", 200, "\"v2\"", Removed::Conflict, {"LOCK", "HEAD", "GET", unlock}},
      {"gone: the lock's empty file goes too", 201, "\"v1\"", Removed::Missing, {"LOCK", del, unlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.clearRequests();
    lockCalls_ = 0;
    answer({c.lock}, lockReply(200, {{"ETag", c.etag}}));
    Removed r = removeNote(memo, "ideas.md", "\"v1\"\t", "digest-of-v1");
    EXPECT_EQ(r.result, c.result) << r.detail;
    EXPECT_EQ(seen(), c.requests);
  }
}

// Asked once, kept in the memo: the next write asks no more. A server that
// keeps neither conditions nor locks is named once, and never again.
TEST_F(DavLockFake, LocksAreProbedOnceAndAServerWithNeitherGuardIsNamedOnce) {
  for (const char* dav : {"1, 2", "1"}) {
    SCOPED_TRACE(dav);
    memo = "conditions=no";
    server_.clearRequests();
    std::string offered = dav;
    server_.setResponder([offered](const RecordedRequest& q) {
      if (q.method == "OPTIONS") return lockReply(200, {{"DAV", offered}});
      if (q.method == "LOCK") return lockReply(200, {{"Lock-Token", kToken}});
      if (q.method == "HEAD") return lockReply(200, {{"ETag", "\"v1\""}});
      return lockReply(q.method == "PUT" ? 201 : 204);
    });
    (void)takeRemoteWarnings();
    for (int run = 0; run < 2; ++run) {
      test::MemorySource x("x");
      ASSERT_EQ(storeNote(memo, "ideas.md", x.source(), Expect{false, "\"v1\"\t"}).result, Stored::Done);
    }
    const bool two = offered == "1, 2";
    // Before the first lock the notes folder is made sure of (MKCOL): a
    // LOCK into a missing folder leaves chezdav holding a lock on nothing.
    std::vector<std::string> write{"LOCK", "HEAD", std::string("PUT ") + kIf, std::string("UNLOCK ") + kToken};
    if (!two) write = {"HEAD", "PUT"};
    std::vector<std::string> want{"OPTIONS"};
    if (two) want.push_back("MKCOL");
    for (int run = 0; run < 2; ++run) want.insert(want.end(), write.begin(), write.end());
    EXPECT_EQ(seen(), want);
    std::vector<std::string> warnings = takeRemoteWarnings();
    if (two) {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(memo, "conditions=no;locks=yes");
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], "the server at " + config.url +
                                 " honours neither If-Match nor WebDAV locks: a note written from two machines at "
                                 "the same moment may keep one of the texts only");
    }
  }
}

}  // namespace
}  // namespace jt
