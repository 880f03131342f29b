// The sync command, end to end through the real binary.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "support/fake_github.h"
#include "support/http_server.h"
#include "support/note_home.h"
#include "support/scripted_server.h"
#include "support/shared_remote.h"
#include "support/tcp_proxy.h"
#include "support/webdav_server.h"
#include "support/build_paths.h"

namespace jt::test {
namespace {

// The conflict copy of `stem`.md in `dir`, or "" when there is none.
std::string conflictCopy(const std::string& dir, const std::string& stem) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (isConflictCopy(name, stem)) return name;
  }
  return "";
}

const std::string kGitHubLines = "Syncing paths... [GITHUB]\nSync complete.\n";
const std::string kKoofrLines = "Syncing paths... [KOOFR]\nSync complete.\n";
// The last line after a sync that left some note out.
const std::string kGitHubIncomplete = "Syncing paths... [GITHUB]\nSync incomplete.\n";

TEST(SyncGitHub, FailuresAreReportedAndTheRestIsSynced) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("a.md", "remote a\n");
  gh.putFile("b.md", "remote b\n");
  writeFile(home.note("a.md"), "local a\n");
  // The listing works; the download of a.md does not, nor the archive.
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.target.find("/a.md") != std::string::npos || q.target.find("/tarball") != std::string::npos)
      return Reply::json(502, R"({"message":"Bad Gateway"})");
    return std::nullopt;
  });
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Syncing paths... [GITHUB]\nDownloaded: b.md\nSync incomplete.\n");
  EXPECT_EQ(r.err.rfind("jt: could not download a.md (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "502")) << r.err;
  EXPECT_TRUE(contains(r.err, "); the local copy is unchanged\n")) << r.err;
  EXPECT_EQ(slurp(home.note("a.md")), "local a\n");
  EXPECT_EQ(slurp(home.note("b.md")), "remote b\n");

  // No listing at all.
  gh.stop();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kGitHubIncomplete);
  EXPECT_EQ(r.err.rfind("jt: could not list the remote notes (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "); no local note was changed\n")) << r.err;
  EXPECT_EQ(slurp(home.note("a.md")), "local a\n");
}

TEST(SyncGitHub, ListedNamesArePrintedEscaped) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  // U+202E would show the rest of the line backwards.
  gh.putFile("txt\xe2\x80\xae.md", "remote\n");
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.method == "GET" && q.target.find(".md") != std::string::npos) return Reply::json(502, "{}");
    return std::nullopt;
  });
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kGitHubIncomplete);
  EXPECT_EQ(r.err,
            "jt: could not download txt\\u202e.md (HTTP 502 Bad Gateway, after 3 attempts); it has no local copy yet\n"
            "jt: 1 note could not be synced\n");
}

TEST(SyncGitHub, UpToDateNotesCostNoDownload) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  for (const char* n : {"same.md", "changed.md", "missing.md", "edited.md", "sub/deep/same.md"})
    gh.putFile(n, std::string("remote ") + n);
  for (const char* n : {"same.md", "changed.md", "edited.md", "sub/deep/same.md"})
    writeFile(home.note(n), std::string("remote ") + n);
  writeFile(home.note("missing.md"), "remote missing.md");

  // The first sync learns the default branch, lists the whole tree and
  // learns the commit it shows.
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGitHubLines);
  std::vector<std::string> targets;
  for (const RecordedRequest& q : gh.requests()) targets.push_back(q.method + " " + q.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /repos/octo/notes",
                                               "GET /repos/octo/notes/git/trees/main?recursive=1",
                                               "GET /repos/octo/notes/branches/main"}));

  // Everything is up to date: the tree is the only request.
  gh.clearRequests();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(gh.requests().size(), 1u);
  EXPECT_EQ(gh.requests()[0].target, "/repos/octo/notes/git/trees/main?recursive=1");

  // A note changed remotely and one deleted here by hand are downloaded; a
  // note changed here goes up (the engine looks at the note, then writes it).
  gh.clearRequests();
  unlink(home.note("missing.md").c_str());
  gh.putFile("changed.md", "edited elsewhere\n");
  writeFile(home.note("edited.md"), "local edit not uploaded\n");
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Syncing paths... [GITHUB]\n"
            "Uploaded: edited.md\n"
            "Downloaded: changed.md\n"
            "Restored: missing.md (deleted here outside jt; jt -d missing deletes it everywhere)\n"
            "Sync complete.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("changed.md")), "edited elsewhere\n");
  EXPECT_EQ(slurp(home.note("missing.md")), "remote missing.md");
  EXPECT_EQ(slurp(home.note("edited.md")), "local edit not uploaded\n");
  EXPECT_EQ(gh.file("edited.md"), "local edit not uploaded\n");
  targets.clear();
  for (const RecordedRequest& q : gh.requests()) targets.push_back(q.method + " " + q.target);
  // Another tree: the branch's head, right on the commit seen last. The
  // upload goes at once with the sha it knows; the downloads wait for their
  // batch.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /repos/octo/notes/git/trees/main?recursive=1",
                                               "GET /repos/octo/notes/branches/main",
                                               "PUT /repos/octo/notes/contents/edited.md",
                                               "GET /repos/octo/notes/contents/changed.md",
                                               "GET /repos/octo/notes/contents/missing.md"}));

  // Settled: the tree alone again.
  gh.clearRequests();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(gh.requests().size(), 1u);
}

