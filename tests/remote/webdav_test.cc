#include "remote/webdav.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/setup.h"
#include "remote/http.h"
#include "remote/remote.h"
#include "support/files.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "support/webdav_server.h"

namespace jt {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;
using test::ScriptedServer;
using test::slurp;
using test::TempDir;
using test::WebdavServer;
using test::writeFile;

const std::string kUser = "jt-user";
const std::string kPass = "s3cret-Pa55";

// Sets the process-wide settings for one test and puts them back afterwards.
class DavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfig_ = config;
    savedNotesDir_ = notesDir;
    savedEngine_ = engine;
    config = {};
    config.user = kUser;
    config.pass = kPass;
    config.path = "/jt";
    config.url = "R";
    notesDir = home_ / "jt";
    makeDirs(notesDir);
    engine = "KOOFR";
  }
  void TearDown() override {
    config = savedConfig_;
    notesDir = savedNotesDir_;
    engine = savedEngine_;
    setHttpTimeout(30);
  }

  std::string local(const std::string& name) const { return notesDir + "/" + name; }

  /// Names in notesDir that are not `keep`: leftovers of a download.
  std::vector<std::string> strayFiles(const std::string& dir) const {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Notes end in ".md"; a temporary file never does.
        if (n != "." && n != ".." && !n.ends_with(".md")) out.push_back(n);
      }
      closedir(d);
    }
    return out;
  }

  TempDir home_;

 private:
  Config savedConfig_;
  std::string savedNotesDir_;
  std::string savedEngine_;
};

std::string authValue() { return "Basic " + base64Encode(kUser + ":" + kPass); }

// ---------------------------------------------------------------------------
// Pure parts: URLs, parents, hrefs.

TEST_F(DavTest, KoofrUrlEscapesEachSegmentOfFolderAndName) {
  struct Case {
    const char* folder;
    const char* name;
    const char* url;
  } cases[] = {
      {"/notes", "ideas.md", "R/notes/ideas.md"},
      {"/notes", "///ideas.md", "R/notes/ideas.md"},
      {"/notes", "trips/S\xC3\xA8te & N\xC3\xAEmes?.md", "R/notes/trips/S%C3%A8te%20&%20N%C3%AEmes%3F.md"},
      {"/notes", "a;b,c.md", "R/notes/a%3Bb%2Cc.md"},
      {"/notes", "$&+:=@~.md", "R/notes/$&+:=@~.md"},
      {"/notes", "100%.md", "R/notes/100%25.md"},
      {"/notes", "a#b.md", "R/notes/a%23b.md"},
      {"/notes", "a//b.md", "R/notes/a//b.md"},
      {"/notes", "", "R/notes/"},
      {"/notes", "/", "R/notes/"},
      {"/my notes", "ideas.md", "R/my%20notes/ideas.md"},
      {"/notes/", "ideas.md", "R/notes//ideas.md"},
  };
  for (const Case& c : cases) {
    config.path = c.folder;
    EXPECT_EQ(koofrURL(c.name), c.url) << c.folder << " + " << c.name;
  }
}

