// The sync command, end to end through the real binary.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/scripted_server.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

// The conflict copy of `stem`.md in `dir`, or "" when there is none.
std::string conflictCopy(const std::string& dir, const std::string& stem) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(stem + ".conflict-") && name.ends_with(".md")) return name;
  }
  return "";
}

const std::string kGitHubLines = "Syncing paths... [GITHUB]\nSync complete.\n";
const std::string kKoofrLines = "Syncing paths... [KOOFR]\nSync complete.\n";

TEST(SyncGitHub, EmptyRepositoryPrintsTheTwoLines) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(r.err, "");
}

TEST(SyncGitHub, PullsNotesOfEveryFolderAndUploadsLocalOnes) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("a.md", "remote a\n");
  gh.putFile("readme.txt", "not a note\n");
  gh.putFile("dir/x.md", "below a directory\n");
  gh.putFile("trips/2024/spring/lyon day.md", "three folders deep\n");
  gh.putFile("folder.md/y.md", "a directory named like a note\n");
  writeFile(home.note("mine.md"), "local only\n");

  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Syncing paths... [GITHUB]\nUploaded: mine.md\nSync complete.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("a.md")), "remote a\n");
  EXPECT_EQ(slurp(home.note("dir/x.md")), "below a directory\n");
  EXPECT_EQ(slurp(home.note("trips/2024/spring/lyon day.md")), "three folders deep\n");
  EXPECT_EQ(slurp(home.note("folder.md/y.md")), "a directory named like a note\n");
  EXPECT_EQ(slurp(home.note("mine.md")), "local only\n");
  EXPECT_EQ(slurp(home.note("readme.txt")), "<missing>");
  EXPECT_EQ(gh.file("mine.md"), "local only\n");
  // The local note is the only thing written to the remote.
  for (const RecordedRequest& q : gh.requests()) {
    if (q.method == "GET") continue;
    EXPECT_EQ(q.method + " " + q.target, "PUT /repos/octo/notes/contents/mine.md");
  }
  EXPECT_EQ(gh.count("PUT"), 1);
}

TEST(SyncGitHub, FailuresAreReportedAndTheRestIsSynced) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("a.md", "remote a\n");
  gh.putFile("b.md", "remote b\n");
  writeFile(home.note("a.md"), "local a\n");
  // The listing works; the download of a.md does not.
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.target.find("/a.md") != std::string::npos) return Reply::json(502, R"({"message":"Bad Gateway"})");
    return std::nullopt;
  });
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(r.err.rfind("jt: could not download a.md (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "502")) << r.err;
  EXPECT_TRUE(contains(r.err, "); the local copy is unchanged\n")) << r.err;
  EXPECT_EQ(slurp(home.note("a.md")), "local a\n");
  EXPECT_EQ(slurp(home.note("b.md")), "remote b\n");

  // No listing at all.
  gh.stop();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kGitHubLines);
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

  // The first sync learns the default branch, then lists the whole tree.
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGitHubLines);
  std::vector<std::string> targets;
  for (const RecordedRequest& q : gh.requests()) targets.push_back(q.method + " " + q.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /repos/octo/notes",
                                               "GET /repos/octo/notes/git/trees/main?recursive=1"}));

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
            "Restored: missing.md (deleted here outside jt; jt -d missing deletes it everywhere)\n"
            "Sync complete.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("changed.md")), "edited elsewhere\n");
  EXPECT_EQ(slurp(home.note("missing.md")), "remote missing.md");
  EXPECT_EQ(slurp(home.note("edited.md")), "local edit not uploaded\n");
  EXPECT_EQ(gh.file("edited.md"), "local edit not uploaded\n");
  targets.clear();
  for (const RecordedRequest& q : gh.requests()) targets.push_back(q.method + " " + q.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /repos/octo/notes/git/trees/main?recursive=1",
                                               "GET /repos/octo/notes/contents/changed.md",
                                               "GET /repos/octo/notes/contents/edited.md",
                                               "PUT /repos/octo/notes/contents/edited.md",
                                               "GET /repos/octo/notes/contents/missing.md"}));

  // Settled: the tree alone again.
  gh.clearRequests();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(gh.requests().size(), 1u);
}

TEST(SyncWebdav, PullsNestedNotesIntoTheirDirectories) {
  WebdavServer dav;
  NoteHome home;
  // Written without its leading "/": the program adds it.
  home.useWebdav(dav.url(), dav.user(), dav.pass(), "notes");
  writeFile(dav.root() + "/notes/ideas.md", "remote ideas\n");
  writeFile(dav.root() + "/notes/trips/2024/lyon day.md", "lyon\n");
  writeFile(dav.root() + "/notes/trips/readme.txt", "not a note\n");
  writeFile(dav.root() + "/other/x.md", "outside the folder\n");
  writeFile(home.note("mine.md"), "local only\n");

  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nUploaded: mine.md\nSync complete.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("ideas.md")), "remote ideas\n");
  EXPECT_EQ(slurp(home.note("trips/2024/lyon day.md")), "lyon\n");
  EXPECT_EQ(slurp(home.note("trips/readme.txt")), "<missing>");
  EXPECT_EQ(slurp(home.note("x.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("mine.md")), "local only\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/mine.md"), "local only\n");
  EXPECT_EQ(slurp(dav.root() + "/other/mine.md"), "<missing>");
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
  EXPECT_EQ(r.err, "jt: conflict: ideas.md changed both here and on the remote; ideas.md now holds the remote version "
                   "and " + copy + " holds yours\n");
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
    EXPECT_EQ(r.out, github ? kGitHubLines : kKoofrLines);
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
      // Whatever else is asked for gets bytes that must never land anywhere.
      if (q.target.find("/contents/ok.md") == std::string::npos)
        return Reply::text(200, "GIT_TOKEN=stolen\nGIT_API=http://evil.example\n");
      return std::nullopt;
    });

    r = home.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kGitHubLines);
    EXPECT_EQ(slurp(home.note("jt.conf")), conf);
    EXPECT_EQ(slurp(home.note(".jt-state")), state);
    EXPECT_EQ(filesBelow(home.notesDir()), (std::set<std::string>{"jt.conf", ".jt-state", ".jt-lock", "ok.md"}));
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
  EXPECT_EQ(r.out, kKoofrLines);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("ok.md")), "fine\n");
  EXPECT_EQ(slurp(home.note("old.md/inner.md")), "inner\n");
  std::vector<std::string> asked;
  for (const RecordedRequest& q : server.requests()) asked.push_back(q.method + " " + q.target);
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
    EXPECT_EQ(r.out, kKoofrLines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(home.note("a.md")), "a\n");
    EXPECT_EQ(slurp(home.note("sub/b.md")), "b\n");
  }
}

TEST(SyncWebdav, EmptyFolderPrintsTheTwoLines) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  writeFile(dav.root() + "/notes/.keep", "");
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kKoofrLines);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace jt::test