// Many notes come in one archive of the repository: only the listed notes
// are written, each checked against its blob id; a copy that the archive
// leaves out or changes is fetched on its own.
TEST(SyncGitHub, ManyNotesComeInOneArchive) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  for (int i = 0; i < 12; ++i) gh.putFile("n" + std::to_string(i) + ".md", "note " + std::to_string(i) + "\n");
  gh.putFile("trips/lyon day.md", "deep\n");
  gh.putFile("readme.txt", "not a note\n");
  gh.putFile("ignored.md", "left out of archives\n");
  gh.putFile("subst.md", "made at $Format:%H$\n");
  gh.putFile("big.md", "version https://git-lfs.github.com/spec/v1\noid sha256:0\nsize 5\n");
  gh.exportIgnore("ignored.md");
  gh.exportSubst("subst.md");
  gh.lfsObject("big.md", "large");

  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Syncing paths... [GITHUB]\nDownloaded 16 notes.\nSync complete.\n");
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(slurp(home.note("n" + std::to_string(i) + ".md")), "note " + std::to_string(i) + "\n");
  EXPECT_EQ(slurp(home.note("trips/lyon day.md")), "deep\n");
  EXPECT_EQ(slurp(home.note("ignored.md")), "left out of archives\n");
  EXPECT_EQ(slurp(home.note("subst.md")), "made at $Format:%H$\n");
  EXPECT_EQ(slurp(home.note("big.md")), "version https://git-lfs.github.com/spec/v1\noid sha256:0\nsize 5\n");
  EXPECT_EQ(slurp(home.note("readme.txt")), "<missing>");

  std::vector<std::string> targets;
  for (const RecordedRequest& q : gh.requests()) targets.push_back(q.method + " " + q.target);
  std::sort(targets.begin() + 4, targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /repos/octo/notes", "GET /repos/octo/notes/git/trees/main?recursive=1",
                                               "GET /repos/octo/notes/branches/main",
                                               "GET /repos/octo/notes/tarball/main",
                                               "GET /repos/octo/notes/contents/big.md",
                                               "GET /repos/octo/notes/contents/ignored.md",
                                               "GET /repos/octo/notes/contents/subst.md"}));
  // The archive's address carries its own permission: the token stays home.
  std::vector<RecordedRequest> archive = gh.codeloadRequests();
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_TRUE(archive[0].target.starts_with("/octo/notes/legacy.tar.gz/refs/heads/main?token=")) << archive[0].target;
  EXPECT_FALSE(archive[0].header("Authorization"));
  EXPECT_EQ(archive[0].header("User-Agent"), "jt-cli");

  // Everything up to date: the tree alone, no archive.
  gh.clearRequests();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gh.requests().size(), 1u);
  EXPECT_EQ(gh.codeloadRequests().size(), 1u);
}

// A tree too large for one answer is remembered: later syncs walk the
// folders at once instead of fetching the cut tree again each time.
TEST(SyncGitHub, TruncatedTreeIsRemembered) {
  FakeGitHubOptions options;
  options.truncateTreeAfter = 3;
  FakeGitHub gh(options);
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  for (const char* n : {"a.md", "b.md", "sub/c.md", "sub/d.md", "sub/deeper/e.md"}) gh.putFile(n, n);
  auto targets = [&] {
    std::vector<std::string> out;
    for (const RecordedRequest& q : gh.requests()) out.push_back(q.target);
    gh.clearRequests();
    return out;
  };
  const std::vector<std::string> walk = {"/repos/octo/notes/contents", "/repos/octo/notes/contents/sub",
                                         "/repos/octo/notes/contents/sub%2Fdeeper"};
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> first = targets();
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 5),
            (std::vector<std::string>{"/repos/octo/notes", "/repos/octo/notes/git/trees/main?recursive=1",
                                      "/repos/octo/notes/commits/main", walk[0], walk[1]}));
  for (const char* n : {"a.md", "b.md", "sub/c.md", "sub/d.md", "sub/deeper/e.md"}) EXPECT_EQ(slurp(home.note(n)), n);

  // The head commit first (answered 304 while it stays), then the folders.
  std::vector<std::string> again = walk;
  again.insert(again.begin(), "/repos/octo/notes/commits/main");
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(targets(), again);
  r = home.run({"-s"});
  EXPECT_EQ(targets(), again);
}