TEST_F(DavTest, ParentOfNameIsTheCleanedDirectoryPart) {
  struct Case {
    const char* name;
    const char* parent;
  } cases[] = {
      {"ideas.md", "."},        {"trips/2024/lyon.md", "trips/2024"}, {"/ideas.md", "/"},
      {"///ideas.md", "/"},     {"a//b.md", "a"},                     {"a/./b//c.md", "a/b"},
      {"./ideas.md", "."},      {"/a/b.md", "/a"},                    {"a/b/", "a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(parentOfName(c.name), c.parent) << c.name;
}

TEST_F(DavTest, HrefsBeginningWithTheFolderGiveNamesRelativeToIt) {
  config.url = "https://dav.example";
  config.path = "/notes";
  struct Case {
    const char* href;
    const char* name;  // nullptr: skipped
  } cases[] = {
      {"/notes/", nullptr},
      {"/notes/ideas.md", "ideas.md"},
      {"/notes/trips/Lyon%20day.md", "trips/Lyon day.md"},
      {"/notes/a%2Fb.md", "a/b.md"},
      {"/notes//x.md", "x.md"},
      {"/notes/trips/", nullptr},
      {"/notes/readme.txt", nullptr},
      {"/notes/bad%zz.md", nullptr},
      {"/notes/bad%4.md", nullptr},
      {"/other/x.md", nullptr},
      {"/notes/%2E%2E/x.md", nullptr},
      {"/notes/a..b.md", nullptr},
      {"/notes/ideas.md\n", nullptr},
      {"/notes/a%00b.md", nullptr},
      {"/notes/a+b.md", "a+b.md"},
      {"/notes/.md", ".md"},
      {"/notesx/ideas.md", nullptr},
      {"https://dav.example/notes/ideas.md", "ideas.md"},
      {"ideas.md", "ideas.md"},  // relative to the request
      {"sub/x%20y.md", "sub/x y.md"},
      {"/notes/a://b.md", "a://b.md"},  // not a URL: no scheme in front
  };
  for (const Case& c : cases) {
    std::optional<std::string> name = noteNameOfHref(c.href, "/notes/");
    if (c.name) {
      EXPECT_EQ(name, std::optional<std::string>(c.name)) << c.href;
    } else {
      EXPECT_EQ(name, std::nullopt) << c.href;
    }
  }
}

TEST_F(DavTest, HrefsCarryingTheRootPathOfTheServerGiveTheSameNames) {
  config.url = "https://app.koofr.net/dav/Koofr";
  config.path = "/notes";
  struct Case {
    const char* href;
    const char* name;
  } cases[] = {
      {"/dav/Koofr/notes/ideas.md", "ideas.md"},
      {"/dav/Koofr/notes/trips/Lyon%20day.md", "trips/Lyon day.md"},
      {"https://app.koofr.net/dav/Koofr/notes/ideas.md", "ideas.md"},
      {"http://other.example:8080/dav/Koofr/notes/x.md", "x.md"},
      {"/notes/ideas.md", "ideas.md"},
      {"ideas.md", "ideas.md"},
      {"/dav/Koofr/notes/", nullptr},
      {"/dav/Koofr/other/notes/x.md", nullptr},
      {"/dav/Koofr/notes/%2e%2e/x.md", nullptr},
      {"/dav/Koofr/notes/x%00.md", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> name = noteNameOfHref(c.href, "/dav/Koofr/notes/");
    if (c.name) {
      EXPECT_EQ(name, std::optional<std::string>(c.name)) << c.href;
    } else {
      EXPECT_EQ(name, std::nullopt) << c.href;
    }
  }

  // A folder configured with a trailing "/" and one that is the root itself.
  config.path = "/notes/";
  EXPECT_EQ(noteNameOfHref("/dav/Koofr/notes/ideas.md", "/dav/Koofr/notes//"), "ideas.md");
  config.path = "/";
  EXPECT_EQ(noteNameOfHref("/dav/Koofr/ideas.md", "/dav/Koofr//"), "ideas.md");
  EXPECT_EQ(noteNameOfHref("/dav/Koofr/a/b.md", "/dav/Koofr//"), "a/b.md");
}

// ---------------------------------------------------------------------------
// Request shapes, against the recording server.

class DavFakeTest : public DavTest {
 protected:
  void SetUp() override {
    DavTest::SetUp();
    config.url = server_.url();
    config.path = "/notes";
  }
  ScriptedServer server_;
};

ScriptedReply status(int code, std::string body = {}) {
  ScriptedReply r;
  r.status = code;
  r.body = std::move(body);
  return r;
}

void expectOnlyOurHeaders(const RecordedRequest& r) {
  SCOPED_TRACE(r.method + " " + r.target);
  EXPECT_EQ(r.header("Authorization"), authValue());
  EXPECT_EQ(r.count("Authorization"), 1u);
  EXPECT_EQ(r.count("Content-Type"), 0u);
  EXPECT_EQ(r.count("User-Agent"), 0u);
  EXPECT_EQ(r.count("Accept"), 0u);
  EXPECT_EQ(r.count("Expect"), 0u);
}

TEST_F(DavFakeTest, EveryRequestCarriesBasicAuthAndOnlyItsOwnHeaders) {
  server_.setResponder([](const RecordedRequest& r) {
    if (r.method == "PROPFIND") return status(207, "<multistatus xmlns='DAV:'/>");
    return status(201);
  });
  writeFile(local("trips/lyon.md"), "Lyon\n");
  EXPECT_TRUE(pushNote("trips/lyon.md").ok);
  EXPECT_TRUE(remoteRename("a.md", "b/c d.md").ok);
  server_.setResponder([](const RecordedRequest& r) {
    if (r.method == "PROPFIND") return status(207, "<multistatus xmlns='DAV:'/>");
    return status(r.method == "GET" ? 404 : 204);
  });
  EXPECT_TRUE(remoteDelete("a.md").ok);
  EXPECT_EQ(pullNote("a.md").result, PullResult::Removed);
  EXPECT_TRUE(listNotes().ok);

  std::vector<RecordedRequest> got = server_.requests();
  ASSERT_EQ(got.size(), 6u);
  for (const RecordedRequest& r : got) expectOnlyOurHeaders(r);

  EXPECT_EQ(got[0].method, "MKCOL");
  EXPECT_EQ(got[0].target, "/notes/trips");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].count("Content-Length"), 0u);

  EXPECT_EQ(got[1].method, "PUT");
  EXPECT_EQ(got[1].target, "/notes/trips/lyon.md");
  EXPECT_EQ(got[1].body, "Lyon\n");
  EXPECT_EQ(got[1].header("Content-Length"), "5");

  EXPECT_EQ(got[2].method, "MOVE");
  EXPECT_EQ(got[2].target, "/notes/a.md");
  EXPECT_EQ(got[2].header("Destination"), server_.url() + "/notes/b/c%20d.md");
  EXPECT_EQ(got[2].header("Overwrite"), "F");
  EXPECT_EQ(got[2].count("Depth"), 0u);

  EXPECT_EQ(got[3].method, "DELETE");
  EXPECT_EQ(got[3].target, "/notes/a.md");

  EXPECT_EQ(got[4].method, "GET");
  EXPECT_EQ(got[4].target, "/notes/a.md");

  EXPECT_EQ(got[5].method, "PROPFIND");
  EXPECT_EQ(got[5].target, "/notes/");
  EXPECT_EQ(got[5].header("Depth"), "infinity");
  EXPECT_EQ(got[5].body, "");
}

TEST_F(DavFakeTest, PushSendsOneMkcolForTheParentThenThePut) {
  struct Case {
    const char* name;
    const char* mkcol;  // nullptr: none
    const char* put;
  } cases[] = {
      {"ideas.md", nullptr, "/notes/ideas.md"},
      {"trips/2024/lyon.md", "/notes/trips/2024", "/notes/trips/2024/lyon.md"},
      {"/ideas.md", "/notes/", "/notes/ideas.md"},
      {"a//b.md", "/notes/a", "/notes/a//b.md"},
      {"caf\xC3\xA9 #1.md", nullptr, "/notes/caf%C3%A9%20%231.md"},
  };
  server_.setResponder([](const RecordedRequest& r) { return status(r.method == "MKCOL" ? 405 : 201); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    EXPECT_TRUE(davPush(c.name, "x").ok);
    std::vector<RecordedRequest> got = server_.requests();
    std::vector<std::string> seen;
    for (const auto& r : got) seen.push_back(r.method + " " + r.target);
    std::vector<std::string> want;
    if (c.mkcol) want.push_back(std::string("MKCOL ") + c.mkcol);
    want.push_back(std::string("PUT ") + c.put);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(got.back().body, "x");
  }
  // An empty note is a body of length 0, declared.
  server_.clearRequests();
  EXPECT_TRUE(davPush("empty.md", "").ok);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Content-Length"), "0");
}

TEST_F(DavFakeTest, PushWhoseParentIsMissingCreatesTheLevelsFromTheTop) {
  server_.reply(status(409));  // MKCOL /notes/trips/2024: /notes/trips is missing
  server_.setResponder([](const RecordedRequest&) { return status(201); });
  writeFile(local("trips/2024/lyon.md"), "x");
  EXPECT_TRUE(pushNote("trips/2024/lyon.md").ok);
  std::vector<std::string> seen;
  for (const auto& r : server_.requests()) seen.push_back(r.method + " " + r.target);
  EXPECT_EQ(seen, (std::vector<std::string>{"MKCOL /notes/trips/2024", "MKCOL /notes", "MKCOL /notes/trips",
                                            "MKCOL /notes/trips/2024", "PUT /notes/trips/2024/lyon.md"}));
}

TEST_F(DavFakeTest, PutIntoAMissingFolderCreatesItAndTriesOnceMore) {
  server_.reply(status(404));  // PUT /notes/ideas.md: /notes does not exist yet
  server_.setResponder([](const RecordedRequest&) { return status(201); });
  writeFile(local("ideas.md"), "x");
  EXPECT_TRUE(pushNote("ideas.md").ok);
  std::vector<std::string> seen;
  for (const auto& r : server_.requests()) seen.push_back(r.method + " " + r.target);
  EXPECT_EQ(seen, (std::vector<std::string>{"PUT /notes/ideas.md", "MKCOL /notes", "PUT /notes/ideas.md"}));
  EXPECT_EQ(server_.requests()[2].body, "x");
}

TEST_F(DavFakeTest, OutcomesFollowTheStatuses) {
  struct Case {
    const char* op;
    int status;
    bool ok;
  } cases[] = {
      {"push", 201, true},    {"push", 204, true},    {"push", 200, true},    {"push", 409, false},
      {"push", 507, false},   {"delete", 204, true},  {"delete", 200, true},  {"delete", 404, true},
      {"delete", 403, false}, {"rename", 201, true},  {"rename", 204, true},  {"rename", 412, false},
      {"rename", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.status));
    server_.setResponder([&](const RecordedRequest&) { return status(c.status); });
    Outcome out = c.op == std::string("push")     ? davPush("ideas.md", "x")
                  : c.op == std::string("delete") ? davDelete("ideas.md")
                                                  : davRename("ideas.md", "other.md");
    EXPECT_EQ(out.ok, c.ok);
    if (!c.ok) {
      EXPECT_NE(out.detail.find(std::to_string(c.status)), std::string::npos) << out.detail;
    }
  }
}

TEST_F(DavFakeTest, ListingTakesTheBodyWhateverTheStatusAndKeepsWhatCameBeforeABreak) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">"
      "<d:response><d:href>/notes/</d:href></d:response>"
      "<d:response><d:href>/notes/a.md</d:href></d:response>"
      "<d:response><d:href>/notes/sub/b%20c.md</d:href></d:response>"
      "<d:response><d:href>/notes/c.md</d:href></d:response>"
      "</d:multistatus>";
  server_.reply(status(200, doc));
  Listing whole = listNotes();
  EXPECT_TRUE(whole.ok) << whole.detail;
  std::vector<std::string> names;
  for (const auto& n : whole.notes) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "sub/b c.md", "c.md"}));

  // The body breaks off inside the third response.
  ScriptedReply cut = status(207, doc);
  cut.cutAfter = doc.find("/notes/c.md");
  server_.reply(cut);
  Listing part = listNotes();
  EXPECT_FALSE(part.ok);
  names.clear();
  for (const auto& n : part.notes) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "sub/b c.md"}));
}