// An archive that cannot be had costs nothing but its requests: every note
// is fetched on its own.
TEST(SyncGitHub, NotesComeOneByOneWhenTheArchiveFails) {
  HttpServer notArchive([](const RecordedRequest&) { return Reply::text(200, "<html>not a tar</html>"); });
  auto redirect = [](std::string location) {
    return [location](const RecordedRequest&) {
      Reply r = Reply::text(302, "");
      r.headers = {{"Location", location}};
      return std::optional(r);
    };
  };
  struct Case {
    const char* what;
    std::function<std::optional<Reply>(const RecordedRequest&)> answer;
  } cases[] = {
      {"refused", [](const RecordedRequest&) { return std::optional(Reply::json(403, R"({"message":"no"})")); }},
      {"led nowhere", redirect("http://127.0.0.1:9/octo/notes/legacy.tar.gz/main?token=x")},
      {"not an archive", redirect(notArchive.origin() + "/x.tar.gz")},
      {"to another scheme", redirect("ftp://127.0.0.1/x.tar.gz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    for (int i = 0; i < 10; ++i) gh.putFile("n" + std::to_string(i) + ".md", "note " + std::to_string(i) + "\n");
    gh.setOverride([&](const RecordedRequest& q) -> std::optional<Reply> {
      if (q.target.find("/tarball") == std::string::npos) return std::nullopt;
      return c.answer(q);
    });
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(slurp(home.note("n" + std::to_string(i) + ".md")), "note " + std::to_string(i) + "\n");
    EXPECT_EQ(gh.count("GET"), 14);  // repository, tree, branch, tarball, 10 notes
  }
}

// A WebDAV server answers one note per request: up to four go at once, each
// over a connection of its own, every note decided and written as before.
TEST(SyncWebdav, FetchesUpToFourNotesAtOnce) {
  WebdavServer dav;
  TcpProxy relay(std::stoi(dav.url().substr(dav.url().rfind(':') + 1)));
  relay.setLatency(40);
  NoteHome home;
  home.useWebdav(relay.through(dav.url()), dav.user(), dav.pass());
  for (int i = 0; i < 12; ++i)
    writeFile(dav.root() + "/notes/n" + std::to_string(i) + ".md", "note " + std::to_string(i) + "\n");
  writeFile(home.note("n3.md"), "changed here, never synced\n");
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  std::string downloads;
  for (const char* n : {"n0", "n1", "n10", "n11", "n2", "n4", "n5", "n6", "n7", "n8", "n9"})
    downloads += "Downloaded: " + std::string(n) + ".md\n";
  // Named one by one, in the order of the names: this folder was not empty.
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\n" + downloads + "Sync complete.\n");
  // The one conflict is told as before.
  EXPECT_TRUE(r.err.starts_with("jt: conflict: n3.md")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(slurp(home.note("n" + std::to_string(i) + ".md")), "note " + std::to_string(i) + "\n");
  // The listing's connection, then four for the transfers.
  EXPECT_GE(relay.connections(), 3);
  EXPECT_LE(relay.connections(), 5);
}

// A note here that was never synced and differs from the remote one (written
// by hand, or kept from before) is not replaced: both versions are kept, on
// both sides, and the user is told.
TEST(SyncWebdav, NeverSyncedNoteThatDiffersKeepsBoth) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  writeFile(dav.root() + "/notes/ideas.md", "remote ideas\n");
  writeFile(home.note("ideas.md"), "local ideas\n");

  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kKoofrLines);
  std::string copy = conflictCopy(home.notesDir(), "ideas");
  ASSERT_FALSE(copy.empty());
  // Two texts, never one here: neither side "changed".
  EXPECT_EQ(r.err, "jt: conflict: ideas.md holds one text here and another on the remote, and was never synced from "
                   "here; ideas.md now holds the remote version and " + copy + " holds yours\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "remote ideas\n");
  EXPECT_EQ(slurp(home.note(copy)), "local ideas\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/ideas.md"), "remote ideas\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/" + copy), "local ideas\n");

  // Settled: the next sync has nothing to say.
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A remote name that cannot be a local note (a control character, one of
// jt's own files) is skipped with a warning; the others come down.
TEST(Sync, NamesThatCannotBeLocalNotesAreSkippedWithAWarning) {
  for (bool github : {true, false}) {
    SCOPED_TRACE(github ? "GitHub" : "WebDAV");
    std::unique_ptr<FakeGitHub> gh;
    std::unique_ptr<WebdavServer> dav;
    NoteHome home;
    auto put = [&](const std::string& name, const std::string& content) {
      if (github) {
        gh->putFile(name, content);
      } else {
        writeFile(dav->root() + "/notes/" + name, content);
      }
    };
    if (github) {
      gh = std::make_unique<FakeGitHub>();
      home.useGitHub(gh->api(), gh->token());
    } else {
      // lighttpd lists names as they are on disk, percent-escaped (rclone
      // turns control characters into look-alike letters, and nginx sends
      // them raw, which is not XML).
      dav = std::make_unique<WebdavServer>(DavKind::Lighttpd);
      home.useWebdav(dav->url(), dav->user(), dav->pass());
    }
    put("ok.md", "fine\n");
    put("title\x1b]0;owned\x07.md", "a terminal title in the name\n");
    put(".jt-state.md", "looks like one of jt's files\n");
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(github ? "Syncing paths... [GITHUB]\n" : "Syncing paths... [KOOFR]\n") +
                         "Downloaded 1 note.\nSync complete.\n");
    EXPECT_TRUE(contains(r.err, "jt: warning: skipped the remote note title\\x1b]0;owned\\x07.md: that name cannot "
                                "be a local note\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "jt: warning: skipped the remote note .jt-state.md")) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(slurp(home.note("ok.md")), "fine\n");
    EXPECT_EQ(slurp(home.note(".jt-state.md")), "<missing>");
  }
}

// Every file in the notes directory, by name relative to it.
std::set<std::string> filesBelow(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.insert(std::filesystem::relative(e.path(), dir).string());
  return out;
}

// A GitHub listing is JSON, which can carry any byte in a name: a NUL would
// cut the local path short, onto jt.conf or the sync state. Whichever way the
// repository is listed (one tree, or folder by folder when the tree comes
// cut short), such names are skipped with a warning each and nothing but
// ordinary notes is written.
TEST(SyncGitHub, HostileListedNamesWriteNothingButNotes) {
  const char* hostile[] = {R"(jt.conf\u0000.md)", R"(.jt-unsent\u0000.md)", R"(.jt-state\u0000.md)",
                           R"(title\u001b]0;owned\u0007.md)", R"(line\nfeed.md)"};
  for (bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "tree" : "folders");
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    gh.putFile("ok.md", "fine\n");
    RunResult r = home.run({"-s"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string conf = slurp(home.note("jt.conf")), state = slurp(home.note(".jt-state"));
    ASSERT_NE(state, "<missing>");

    const std::string sha = FakeGitHub::blobSha("fine\n");
    std::string treeEntries = R"({"path":"ok.md","mode":"100644","type":"blob","sha":")" + sha + R"(","size":5})";
    std::string folderEntries = R"({"name":"ok.md","path":"ok.md","type":"file","sha":")" + sha + R"(","size":5})";
    for (const char* name : hostile) {
      treeEntries += std::string(R"(,{"path":")") + name + R"(","mode":"100644","type":"blob","sha":")" + sha +
                     R"(","size":5})";
      folderEntries += std::string(R"(,{"name":")") + name + R"(","path":")" + name + R"(","type":"file","sha":")" +
                       sha + R"(","size":5})";
    }
    gh.setOverride([&](const RecordedRequest& q) -> std::optional<Reply> {
      if (q.target.find("/git/trees/") != std::string::npos)
        return Reply::json(200, R"({"sha":"t","tree":[)" + treeEntries + R"(],"truncated":)" +
                                    (tree ? "false" : "true") + "}");
      if (q.target == "/repos/octo/notes/contents" || q.target == "/repos/octo/notes/contents/")
        return Reply::json(200, "[" + folderEntries + "]");
      // Whatever else is asked for gets bytes that must never land anywhere
      // (the history, which names no note, answers as it is).
      for (const char* history : {"/branches/", "/commits/", "/compare/"})
        if (q.target.find(history) != std::string::npos) return std::nullopt;
      if (q.target.find("/contents/ok.md") == std::string::npos)
        return Reply::text(200, "GIT_TOKEN=stolen\nGIT_API=http://evil.example\n");
      return std::nullopt;
    });

    r = home.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kGitHubLines);
    EXPECT_EQ(slurp(home.note("jt.conf")), conf);
    // A cut tree is remembered in the state's memo; nothing else changes.
    // What the engine learnt, and when the sync ran, move on by themselves.
    auto withoutMemo = [](std::string text) {
      for (const char* line : {"\nmemo ", "\nsynced "}) {
        size_t at = text.find(line);
        if (at != std::string::npos) text.erase(at, text.find('\n', at + 1) - at);
      }
      return text;
    };
    EXPECT_EQ(withoutMemo(slurp(home.note(".jt-state"))), withoutMemo(state));
    // jt's own files, the base texts among them.
    EXPECT_EQ(filesBelow(home.notesDir()),
              (std::set<std::string>{"jt.conf", ".jt-state", ".jt-lock", "ok.md", ".jt-base/pack"}));
    EXPECT_EQ(slurp(home.note("ok.md")), "fine\n");
    // One escaped warning line per name, nothing raw reaching the terminal.
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.err.size();) {
      size_t end = r.err.find('\n', at);
      lines.push_back(r.err.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), std::size(hostile)) << r.err;
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.starts_with("jt: warning: skipped the remote note ")) << line;
      EXPECT_TRUE(line.ends_with(": that name cannot be a local note")) << line;
    }
    EXPECT_TRUE(contains(r.err, "jt.conf\\x00.md")) << r.err;
    EXPECT_TRUE(contains(r.err, "line\\nfeed.md")) << r.err;
    for (char c : r.err) EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << r.err;
    for (const RecordedRequest& q : gh.requests()) {
      if (q.target.find("/contents/") != std::string::npos) {
        EXPECT_TRUE(contains(q.target, "/contents/ok.md")) << q.target;
      }
    }
  }
}