TEST_F(DavFakeTest, ListingFallsBackToOneLevelAtATimeWhenDepthInfinityIsRefused) {
  auto entry = [](const std::string& href, bool collection) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (collection ? "<D:collection/>" : "") + "</D:resourcetype></D:prop></D:propstat></D:response>";
  };
  auto doc = [](const std::string& entries) {
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + entries + "</D:multistatus>";
  };
  server_.setResponder([&](const RecordedRequest& r) {
    if (r.header("Depth") == "infinity") return status(403, "<html><body>Forbidden</body></html>");
    if (r.target == "/notes/")
      return status(207, doc(entry("/notes/", true) + entry("/notes/a.md", false) + entry("/notes/trips/", true) +
                             entry("/notes/b.md", false) + entry("/notes/%2E%2E/", true)));
    if (r.target == "/notes/trips/")
      return status(207, doc(entry("/notes/trips/", true) + entry("/notes/trips/lyon%20day.md", false) +
                             entry("/notes/trips/old/", true)));
    if (r.target == "/notes/trips/old/")
      return status(207, doc(entry("/notes/trips/old/", true) + entry("/notes/trips/old/x.md", false) +
                             entry("/notes/trips/", true)));
    return status(404);
  });
  Listing got = listNotes();
  EXPECT_TRUE(got.ok) << got.detail;
  std::vector<std::string> names;
  for (const auto& n : got.notes) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b.md", "trips/lyon day.md", "trips/old/x.md"}));

  std::vector<std::string> seen;
  for (const auto& r : server_.requests()) seen.push_back(r.target + " " + r.header("Depth").value_or("-"));
  EXPECT_EQ(seen, (std::vector<std::string>{"/notes/ infinity", "/notes/ 1", "/notes/trips/ 1",
                                            "/notes/trips/old/ 1"}));
}

TEST_F(DavFakeTest, ListingThatGetsNoMultistatusAtAllFails) {
  server_.setResponder([](const RecordedRequest&) { return status(401, "Unauthorized"); });
  Listing got = listNotes();
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.notes.empty());
  EXPECT_NE(got.detail.find("401"), std::string::npos) << got.detail;
}

TEST_F(DavFakeTest, ListingUsesTheFolderAsConfiguredAndSendsNothingForABrokenEscape) {
  server_.setResponder([](const RecordedRequest&) {
    return status(207, "<multistatus xmlns='DAV:'><response><href>/my%20notes/a.md</href></response></multistatus>");
  });
  config.path = "/my notes";
  Listing got = listNotes();
  ASSERT_EQ(got.notes.size(), 1u);
  EXPECT_EQ(got.notes[0].name, "a.md");
  config.path = "/a%2Fb";
  listNotes();
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].target, "/my%20notes/");  // the blank escaped on the wire
  EXPECT_EQ(server_.requests()[1].target, "/a%2Fb/");        // an escape already there stays as is

  server_.clearRequests();
  config.path = "/100%";
  Listing none = listNotes();
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.notes.empty());
  config.url = server_.url() + "/dav%zz";
  config.path = "/notes";
  EXPECT_FALSE(davPush("a.md", "x").ok);
  EXPECT_EQ(davPull("a.md").result, PullResult::Failed);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DavFakeTest, PullThatBreaksOffLeavesTheOldNoteAndNoTemporaryFile) {
  std::string body(200000, 'n');
  for (int stall : {0, 3000}) {
    SCOPED_TRACE(stall ? "stalled" : "cut");
    writeFile(local("ideas.md"), "old note\n");
    ScriptedReply r = status(200, body);
    r.cutAfter = 100000;
    r.stallMs = stall;
    server_.reply(r);
    setHttpTimeout(1);
    PullOutcome out = pullNote("ideas.md");
    EXPECT_EQ(out.result, PullResult::Failed);
    EXPECT_FALSE(out.detail.empty());
    EXPECT_EQ(slurp(local("ideas.md")), "old note\n");
    EXPECT_TRUE(strayFiles(notesDir).empty());
  }
}