// A server that writes a folder's href without the trailing "/" still marks
// it a collection: a folder named like a note is walked into, never fetched.
TEST(SyncWebdav, FolderNamedLikeANoteIsNeverFetched) {
  ScriptedServer server;
  auto file = [](const std::string& href, const std::string& etag) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype/><d:getetag>\"" + etag +
           "\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  };
  auto folder = [](const std::string& href) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
           "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  };
  const std::string listing = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + folder("/notes/") +
                              file("/notes/ok.md", "e1") + folder("/notes/old.md") +
                              file("/notes/old.md/inner.md", "e2") + "</d:multistatus>";
  auto reply = [](int status, std::string etag, std::string body) {
    ScriptedReply r;
    r.status = status;
    if (!etag.empty()) r.headers.emplace_back("ETag", "\"" + etag + "\"");
    r.body = std::move(body);
    return r;
  };
  server.setResponder([&](const RecordedRequest& q) {
    if (q.method == "PROPFIND" && q.target == "/notes/") return reply(207, "", listing);
    if (q.method == "GET" && q.target == "/notes/ok.md") return reply(200, "e1", "fine\n");
    if (q.method == "GET" && q.target == "/notes/old.md/inner.md") return reply(200, "e2", "inner\n");
    return reply(404, "", "not here");
  });
  NoteHome home;
  home.useWebdav(server.url(), "alice", "secret");
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nDownloaded 2 notes.\nSync complete.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("ok.md")), "fine\n");
  EXPECT_EQ(slurp(home.note("old.md/inner.md")), "inner\n");
  std::vector<std::string> asked;
  for (const RecordedRequest& q : server.requests()) asked.push_back(q.method + " " + q.target);
  // The notes are fetched several at a time, in no fixed order.
  ASSERT_FALSE(asked.empty());
  std::sort(asked.begin() + 1, asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"PROPFIND /notes/", "GET /notes/ok.md", "GET /notes/old.md/inner.md"}));
}