TEST_F(DavFakeTest, PullWritesTheBodyOrRemovesOrLeavesTheFile) {
  struct Case {
    int status;
    const char* body;
    PullResult result;
    const char* after;  // local file afterwards
  } cases[] = {
      {200, "remote\n", PullResult::Updated, "remote\n"},
      {200, "", PullResult::Updated, ""},
      {404, "not here", PullResult::Removed, "<missing>"},
      {401, "who are you", PullResult::Failed, "old\n"},
      {500, "oops", PullResult::Failed, "old\n"},
      {207, "<multistatus/>", PullResult::Failed, "old\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    writeFile(local("ideas.md"), "old\n");
    server_.reply(status(c.status, c.body));
    PullOutcome out = pullNote("ideas.md");
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(slurp(local("ideas.md")), c.after);
    if (c.result == PullResult::Failed) {
      EXPECT_NE(out.detail.find(std::to_string(c.status)), std::string::npos) << out.detail;
    }
    EXPECT_TRUE(strayFiles(notesDir).empty());
  }
}

TEST_F(DavFakeTest, PullKeepsTheModeOfAnExistingFileAndGivesANewOne0666LessUmask) {
  server_.setResponder([](const RecordedRequest&) { return status(200, "remote"); });
  writeFile(local("old.md"), "old");
  chmod(local("old.md").c_str(), 0640);
  ASSERT_EQ(pullNote("old.md").result, PullResult::Updated);
  ASSERT_EQ(pullNote("sub/new.md").result, PullResult::Updated);
  struct stat st;
  ASSERT_EQ(stat(local("old.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(local("sub/new.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~currentUmask());
  EXPECT_EQ(slurp(local("sub/new.md")), "remote");
}

TEST_F(DavFakeTest, PullIntoAPlaceThatCannotBeWrittenFailsAndLeavesNothing) {
  server_.setResponder([](const RecordedRequest&) { return status(200, "remote"); });
  makeDirs(local("ideas.md"));  // a directory where the note should go
  PullOutcome out = pullNote("ideas.md");
  EXPECT_EQ(out.result, PullResult::Failed);
  EXPECT_FALSE(out.detail.empty());
  struct stat st;
  ASSERT_EQ(stat(local("ideas.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(strayFiles(notesDir).empty());
}

TEST_F(DavFakeTest, DetailsNeverShowTheCredentials) {
  // A server that echoes the request's credentials in its reason phrase.
  server_.setResponder([](const RecordedRequest& r) {
    ScriptedReply reply = status(r.method == "PROPFIND" ? 207 : 403, r.method == "PROPFIND" ? "<oops" : "");
    reply.reason = "Denied " + r.header("Authorization").value_or("") + " " + kPass;
    return reply;
  });
  writeFile(local("ideas.md"), "x");
  std::vector<std::string> details = {pushNote("ideas.md").detail, remoteDelete("ideas.md").detail,
                                      remoteRename("ideas.md", "b.md").detail, pullNote("ideas.md").detail,
                                      listNotes().detail};
  for (const std::string& d : details) {
    EXPECT_NE(d.find("Denied"), std::string::npos) << d;
    EXPECT_EQ(d.find(kPass), std::string::npos) << d;
    EXPECT_EQ(d.find(base64Encode(kUser + ":" + kPass)), std::string::npos) << d;
  }
}

TEST_F(DavFakeTest, AOneCharacterPasswordHidesOnlyWhereItStandsAlone) {
  config.pass = "t";
  server_.setResponder([](const RecordedRequest&) {
    ScriptedReply reply = status(403, "");
    reply.reason = "Not today: t is not the password";
    return reply;
  });
  writeFile(local("ideas.md"), "x");
  EXPECT_EQ(pushNote("ideas.md").detail, "HTTP 403 Not today: *** is not the password");
}

// ---------------------------------------------------------------------------
// Against a real WebDAV server (rclone), below a root URL with a path of its own.

class DavServerTest : public DavTest {
 protected:
  void SetUp() override {
    DavTest::SetUp();
    config.url = server_.url();
    config.path = "/jt";
    makeDirs(remote(""));
  }
  std::string remote(const std::string& name) const { return server_.root() + "/jt/" + name; }

  std::vector<std::string> listedNames() {
    Listing got = listNotes();
    EXPECT_TRUE(got.ok) << got.detail;
    std::vector<std::string> names;
    for (const auto& n : got.notes) names.push_back(n.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  WebdavServer server_;
};

TEST_F(DavServerTest, PushPullListRenameDeleteRoundTrip) {
  writeFile(local("ideas.md"), "first idea\n");
  writeFile(local("trips/Lyon day & night.md"), "Lyon\n");
  writeFile(local("empty.md"), "");
  writeFile(local("100% sure #1;=\xC3\xA9.md"), "odd name\n");
  for (const char* name : {"ideas.md", "trips/Lyon day & night.md", "empty.md", "100% sure #1;=\xC3\xA9.md"}) {
    Outcome out = pushNote(name);
    EXPECT_TRUE(out.ok) << name << ": " << out.detail;
  }
  EXPECT_EQ(slurp(remote("ideas.md")), "first idea\n");
  EXPECT_EQ(slurp(remote("trips/Lyon day & night.md")), "Lyon\n");
  EXPECT_EQ(slurp(remote("empty.md")), "");

  writeFile(remote("trips/from-elsewhere.md"), "remote only\n");
  writeFile(remote("readme.txt"), "not a note");
  EXPECT_EQ(slurp(remote("100% sure #1;=\xC3\xA9.md")), "odd name\n");
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"100% sure #1;=\xC3\xA9.md", "empty.md", "ideas.md",
                                                     "trips/Lyon day & night.md", "trips/from-elsewhere.md"}));

  EXPECT_EQ(pullNote("trips/from-elsewhere.md").result, PullResult::Updated);
  EXPECT_EQ(slurp(local("trips/from-elsewhere.md")), "remote only\n");

  EXPECT_TRUE(remoteRename("ideas.md", "trips/ideas.md").ok);
  EXPECT_EQ(slurp(remote("ideas.md")), "<missing>");
  EXPECT_EQ(slurp(remote("trips/ideas.md")), "first idea\n");
  // The old local file stays where it is; moving it is the command's step.
  EXPECT_EQ(slurp(local("ideas.md")), "first idea\n");

  // Overwrite "F": a rename onto an existing note is refused and changes nothing.
  Outcome clash = remoteRename("empty.md", "trips/ideas.md");
  EXPECT_FALSE(clash.ok);
  EXPECT_NE(clash.detail.find("412"), std::string::npos) << clash.detail;
  EXPECT_EQ(slurp(remote("trips/ideas.md")), "first idea\n");

  EXPECT_TRUE(remoteDelete("trips/ideas.md").ok);
  EXPECT_EQ(slurp(remote("trips/ideas.md")), "<missing>");
  EXPECT_TRUE(remoteDelete("trips/ideas.md").ok);  // already gone
  EXPECT_EQ(pullNote("trips/ideas.md").result, PullResult::Removed);
}

TEST_F(DavServerTest, PushIntoNewNestedFoldersStoresTheNote) {
  writeFile(local("2024/trips/summer/lyon.md"), "nested\n");
  Outcome out = pushNote("2024/trips/summer/lyon.md");
  EXPECT_TRUE(out.ok) << out.detail;
  EXPECT_EQ(slurp(remote("2024/trips/summer/lyon.md")), "nested\n");
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"2024/trips/summer/lyon.md"}));
}

TEST_F(DavServerTest, PullReplacesRemovesOrLeavesTheLocalFile) {
  writeFile(remote("ideas.md"), "remote\n");
  writeFile(local("ideas.md"), "local and older\n");
  EXPECT_EQ(pullNote("ideas.md").result, PullResult::Updated);
  EXPECT_EQ(slurp(local("ideas.md")), "remote\n");

  writeFile(local("gone.md"), "deleted elsewhere\n");
  EXPECT_EQ(pullNote("gone.md").result, PullResult::Removed);
  EXPECT_EQ(slurp(local("gone.md")), "<missing>");

  config.pass = "wrong";
  writeFile(local("ideas.md"), "mine\n");
  PullOutcome refused = pullNote("ideas.md");
  EXPECT_EQ(refused.result, PullResult::Failed);
  EXPECT_NE(refused.detail.find("401"), std::string::npos) << refused.detail;
  EXPECT_EQ(slurp(local("ideas.md")), "mine\n");
  EXPECT_FALSE(listNotes().ok);
}

TEST_F(DavServerTest, RemoteDownChangesNothingLocallyAndRecovers) {
  writeFile(remote("ideas.md"), "remote\n");
  writeFile(local("ideas.md"), "mine\n");
  server_.stop();
  PullOutcome out = pullNote("sub/ideas.md");
  EXPECT_EQ(out.result, PullResult::Failed);
  EXPECT_TRUE(pathExists(local("sub")));
  EXPECT_EQ(pullNote("ideas.md").result, PullResult::Failed);
  EXPECT_EQ(slurp(local("ideas.md")), "mine\n");
  Listing none = listNotes();
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.notes.empty());
  EXPECT_FALSE(pushNote("ideas.md").ok);
  for (const std::string& d : {out.detail, none.detail}) EXPECT_EQ(d.find(kPass), std::string::npos) << d;

  server_.start();
  EXPECT_EQ(pullNote("ideas.md").result, PullResult::Updated);
  EXPECT_EQ(slurp(local("ideas.md")), "remote\n");
}

}  // namespace
}  // namespace jt