// However the notes folder was typed, the listing finds the notes in it.
TEST(SyncWebdav, FolderTypedWithDoubledSlashesStillListsEveryNote) {
  WebdavServer dav;
  writeFile(dav.root() + "/notes/a.md", "a\n");
  writeFile(dav.root() + "/notes/sub/b.md", "b\n");
  for (const char* typed : {"/notes//", "//notes", "/notes/", "notes"}) {
    SCOPED_TRACE(typed);
    NoteHome home;
    home.useWebdav(dav.url(), dav.user(), dav.pass(), typed);
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nDownloaded 2 notes.\nSync complete.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(home.note("a.md")), "a\n");
    EXPECT_EQ(slurp(home.note("sub/b.md")), "b\n");
  }
}


// --- Two machines that both run jt -s end with the same notes.

class TwoHomes : public ::testing::TestWithParam<RemoteKind> {
 protected:
  void SetUp() override {
    remote.connect(a);
    remote.connect(b);
    a.scriptEditor("exit 0\n");
    b.scriptEditor("exit 0\n");
  }

  std::string header() const {
    return GetParam() == RemoteKind::GitHub ? "Syncing paths... [GITHUB]" : "Syncing paths... [KOOFR]";
  }

  /// A sync's standard output: the two lines around `between`, in any order
  /// (the listing's order is the server's).
  void expectLines(const RunResult& r, std::set<std::string> between, const std::string& last = "Sync complete.") {
    test::expectSyncLines(r, header(), between, last);
  }


  /// Both machines hold these notes, synced.
  void seed(const std::map<std::string, std::string>& notes) {
    for (const auto& [name, content] : notes) remote.put(name, content);
    for (NoteHome* home : {&a, &b}) {
      RunResult r = home->run({"-s"});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(notesIn(home->notesDir()), notes);
    }
  }

  /// The line of a sync that moved `name` into today's trash.
  std::string removed(const NoteHome& home, const std::string& name) {
    return "Removed here (deleted on the remote): " + name + " (kept in " +
           home.note(".jt-trash/" + localDay(0) + "/" + name) + ")";
  }

  /// Today's trash folder of a machine, and what it holds.
  std::map<std::string, std::string> trashOf(const NoteHome& home) {
    std::string trash = home.note(".jt-trash");
    if (!std::filesystem::exists(trash)) return {};
    std::map<std::string, std::string> out;
    for (const auto& day : std::filesystem::directory_iterator(trash))
      for (const auto& [name, content] : notesIn(day.path().string())) out[name] = content;
    return out;
  }

  /// Requests the fake GitHub received since the last call (0 on WebDAV).
  size_t githubRequests() {
    if (!remote.github()) return 0;
    size_t n = remote.github()->requests().size();
    remote.github()->clearRequests();
    return n;
  }

  SharedRemote remote{GetParam()};
  NoteHome a, b;
};

// Nothing on either side: the two lines and nothing else. (A WebDAV folder
// holding only a dot-file, a GitHub repository without a commit.)
TEST_P(TwoHomes, EmptyRemotePrintsTheTwoLines) {
  if (remote.webdav()) remote.put(".keep", "");
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header() + "\nSync complete.\n");
  EXPECT_EQ(r.err, "");
}

TEST_P(TwoHomes, PullsNotesOfEveryFolderAndUploadsLocalOnes) {
  if (WebdavServer* dav = remote.webdav()) {
    // The folder written without its leading "/": the program adds it.
    a.useWebdav(remote.proxy().through(dav->url()), dav->user(), dav->pass(), "notes");
    writeFile(dav->root() + "/other/x.md", "outside the folder\n");
  }
  remote.put("a.md", "remote a\n");
  remote.put("readme.txt", "not a note\n");
  remote.put("dir/x.md", "below a directory\n");
  remote.put("trips/readme.txt", "not a note\n");
  remote.put("trips/2024/spring/lyon day.md", "three folders deep\n");
  remote.put("folder.md/y.md", "a directory named like a note\n");
  writeFile(a.note("mine.md"), "local only\n");
  if (remote.github()) remote.github()->clearRequests();

  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0);
  expectLines(r, {"Uploaded: mine.md", "Downloaded: a.md", "Downloaded: dir/x.md", "Downloaded: folder.md/y.md",
                  "Downloaded: trips/2024/spring/lyon day.md"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(a.note("a.md")), "remote a\n");
  EXPECT_EQ(slurp(a.note("dir/x.md")), "below a directory\n");
  EXPECT_EQ(slurp(a.note("trips/2024/spring/lyon day.md")), "three folders deep\n");
  EXPECT_EQ(slurp(a.note("folder.md/y.md")), "a directory named like a note\n");
  EXPECT_EQ(slurp(a.note("mine.md")), "local only\n");
  EXPECT_EQ(slurp(a.note("readme.txt")), "<missing>");
  EXPECT_EQ(slurp(a.note("trips/readme.txt")), "<missing>");
  EXPECT_EQ(slurp(a.note("x.md")), "<missing>");
  EXPECT_EQ(remote.file("mine.md"), "local only\n");
  if (WebdavServer* dav = remote.webdav()) {
    EXPECT_EQ(slurp(dav->root() + "/other/mine.md"), "<missing>");
  }
  if (FakeGitHub* gh = remote.github()) {
    // The local note is the only thing written to the remote.
    for (const RecordedRequest& q : gh->requests()) {
      if (q.method == "GET") continue;
      EXPECT_EQ(q.method + " " + q.target, "PUT /repos/octo/notes/contents/mine.md");
    }
    EXPECT_EQ(gh->count("PUT"), 1);
  }
}

TEST_P(TwoHomes, OfflineEditsAndNewNotesGoUpAndReachTheOtherMachine) {
  std::map<std::string, std::string> notes;
  for (int i = 0; i < 14; ++i) notes["n" + std::to_string(i) + ".md"] = "note " + std::to_string(i) + "\n";
  notes["trips/lyon.md"] = "lyon\n";
  seed(notes);

  // Offline on A: ten notes edited (two of them through jt, whose uploads
  // fail), two written by hand.
  remote.goOffline();
  a.scriptEditor("printf 'A\\n' >> \"$1\"\n");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a.run({"n" + std::to_string(i)}).status, 1);
  a.scriptEditor("exit 0\n");
  for (int i = 2; i < 9; ++i) writeFile(a.note("n" + std::to_string(i) + ".md"), "edited offline " + std::to_string(i) + "\n");
  writeFile(a.note("trips/lyon.md"), "lyon, edited offline\n");
  writeFile(a.note("new.md"), "new here\n");
  writeFile(a.note("trips/paris.md"), "paris, new here\n");
  remote.goOnline();
  githubRequests();

  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> uploaded;
  for (int i = 0; i < 9; ++i) uploaded.insert("Uploaded: n" + std::to_string(i) + ".md");
  uploaded.insert({"Uploaded: trips/lyon.md", "Uploaded: new.md", "Uploaded: trips/paris.md"});
  expectLines(r, uploaded);
  EXPECT_EQ(remote.files(), notesIn(a.notesDir()));
  if (remote.github()) {
    EXPECT_EQ(remote.github()->count("PUT"), 12);
  }

  if (remote.webdav()) {
    // A folder without history where most notes changed at once looks like
    // one restored from a copy: B takes it only when told to.
    std::map<std::string, std::string> before = notesIn(b.notesDir());
    r = b.run({"-s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("jt: the remote was rewritten since the last sync (10 of the 15 notes")) << r.err;
    EXPECT_EQ(notesIn(b.notesDir()), before);
    r = b.run({"-s", "--force"});
  } else {
    r = b.run({"-s"});
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> downloaded;
  for (const std::string& line : uploaded) downloaded.insert("Downloaded: " + line.substr(line.find(' ') + 1));
  expectLines(r, downloaded);
  EXPECT_EQ(notesIn(b.notesDir()), notesIn(a.notesDir()));
  EXPECT_EQ(slurp(b.note("n0.md")), "note 0\nA\n");
  EXPECT_EQ(slurp(b.note("trips/paris.md")), "paris, new here\n");

  // Settled on both: a sync is the listing alone.
  githubRequests();
  for (NoteHome* home : {&a, &b}) {
    r = home->run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header() + "\nSync complete.\n");
    EXPECT_EQ(r.err, "");
    if (remote.github()) {
      EXPECT_EQ(githubRequests(), 1u);
    }
  }
}

TEST_P(TwoHomes, DeletionElsewhereRemovesUnchangedCopiesAndKeepsChangedOnes) {
  seed({{"keep.md", "keep\n"}, {"gone.md", "gone\n"}, {"changed.md", "changed\n"}, {"trips/only.md", "only\n"}});
  for (const char* name : {"gone", "changed", "trips/only"}) {
    RunResult r = b.run({"-d", name}, "y\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  writeFile(a.note("changed.md"), "changed here\n");

  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectLines(r, {removed(a, "gone.md"), removed(a, "trips/only.md"), "Uploaded: changed.md"});
  EXPECT_EQ(notesIn(a.notesDir()),
            (std::map<std::string, std::string>{{"keep.md", "keep\n"}, {"changed.md", "changed here\n"}}));
  // The folder the removal emptied is gone; the removed notes wait in the trash.
  EXPECT_FALSE(std::filesystem::exists(a.note("trips")));
  EXPECT_EQ(trashOf(a), (std::map<std::string, std::string>{{"gone.md", "gone\n"}, {"trips/only.md", "only\n"}}));
  EXPECT_EQ(remote.files(), notesIn(a.notesDir()));

  r = b.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  expectLines(r, {"Downloaded: changed.md"});
  EXPECT_EQ(notesIn(b.notesDir()), notesIn(a.notesDir()));
  // The trash is never listed or synced.
  r = a.run({"-s"});
  EXPECT_EQ(r.out, header() + "\nSync complete.\n");
  EXPECT_EQ(remote.files(), notesIn(a.notesDir()));
}

TEST_P(TwoHomes, WipedRemoteRemovesNothingUntilForced) {
  std::map<std::string, std::string> notes;
  for (int i = 0; i < 8; ++i) notes["n" + std::to_string(i) + ".md"] = "note " + std::to_string(i) + "\n";
  seed(notes);
  for (const auto& [name, content] : notes) remote.remove(name);
  writeFile(a.note("n7.md"), "changed here\n");
  notes["n7.md"] = "changed here\n";

  for (int run = 0; run < 2; ++run) {
    RunResult r = a.run({"-s"});
    EXPECT_EQ(r.status, 1);
    // A changed note goes up again all the same (once).
    expectLines(r, run == 0 ? std::set<std::string>{"Uploaded: n7.md"} : std::set<std::string>{}, "Sync incomplete.");
    EXPECT_EQ(r.err, "jt: the remote lacks " + std::string(run == 0 ? "8" : "7") + " of the 8 notes synced here, so " +
                         "none was removed here (a wiped or replaced remote looks like this); if they were deleted " +
                         "on purpose, jt -s --force moves them into " + a.note(".jt-trash") +
                         "; if not, jt -s --reupload uploads them again, keeping both where the texts differ\n");
    EXPECT_EQ(notesIn(a.notesDir()), notes);
    EXPECT_EQ(trashOf(a), (std::map<std::string, std::string>{}));
  }
  EXPECT_EQ(remote.files(), (std::map<std::string, std::string>{{"n7.md", "changed here\n"}}));

  RunResult r = a.run({"-s", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> removedLines;
  for (int i = 0; i < 7; ++i) removedLines.insert(removed(a, "n" + std::to_string(i) + ".md"));
  expectLines(r, removedLines);
  EXPECT_EQ(notesIn(a.notesDir()), remote.files());
  notes.erase("n7.md");
  EXPECT_EQ(trashOf(a), notes);
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "\nSync complete.\n");
}

TEST_P(TwoHomes, NoteDeletedHereByHandIsRestored) {
  seed({{"x.md", "x\n"}, {"trips/lyon day.md", "lyon\n"}});
  ::unlink(a.note("x.md").c_str());
  ::unlink(a.note("trips/lyon day.md").c_str());
  // Changed on the other machine meanwhile: restored all the same, as it is now.
  b.scriptEditor("printf 'B\\n' >> \"$1\"\n");
  ASSERT_EQ(b.run({"x"}).status, 0);

  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectLines(r, {"Restored: x.md (deleted here outside jt; jt -d x deletes it everywhere)",
                  "Restored: trips/lyon day.md (deleted here outside jt; jt -d 'trips/lyon day' deletes it everywhere)"});
  EXPECT_EQ(slurp(a.note("x.md")), "x\nB\n");
  EXPECT_EQ(slurp(a.note("trips/lyon day.md")), "lyon\n");
  EXPECT_EQ(remote.files(), notesIn(a.notesDir()));
}

TEST_P(TwoHomes, SymbolicLinksAreNeitherReadNorUploaded) {
  seed({{"ideas.md", "ideas\n"}});
  // A file and a folder outside ~/jt, reached through links inside it.
  writeFile(a.home() + "/outside/secret.md", "secret\n");
  writeFile(a.home() + "/outside/dir/inner.md", "inner secret\n");
  ASSERT_EQ(::symlink((a.home() + "/outside/secret.md").c_str(), a.note("link.md").c_str()), 0);
  ASSERT_EQ(::symlink((a.home() + "/outside/dir").c_str(), a.note("linked").c_str()), 0);
  // The remote has notes of those names: they are not written through the links.
  remote.put("link.md", "from the remote\n");
  remote.put("linked/inner.md", "from the remote\n");

  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  expectLines(r, {});
  EXPECT_TRUE(contains(r.err, "jt: warning: skipped link.md: its local path is a symbolic link\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "jt: warning: skipped linked/inner.md: its local path is a symbolic link\n")) << r.err;
  EXPECT_EQ(slurp(a.home() + "/outside/secret.md"), "secret\n");
  EXPECT_EQ(slurp(a.home() + "/outside/dir/inner.md"), "inner secret\n");
  EXPECT_EQ(remote.file("link.md"), "from the remote\n");
  EXPECT_EQ(remote.file("linked/inner.md"), "from the remote\n");
  for (const auto& [name, content] : remote.files()) EXPECT_FALSE(contains(content, "secret")) << name;
}

TEST_P(TwoHomes, NoteOpenInAnEditorIsLeftAlone) {
  seed({{"ideas.md", "v1\n"}});
  // While A's editor has the note open, B deletes it and A syncs: the copy,
  // unchanged so far, would otherwise be removed.
  const std::string out = a.home() + "/sync.out", err = a.home() + "/sync.err";
  const std::string jt = "'" + std::string(test::kJtBinary) + "'";
  a.scriptEditor("printf 'y\\n' | HOME='" + b.home() + "' " + jt + " -d ideas > /dev/null\n" + jt + " -s > '" + out +
                 "' 2> '" + err + "'\nprintf 'A\\n' >> \"$1\"\n");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(slurp(out), header() + "\nSync complete.\n");
  EXPECT_EQ(slurp(err), "jt: warning: kept local ideas.md: it is open in an editor\n");
  EXPECT_EQ(slurp(b.note("ideas.md")), "<missing>");
  // The editor's own run uploads the edit once it is closed.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote.file("ideas.md"), "v1\nA\n");
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nA\n");
}

// The trash keeps a text 30 days at least: a sync empties jt's own day
// folders older than that, and leaves everything else there alone.
TEST_P(TwoHomes, TheTrashKeepsTextsThirtyDays) {
  seed({{"ideas.md", "v1\n"}});
  const std::string old = localDay(40), recent = localDay(10);
  writeFile(a.note(".jt-trash/" + old + "/gone.md"), "old\n");
  writeFile(a.note(".jt-trash/" + old + "/trips/lyon.md"), "old lyon\n");
  writeFile(a.note(".jt-trash/" + recent + "/recent.md"), "recent\n");
  writeFile(a.note(".jt-trash/saved by hand/mine.md"), "mine\n");
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "\nSync complete.\n");
  EXPECT_FALSE(std::filesystem::exists(a.note(".jt-trash/" + old)));
  EXPECT_EQ(trashFiles(a.notesDir()), (std::map<std::string, std::string>{{recent + "/recent.md", "recent\n"},
                                                                           {"saved by hand/mine.md", "mine\n"}}));
  // Copied back, a text from the trash is a note again: the next sync uploads it.
  std::filesystem::copy_file(a.note(".jt-trash/" + recent + "/recent.md"), a.note("recent.md"));
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  expectLines(r, {"Uploaded: recent.md"});
  EXPECT_EQ(remote.file("recent.md"), "recent\n");
}

INSTANTIATE_TEST_SUITE_P(Remotes, TwoHomes, ::testing::Values(RemoteKind::GitHub, RemoteKind::Webdav),
                         [](const auto& info) { return kindName(info.param); });

// Where removing stops: more than five notes missing and more than half of
// those recorded.
TEST(SyncGitHub, SafetyValveBounds) {
  struct Case {
    int recorded, missing;
    bool removed;
  };
  for (const Case& c : {Case{10, 6, false}, Case{11, 6, false}, Case{12, 6, true}, Case{5, 5, true}, Case{6, 6, false}}) {
    SCOPED_TRACE(std::to_string(c.missing) + " of " + std::to_string(c.recorded));
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    for (int i = 0; i < c.recorded; ++i) gh.putFile("n" + std::to_string(i) + ".md", "n\n");
    ASSERT_EQ(home.run({"-s"}).status, 0);
    for (int i = 0; i < c.missing; ++i) gh.removeFile("n" + std::to_string(i) + ".md");
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, c.removed ? 0 : 1) << r.err;
    EXPECT_EQ(contains(r.err, "jt -s --force"), !c.removed) << r.err;
    EXPECT_EQ(notesIn(home.notesDir()).size(), static_cast<size_t>(c.removed ? c.recorded - c.missing : c.recorded));
  }
}

// A listing that shows only part of the repository removes nothing.
TEST(SyncGitHub, PartialListingRemovesNothing) {
  FakeGitHubOptions options;
  options.truncateTreeAfter = 1;  // the tree comes cut short: every folder is listed on its own
  FakeGitHub gh(options);
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("a.md", "a\n");
  gh.putFile("gone.md", "gone\n");
  gh.putFile("sub/b.md", "b\n");
  RunResult r = home.run({"-s"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(notesIn(home.notesDir()).size(), 3u);

  gh.removeFile("gone.md");
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.target.find("/contents/sub") != std::string::npos) return Reply::json(404, R"({"message":"Not Found"})");
    return std::nullopt;
  });
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kGitHubIncomplete);
  EXPECT_TRUE(contains(r.err, "); only the notes it did list are synced\n")) << r.err;
  EXPECT_EQ(notesIn(home.notesDir()),
            (std::map<std::string, std::string>{{"a.md", "a\n"}, {"gone.md", "gone\n"}, {"sub/b.md", "b\n"}}));

  // Whole again: the deletion reaches this machine.
  gh.clearOverride();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Syncing paths... [GITHUB]\nRemoved here (deleted on the remote): gone.md (kept in " +
                       home.note(".jt-trash/" + localDay(0) + "/gone.md") + ")\nSync complete.\n");
}

// SabreDAV (behind Nextcloud) answers "Depth: infinity" with one level: a
// folder appears with nothing below it. Its notes are looked for, never
// taken as deleted; when that look fails, nothing is removed.
TEST(SyncWebdav, OneLevelAnswerToAnInfiniteListingRemovesNothing) {
  ScriptedServer server;
  auto entry = [](const std::string& href, bool folder, const std::string& etag) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype>" +
           (folder ? "<d:collection/>" : "") + "</d:resourcetype>" +
           (etag.empty() ? "" : "<d:getetag>\"" + etag + "\"</d:getetag>") +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  };
  auto multistatus = [](const std::string& body) {
    ScriptedReply r;
    r.status = 207;
    r.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + body + "</d:multistatus>";
    return r;
  };
  bool subFails = false;
  server.setResponder([&](const RecordedRequest& q) {
    if (q.method == "PROPFIND" && q.target == "/notes/")
      return multistatus(entry("/notes/", true, "") + entry("/notes/a.md", false, "ea") + entry("/notes/sub/", true, ""));
    if (q.method == "PROPFIND" && q.target == "/notes/sub/") {
      if (subFails) {
        ScriptedReply r;
        r.status = 500;
        return r;
      }
      return multistatus(entry("/notes/sub/", true, "") + entry("/notes/sub/b.md", false, "eb"));
    }
    ScriptedReply r;
    if (q.method == "GET" && (q.target == "/notes/a.md" || q.target == "/notes/sub/b.md")) {
      r.status = 200;
      r.headers.emplace_back("ETag", q.target == "/notes/a.md" ? "\"ea\"" : "\"eb\"");
      r.body = q.target == "/notes/a.md" ? "a\n" : "b\n";
      return r;
    }
    r.status = 404;
    return r;
  });
  NoteHome home;
  home.useWebdav(server.url(), "alice", "secret");
  auto listings = [&] {
    std::vector<std::string> out;
    for (const RecordedRequest& q : server.requests())
      if (q.method == "PROPFIND") out.push_back(q.header("Depth").value_or("-") + " " + q.target);
    server.clearRequests();
    return out;
  };
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nDownloaded 2 notes.\nSync complete.\n");
  EXPECT_EQ(notesIn(home.notesDir()), (std::map<std::string, std::string>{{"a.md", "a\n"}, {"sub/b.md", "b\n"}}));
  EXPECT_EQ(listings(), (std::vector<std::string>{"infinity /notes/", "1 /notes/sub/"}));
  // Learnt: this server is asked one level at a time from now on.
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kKoofrLines);
  EXPECT_EQ(listings(), (std::vector<std::string>{"1 /notes/", "1 /notes/sub/"}));

  // The folder cannot be listed: its note stays.
  subFails = true;
  server.clearRequests();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nSync incomplete.\n");
  EXPECT_TRUE(contains(r.err, "jt: could not list the remote notes (")) << r.err;
  EXPECT_EQ(notesIn(home.notesDir()), (std::map<std::string, std::string>{{"a.md", "a\n"}, {"sub/b.md", "b\n"}}));
}

}  // namespace
}  // namespace jt::test
