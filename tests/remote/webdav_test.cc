/*
 * Checks the WebDAV remote in three stages: pure conversions between note names, URLs and hrefs,
 * then exact request sequences against a scripted recording server, then round trips against a
 * real rclone server. DavTest swaps the process-wide settings for one test, and the two derived
 * fixtures point config.url at a server of their own. Remote calls take the memo string, where
 * facts learnt about the server (listing depth, conditions, locks) pass from one call to the next,
 * so the value a test seeds there decides which extra requests show up. In the scripted tests the
 * replies must be set up before the call, and the recorded requests are compared afterwards.
 */
#include "remote/webdav.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/setup.h"
#include "remote/http.h"
#include "remote/remote.h"
#include "support/files.h"
#include "store/store.h"
#include "support/content.h"
#include "support/scoped.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "support/webdav_server.h"

namespace jt {
namespace {

using test::MemorySink;
using test::MemorySource;
using test::RecordedRequest;
using test::ScriptedReply;
using test::ScriptedServer;
using test::slurp;
using test::TempDir;
using test::WebdavServer;
using test::writeFile;

const std::string kUser = "jt-user";
// Tests search failure messages for this value and for its Base64 form, so it has to be a string
// that no ordinary message would contain by chance.
const std::string kPass = "s3cret-Pa55";

// Sets the process-wide settings for one test and puts them back afterwards.
class DavTest : public ::testing::Test {
 protected:
  // The root "R" is no real address: it keeps the expected URLs short, as in "R/notes/ideas.md".
  // Seeding the memo with "conditions=yes" stands for a server already found to honour If-Match,
  // so a store or removal sends no probe first unless a test changes the memo.
  void SetUp() override {
    config.user = kUser;
    config.pass = kPass;
    config.path = "/jt";
    config.url = "R";
    makeDirs(notesDir);
    memo = "conditions=yes";
  }

  std::string local(const std::string& name) const { return notesDir + "/" + name; }

  // Entries are "key=value" joined by ";", for example "depth=1;conditions=no;locks=no". An empty
  // string means nothing is known about the server yet.
  std::string memo;  ///< what the engine keeps between runs, as the sync state would

  /// Names in notesDir that are not `keep`: leftovers of a download.
  std::vector<std::string> strayFiles(const std::string& dir) const {
    std::vector<std::string> out;
    // A directory that cannot be opened gives an empty result, the same as one without leftovers.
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

  // Declared ahead of the scoped settings because notesDir_ is initialised from it. Members are
  // destroyed in reverse order, so notesDir gets its old value back before this directory object
  // goes away.
  TempDir home_;

 private:
  // Put back when the test ends, however it ends.
  test::Scoped<Config> config_{config, Config{}};
  test::Scoped<std::string> notesDir_{notesDir, home_ / "jt"};
  test::Scoped<std::string> engine_{engine, "KOOFR"};
  test::ScopedHttp http_{30, 250};
};

// The value of a Basic Authorization header: user and password joined by ":" and then Base64
// encoded as one string. Kept separate from the code under test, so a request is compared with an
// independently built value.
std::string authValue() { return "Basic " + base64Encode(kUser + ":" + kPass); }

// ---------------------------------------------------------------------------
// Pure parts: URLs, parents, hrefs.

TEST_F(DavTest, KoofrUrlEscapesEachSegmentOfFolderAndName) {
  // The rows fix which characters survive. Each byte of a UTF-8 character is escaped by itself, so
  // the two bytes C3 A8 become "%C3%A8", while "&", "$", "+", ":", "=", "@" and "~" stay and ";",
  // ",", "?", "#" and "%" do not. Slashes at the start of a name are dropped, those inside it are
  // kept ("a//b.md"), and a folder ending in "/" yields a doubled slash because the joining slash
  // is still added.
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
    // koofrURL takes the folder from the global config at the time of the call, so each row sets
    // it first.
    config.path = c.folder;
    EXPECT_EQ(koofrURL(c.name), c.url) << c.folder << " + " << c.name;
  }
}

// The part before the last slash is taken and then cleaned: "a/./b//c.md" gives "a/./b/", which
// becomes "a/b". A name without a slash gives ".", one whose only slashes lead gives "/". Storing
// relies on that difference: "." needs no folder made, while "/" asks for the notes folder itself.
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

// Names are judged after percent-decoding, which is why "%2E%2E" is refused like a plain ".." and
// "a%00b.md" for its NUL byte. A ".." inside a segment, as in "a..b.md", is refused too. Anything
// that is not a note file below the folder gives no name, and "/notesx/" shows that the folder
// must match as a whole segment. A "+" stays a plus, since the space rule belongs to form data and
// not to paths.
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
      {"/notes/.md", nullptr},  // no file name: no name a user could type for it
      {"/notesx/ideas.md", nullptr},
      {"https://dav.example/notes/ideas.md", "ideas.md"},
      {"ideas.md", "ideas.md"},  // relative to the request
      {"sub/x%20y.md", "sub/x y.md"},
      {"/notes/a://b.md", "a:/b.md"},  // not a URL: no scheme in front
  };
  for (const Case& c : cases) {
    // The second argument is the path the listing was requested under. It goes with config.url and
    // config.path, which the test sets to match before the loop.
    std::optional<std::string> name = noteNameOfHref(c.href, "/notes/");
    if (c.name) {
      EXPECT_EQ(name, std::optional<std::string>(c.name)) << c.href;
    } else {
      EXPECT_EQ(name, std::nullopt) << c.href;
    }
  }
}

// With a root URL that has a path of its own, an href may carry that path, leave it out, or be
// relative, and all give the same name. Scheme, host and port do not take part: the entry from
// "other.example:8080" still gives "x.md". The folder has to follow the root directly, so
// "/dav/Koofr/other/notes/x.md" is not a note.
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
  // A configured "/notes/" puts a doubled slash at the end of the request path, yet the server
  // answers with a single one. Comparing the raw strings would lose every note in the folder.
  EXPECT_EQ(noteNameOfHref("/dav/Koofr/notes/ideas.md", "/dav/Koofr/notes//"), "ideas.md");
  // Doubled slashes, typed or listed, merged as the server merges them.
  for (const char* typed : {"/notes//", "//notes", "/notes///", "notes"}) {
    config.path = typed;
    EXPECT_EQ(noteNameOfHref("/dav/Koofr/notes/ideas.md", "/dav/Koofr/notes/"), "ideas.md") << typed;
    // Runs of slashes collapse both in the prefix and in the remainder, so
    // "//notes//sub//ideas.md" gives "sub/ideas.md" with no empty segment in the local name.
    EXPECT_EQ(noteNameOfHref("/dav/Koofr//notes//sub//ideas.md", "/dav/Koofr/notes/"), "sub/ideas.md") << typed;
  }
  // With "/" as folder the notes sit right at the server's root path, and what follows
  // "/dav/Koofr/" is the whole name.
  config.path = "/";
  EXPECT_EQ(noteNameOfHref("/dav/Koofr/ideas.md", "/dav/Koofr//"), "ideas.md");
  EXPECT_EQ(noteNameOfHref("/dav/Koofr/a/b.md", "/dav/Koofr//"), "a/b.md");
}

// ---------------------------------------------------------------------------
// Request shapes, against the recording server.

class DavFakeTest : public DavTest {
 protected:
  // The base SetUp has to run first because it also assigns config.url and config.path, and would
  // undo the values set here. The small retry delay keeps the tests short in which every attempt
  // fails.
  void SetUp() override {
    DavTest::SetUp();
    config.url = server_.url();
    config.path = "/notes";
    setHttpRetryDelay(1);
  }
  // The requests in order of arrival as "METHOD target", a form that lets a whole sequence be
  // compared with a single list, so that an extra or missing request fails the test as well.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  ScriptedServer server_;
};

ScriptedReply status(int code, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = code;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Credentials must appear exactly once, and headers that an HTTP client tends to add by itself
// must be absent. The trace names the request, since the check runs in a loop over many of them.
void expectOnlyOurHeaders(const RecordedRequest& r) {
  SCOPED_TRACE(r.method + " " + r.target);
  EXPECT_EQ(r.header("Authorization"), authValue());
  EXPECT_EQ(r.count("Authorization"), 1u);
  EXPECT_EQ(r.count("Content-Type"), 0u);
  EXPECT_EQ(r.count("User-Agent"), 0u);
  EXPECT_EQ(r.count("Accept"), 0u);
  EXPECT_EQ(r.count("Expect"), 0u);
}

// Five operations make nine requests: MKCOL and PUT for the store, PROPFIND, MKCOL and MOVE for
// the move, PROPFIND and DELETE for the removal, one GET for the fetch and one PROPFIND for the
// listing. The indexes into `got` below depend on this order of calls.
TEST_F(DavFakeTest, EveryRequestCarriesBasicAuthAndOnlyItsOwnHeaders) {
  server_.setResponder([](const RecordedRequest& r) {
    // The folder's own entry, in the listing only: no name looked at is a folder.
    if (r.method == "PROPFIND")
      return status(207, r.header("Depth") == "infinity"
                             ? "<multistatus xmlns='DAV:'><response><href>/notes/</href></response></multistatus>"
                             : "<multistatus xmlns='DAV:'/>");
    if (r.method == "GET") return status(404);
    return status(201);
  });
  MemorySource lyon("Lyon\n");
  // A version is the ETag, a tab, and then a time and size stamp that may be empty, as here. The
  // first field of Expect says whether the note must be new: false with a version turns into
  // If-Match, true into "If-None-Match: *".
  EXPECT_EQ(storeNote(memo, "trips/lyon.md", lyon.source(), Expect{false, "\"v1\"\t"}).result, Stored::Done);
  EXPECT_EQ(moveNote(memo, "a.md", "b/c d.md").result, Moved::Done);
  EXPECT_EQ(removeNote(memo, "a.md", "").result, Removed::Done);
  MemorySink sink;
  EXPECT_EQ(fetchNote(memo, "a.md", sink.sink()).result, Fetched::Missing);
  EXPECT_TRUE(listNotes(memo).ok);

  std::vector<RecordedRequest> got = server_.requests();
  ASSERT_EQ(got.size(), 9u) << ::testing::PrintToString(seen());
  for (const RecordedRequest& r : got) expectOnlyOurHeaders(r);

  // Collections are always named with their trailing slash.
  EXPECT_EQ(got[0].method, "MKCOL");
  EXPECT_EQ(got[0].target, "/notes/trips/");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].count("Content-Length"), 0u);

  EXPECT_EQ(got[1].method, "PUT");
  EXPECT_EQ(got[1].target, "/notes/trips/lyon.md");
  EXPECT_EQ(got[1].body, "Lyon\n");
  EXPECT_EQ(got[1].header("Content-Length"), "5");
  EXPECT_EQ(got[1].header("If-Match"), "\"v1\"");

  // MOVE and an unconditional DELETE would take a collection as readily as
  // a note: each looks first whether the name is one.
  for (size_t i : {2, 5}) {
    // The trailing slash asks about a collection of that name, and Depth 0 limits the answer to
    // the name itself, so the look stays one small request however much lies below.
    EXPECT_EQ(got[i].method + " " + got[i].target, "PROPFIND /notes/a.md/");
    EXPECT_EQ(got[i].header("Depth"), "0");
  }
  // A move into another folder makes the folder first.
  EXPECT_EQ(got[3].method + " " + got[3].target, "MKCOL /notes/b/");
  EXPECT_EQ(got[4].method, "MOVE");
  EXPECT_EQ(got[4].target, "/notes/a.md");
  // The target of a move travels in a header as a full URL, and needs the same escaping as a
  // request target: "b/c d.md" becomes "b/c%20d.md".
  EXPECT_EQ(got[4].header("Destination"), server_.url() + "/notes/b/c%20d.md");
  // WebDAV servers overwrite the target of a MOVE unless told otherwise. With "F" an existing note
  // there makes the server answer 412 instead of being replaced.
  EXPECT_EQ(got[4].header("Overwrite"), "F");
  EXPECT_EQ(got[4].count("Depth"), 0u);

  EXPECT_EQ(got[6].method, "DELETE");
  EXPECT_EQ(got[6].target, "/notes/a.md");
  // The removal was called with an empty version, so there is no tag to compare and the DELETE
  // goes out without a condition.
  EXPECT_EQ(got[6].count("If-Match"), 0u);

  EXPECT_EQ(got[7].method, "GET");
  EXPECT_EQ(got[7].target, "/notes/a.md");

  EXPECT_EQ(got[8].method, "PROPFIND");
  EXPECT_EQ(got[8].target, "/notes/");
  EXPECT_EQ(got[8].header("Depth"), "infinity");
  EXPECT_EQ(got[8].body, "");
}

// Only the direct parent is asked for at first, in the hope that the levels above exist.
// "ideas.md" has the parent "." and sends no MKCOL, whereas "/ideas.md" has the parent "/" and
// sends one for the notes folder.
TEST_F(DavFakeTest, StoreSendsOneMkcolForTheParentThenTheGuardedPut) {
  struct Case {
    const char* name;
    const char* mkcol;  // nullptr: none
    const char* put;
  } cases[] = {
      {"ideas.md", nullptr, "/notes/ideas.md"},
      {"trips/2024/lyon.md", "/notes/trips/2024/", "/notes/trips/2024/lyon.md"},
      {"/ideas.md", "/notes/", "/notes/ideas.md"},
      {"a//b.md", "/notes/a/", "/notes/a//b.md"},
      {"caf\xC3\xA9 #1.md", nullptr, "/notes/caf%C3%A9%20%231.md"},
  };
  // 405 is what a server answers to MKCOL for a collection that already exists. It has to count as
  // success, or a second note in the same folder could not be stored.
  server_.setResponder([](const RecordedRequest& r) { return status(r.method == "MKCOL" ? 405 : 201); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    MemorySource x("x");
    EXPECT_EQ(storeNote(memo, c.name, x.source(), Expect{true, {}}).result, Stored::Done);
    std::vector<std::string> want;
    if (c.mkcol) want.push_back(std::string("MKCOL ") + c.mkcol);
    want.push_back(std::string("PUT ") + c.put);
    EXPECT_EQ(seen(), want);
    EXPECT_EQ(server_.requests().back().body, "x");
    EXPECT_EQ(server_.requests().back().header("If-None-Match"), "*");
  }
  // An empty note is a body of length 0, declared (nginx refuses a PUT without).
  server_.clearRequests();
  MemorySource empty("");
  EXPECT_EQ(storeNote(memo, "empty.md", empty.source(), Expect{true, {}}).result, Stored::Done);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Content-Length"), "0");
}

TEST_F(DavFakeTest, StoreWhoseParentIsMissingCreatesTheLevelsBelowTheFolder) {
  // A queued reply answers one request and is used before the responder, which takes all later
  // ones. So only the first MKCOL is refused here: the code goes up to "trips", creates it, comes
  // back down to "trips/2024" and then sends the PUT.
  server_.reply(status(409));  // MKCOL /notes/trips/2024/: /notes/trips is missing
  server_.setResponder([](const RecordedRequest&) { return status(201); });
  MemorySource x("x");
  EXPECT_EQ(storeNote(memo, "trips/2024/lyon.md", x.source(), Expect{true, {}}).result, Stored::Done);
  EXPECT_EQ(seen(), (std::vector<std::string>{"MKCOL /notes/trips/2024/", "MKCOL /notes/trips/",
                                              "MKCOL /notes/trips/2024/", "PUT /notes/trips/2024/lyon.md"}));
}

// The climb goes on while the server answers 409 and ends at the notes folder. After that each
// level is made again from the top down, since a refused MKCOL left nothing behind: three requests
// up, two down and the PUT make six.
TEST_F(DavFakeTest, StoreIntoAMissingNotesFolderMakesTheFolderToo) {
  server_.reply(status(409));  // MKCOL /notes/trips/2024/
  server_.reply(status(409));  // MKCOL /notes/trips/: /notes is missing too
  server_.setResponder([](const RecordedRequest&) { return status(201); });
  MemorySource x("x");
  EXPECT_EQ(storeNote(memo, "trips/2024/lyon.md", x.source(), Expect{true, {}}).result, Stored::Done);
  EXPECT_EQ(seen(), (std::vector<std::string>{"MKCOL /notes/trips/2024/", "MKCOL /notes/trips/", "MKCOL /notes/",
                                              "MKCOL /notes/trips/", "MKCOL /notes/trips/2024/",
                                              "PUT /notes/trips/2024/lyon.md"}));
}

// rclone answers 404, nginx 500, the others 409 to a PUT into a folder that
// does not exist: each time the folders are made and the PUT sent once more.
TEST_F(DavFakeTest, PutIntoAMissingFolderCreatesItAndTriesOnceMore) {
  for (int refusal : {404, 409, 500}) {
    SCOPED_TRACE(refusal);
    server_.clearRequests();
    server_.reply(status(refusal));
    server_.setResponder([](const RecordedRequest&) { return status(201); });
    MemorySource x("x");
    EXPECT_EQ(storeNote(memo, "ideas.md", x.source(), Expect{true, {}}).result, Stored::Done);
    // The name has no directory part, so no MKCOL goes ahead and the refused PUT is the first sign
    // that the notes folder is missing.
    EXPECT_EQ(seen(), (std::vector<std::string>{"PUT /notes/ideas.md", "MKCOL /notes/", "PUT /notes/ideas.md"}));
    EXPECT_EQ(server_.requests()[2].body, "x");
    // The first PUT has already read the body to its end. Without a rewind the second one would
    // upload an empty or cut note, which is why the body of the third request is compared too.
    EXPECT_EQ(x.rewinds, 1);
  }
}

// One status answers every request of an operation, so the look that precedes a move receives it
// as well, and the result must still be the one in the table.
TEST_F(DavFakeTest, OutcomesFollowTheStatuses) {
  struct Case {
    const char* op;
    int status;
    int result;  // Stored::Result, Removed::Result or Moved::Result
  } cases[] = {
      {"store", 201, Stored::Done},      {"store", 204, Stored::Done},       {"store", 200, Stored::Done},
      {"store", 412, Stored::Conflict},  {"store", 403, Stored::Failed},     {"store", 507, Stored::Failed},
      {"remove", 204, Removed::Done},    {"remove", 200, Removed::Done},     {"remove", 404, Removed::Missing},
      {"remove", 412, Removed::Conflict}, {"remove", 403, Removed::Failed},  {"move", 201, Moved::Done},
      {"move", 204, Moved::Done},        {"move", 412, Moved::Exists},       {"move", 404, Moved::Missing},
      {"move", 423, Moved::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.status));
    server_.setResponder([&](const RecordedRequest&) { return status(c.status); });
    MemorySource x("x");
    // The three operations return unrelated enumerations, so the results are compared as plain
    // integers. The names of the operations are C strings and are turned into std::string below to
    // compare text and not pointers.
    int result;
    std::string detail;
    if (c.op == std::string("store")) {
      Stored s = storeNote(memo, "ideas.md", x.source(), Expect{false, "\"v1\"\t"});
      result = s.result;
      detail = s.detail;
    } else if (c.op == std::string("remove")) {
      Removed r = removeNote(memo, "ideas.md", "\"v1\"\t");
      result = r.result;
      detail = r.detail;
    } else {
      Moved m = moveNote(memo, "ideas.md", "other.md");
      result = m.result;
      detail = m.detail;
    }
    EXPECT_EQ(result, c.result);
    // For a refusal the message has to name the status, as it is what the user gets to see. 404 is
    // left out because a missing note is an ordinary outcome here and not a failure to explain.
    if (c.status >= 400 && c.status != 404) {
      EXPECT_NE(detail.find(std::to_string(c.status)), std::string::npos) << detail;
    }
  }
}

// A server that ignores If-Match and If-None-Match (rclone, nginx) gets a
// look right before the write instead; one that honours them is trusted.
TEST_F(DavFakeTest, ServersThatIgnoreConditionsAreCheckedRightBeforeTheWrite) {
  // Both answers are already known, so neither a probe nor a lock request mixes with the sequence,
  // and the single HEAD is the only thing ahead of the write.
  memo = "conditions=no;locks=no";
  struct Case {
    std::string what;
    Expect expect;
    ScriptedReply head;
    Stored::Result result;
    bool put;
  } cases[] = {
      {"at the expected version", {false, "\"v1\"\t"}, status(200, "", {{"ETag", "\"v1\""}}), Stored::Done, true},
      // Apache's tag for a second after a write: it cannot tell two writes
      // apart, so the caller compares the bytes instead.
      {"weak form of it", {false, "\"v1\"\t"}, status(200, "", {{"ETag", "W/\"v1\""}}), Stored::Conflict, false},
      {"changed", {false, "\"v1\"\t"}, status(200, "", {{"ETag", "\"v2\""}}), Stored::Conflict, false},
      {"gone", {false, "\"v1\"\t"}, status(404), Stored::Conflict, false},
      {"new, and still free", {true, {}}, status(404), Stored::Done, true},
      {"new, but taken meanwhile", {true, {}}, status(200, "", {{"ETag", "\"v3\""}}), Stored::Conflict, false},
      {"known by time and size", {false, "\tThu, 01 Jan 2026 00:00:00 GMT|1"},
       status(200, "x", {{"Last-Modified", "Thu, 01 Jan 2026 00:00:00 GMT"}}), Stored::Done, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.clearRequests();
    // In the row known by time and size the version has no ETag, so Last-Modified and the length
    // are what is compared. Its reply has the one-byte body "x" to match the "|1" at the end of
    // the expected version.
    server_.setResponder([&](const RecordedRequest& r) { return r.method == "HEAD" ? c.head : status(201); });
    MemorySource x("x");
    Stored s = storeNote(memo, "ideas.md", x.source(), c.expect);
    EXPECT_EQ(s.result, c.result) << s.detail;
    std::vector<std::string> want{"HEAD /notes/ideas.md"};
    // A conflict has to be found before anything is sent: the list then holds the HEAD alone,
    // which proves that the note on the server was not touched.
    if (c.put) want.push_back("PUT /notes/ideas.md");
    EXPECT_EQ(seen(), want);
  }
}

TEST_F(DavFakeTest, RemovalOnServersThatIgnoreConditionsIsCheckedFirst) {
  memo = "conditions=no;locks=no";
  for (const char* current : {"\"v1\"", "\"v2\""}) {
    SCOPED_TRACE(current);
    server_.clearRequests();
    server_.setResponder([&](const RecordedRequest& r) {
      return r.method == "HEAD" ? status(200, "", {{"ETag", current}}) : status(204);
    });
    // The same version meets two server states: with "v1" the HEAD matches and the DELETE follows,
    // with "v2" someone changed the note in between and the removal stops after the HEAD.
    Removed removed = removeNote(memo, "ideas.md", "\"v1\"\t");
    bool same = std::string(current) == "\"v1\"";
    EXPECT_EQ(removed.result, same ? Removed::Done : Removed::Conflict);
    std::vector<std::string> want{"HEAD /notes/ideas.md"};
    if (same) want.push_back("DELETE /notes/ideas.md");
    EXPECT_EQ(seen(), want);
  }
}

// Whether a server honours conditions is asked once, with a DELETE of a name
// that cannot exist, and remembered.
TEST_F(DavFakeTest, ConditionsAreProbedOnceAndRemembered) {
  // The probe carries an If-Match that cannot hold. A server that evaluates conditions answers
  // 412, one that ignores them goes on to look for the name and answers 404.
  for (int answer : {412, 404}) {
    SCOPED_TRACE(answer);
    // Starts with an unrelated entry to show that the result of the probe is appended and what was
    // already remembered survives.
    memo = "depth=1";
    server_.clearRequests();
    server_.setResponder([&](const RecordedRequest& r) {
      if (r.method == "DELETE") return status(answer);
      if (r.method == "HEAD") return status(200, "", {{"ETag", "\"v1\""}});
      return status(201);
    });
    MemorySource x("x");
    ASSERT_EQ(storeNote(memo, "ideas.md", x.source(), Expect{false, "\"v1\"\t"}).result, Stored::Done);
    std::vector<RecordedRequest> got = server_.requests();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].method, "DELETE");
    EXPECT_TRUE(got[0].target.starts_with("/notes/.jt-probe-")) << got[0].target;
    EXPECT_EQ(got[0].header("If-Match"), "\"jt-probe\"");
    // Ignored: whether the server takes locks is asked once too (this one
    // names no class 2), then a HEAD comes before the PUT.
    EXPECT_EQ(memo, answer == 412 ? "depth=1;conditions=yes" : "depth=1;conditions=no;locks=no;unguarded=told");
    EXPECT_EQ(got.back().method, "PUT");
    if (answer == 404) {
      EXPECT_EQ(got[1].method + " " + got[1].target, "OPTIONS /");
    }
    // With 412 the store is the probe and the PUT. With 404 it is the probe, OPTIONS, HEAD and the
    // PUT, because the check now falls to the client.
    EXPECT_EQ(got.size(), answer == 412 ? 2u : 4u);

    server_.clearRequests();
    MemorySource y("y");
    ASSERT_EQ(storeNote(memo, "ideas.md", y.source(), Expect{false, "\"v1\"\t"}).result, Stored::Done);
    // The second store starts from the memo the first one left, so the probe is gone: it begins
    // directly with the PUT, or with the HEAD on a server that ignores conditions.
    EXPECT_EQ(server_.requests().front().method, answer == 412 ? "PUT" : "HEAD");
  }
}

TEST_F(DavFakeTest, ListingKeepsWhatCameBeforeABreakAndGivesVersions) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">"
      "<d:response><d:href>/notes/</d:href></d:response>"
      "<d:response><d:href>/notes/a.md</d:href><d:propstat><d:prop><d:getetag>\"e1\"</d:getetag>"
      "<d:getlastmodified>Mon, 14 Dec 2026 10:00:00 GMT</d:getlastmodified>"
      "<d:getcontentlength>12</d:getcontentlength></d:prop></d:propstat></d:response>"
      "<d:response><d:href>/notes/sub/b%20c.md</d:href><d:propstat><d:prop><d:getetag>W/\"e2\"</d:getetag>"
      "</d:prop></d:propstat></d:response>"
      "<d:response><d:href>/notes/c.md</d:href></d:response>"
      "</d:multistatus>";
  server_.reply(status(207, doc));
  Listing whole = listNotes(memo);
  EXPECT_TRUE(whole.ok) << whole.detail;
  std::vector<std::string> names, versions;
  std::vector<std::optional<uint64_t>> sizes;
  for (const auto& n : whole.notes) {
    names.push_back(n.name);
    versions.push_back(n.version);
    sizes.push_back(n.size);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "sub/b c.md", "c.md"}));
  // getcontentlength, which a fetch of the note is held to.
  EXPECT_EQ(sizes, (std::vector<std::optional<uint64_t>>{12, std::nullopt, std::nullopt}));
  // The three entries cover the forms of a version. A strong tag is followed by time and size, a
  // weak one loses its "W/" and gets the mark "weak" in a third field, and an entry without any
  // properties gives an empty version.
  EXPECT_EQ(versions,
            (std::vector<std::string>{"\"e1\"\tMon, 14 Dec 2026 10:00:00 GMT|12", "\"e2\"\t\tweak", ""}));

  // The body breaks off inside the third response, at every attempt.
  ScriptedReply cut = status(207, doc);
  // The cut falls at the start of the last href, so its response element is never closed. The two
  // elements before it are complete and remain usable.
  cut.cutAfter = doc.find("/notes/c.md");
  // A responder is used in place of a queued reply because a broken listing is tried again, and a
  // queued reply would serve the first attempt only.
  server_.setResponder([&](const RecordedRequest&) { return cut; });
  Listing part = listNotes(memo);
  // The names that did arrive are still returned, but the flag is what tells the caller that a
  // name absent from the list may well exist on the server.
  EXPECT_FALSE(part.ok);
  names.clear();
  for (const auto& n : part.notes) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "sub/b c.md"}));
}

TEST_F(DavFakeTest, ListingFallsBackToOneLevelAtATimeAndRemembersIt) {
  auto entry = [](const std::string& href, bool collection) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (collection ? "<D:collection/>" : "") + "</D:resourcetype></D:prop></D:propstat></D:response>";
  };
  auto doc = [](const std::string& entries) {
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + entries + "</D:multistatus>";
  };
  server_.setResponder([&](const RecordedRequest& r) {
    if (r.header("Depth") == "infinity") return status(403, "<html><body>Forbidden</body></html>");
    // Each level lists the folder itself first, which must not be asked for again or the walk
    // would never end. The entry for ".." would lead out of the notes folder and is dropped, and
    // "old.md" counts as a folder for its resourcetype, whatever its name looks like.
    if (r.target == "/notes/")
      return status(207, doc(entry("/notes/", true) + entry("/notes/a.md", false) + entry("/notes/trips/", true) +
                             entry("/notes/b.md", false) + entry("/notes/%2E%2E/", true) +
                             entry("/notes/old.md", true)));  // a folder, though its href has no "/"
    if (r.target == "/notes/old.md/")
      return status(207, doc(entry("/notes/old.md", true) + entry("/notes/old.md/x.md", false)));
    if (r.target == "/notes/trips/")
      return status(207, doc(entry("/notes/trips/", true) + entry("/notes/trips/lyon%20day.md", false) +
                             entry("/notes/trips/old/", true)));
    // This reply also names the folder above. Following it would ask for "trips" again and send
    // the walk round in a circle.
    if (r.target == "/notes/trips/old/")
      return status(207, doc(entry("/notes/trips/old/", true) + entry("/notes/trips/old/x.md", false) +
                             entry("/notes/trips/", true)));
    return status(404);
  });
  memo = "";
  Listing got = listNotes(memo);
  EXPECT_TRUE(got.ok) << got.detail;
  std::vector<std::string> names;
  for (const auto& n : got.notes) names.push_back(n.name);
  // Notes come level by level: first the two at the top, then those of "trips" and "old.md", and
  // "trips/old" last because it was discovered only while reading "trips".
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.md", "b.md", "trips/lyon day.md", "old.md/x.md", "trips/old/x.md"}));

  std::vector<std::string> asked;
  for (const auto& r : server_.requests()) asked.push_back(r.target + " " + r.header("Depth").value_or("-"));
  // One refused request for the whole tree and then one per folder, four in all. A request for
  // "/notes/../" or a repeated one would show up here.
  EXPECT_EQ(asked, (std::vector<std::string>{"/notes/ infinity", "/notes/ 1", "/notes/trips/ 1", "/notes/old.md/ 1",
                                             "/notes/trips/old/ 1"}));
  EXPECT_EQ(memo, "depth=1");

  // The next listing does not ask for the whole tree again.
  server_.clearRequests();
  EXPECT_EQ(listNotes(memo).notes.size(), 5u);
  EXPECT_EQ(server_.requests().front().header("Depth"), "1");
}

// No notes folder yet (nothing was ever uploaded) is an empty folder, whichever
// request of the listing finds out.
TEST_F(DavFakeTest, MissingNotesFolderIsAnEmptyListing) {
  struct Case {
    std::string what;
    // `one` is the answer to a request for a single level. In the first row it is 0 because it is
    // never asked for: a 404 for the whole tree already settles that the folder is missing, while
    // a 403 only makes the listing try level by level.
    int infinity, one;
  } cases[] = {{"the whole tree", 404, 0}, {"one level, after a refusal", 403, 404}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memo = "";
    server_.clearRequests();
    server_.setResponder([&](const RecordedRequest& r) {
      return status(r.header("Depth") == "infinity" ? c.infinity : c.one, "<html>nothing here</html>");
    });
    Listing got = listNotes(memo);
    EXPECT_TRUE(got.ok) << got.detail;
    EXPECT_TRUE(got.notes.empty());
  }
}

// A failed listing names the answer that decided it, not an earlier refusal.
TEST_F(DavFakeTest, FailedListingNamesTheDecidingAnswer) {
  // The 403 merely means that this server does not list a whole tree at once, so the listing goes
  // on with one level and ends at the 401. A message about the 403 would point the user away from
  // the password.
  server_.setResponder([](const RecordedRequest& r) {
    return r.header("Depth") == "infinity" ? status(403, "<html/>") : status(401, "Unauthorized");
  });
  memo = "";
  Listing got = listNotes(memo);
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.notes.empty());
  EXPECT_NE(got.detail.find("401"), std::string::npos) << got.detail;
  EXPECT_EQ(got.detail.find("403"), std::string::npos) << got.detail;
}

TEST_F(DavFakeTest, ListedNamesThatCannotBeLocalNotesAreSetAside) {
  server_.reply(status(207, "<multistatus xmlns='DAV:'>"
                            "<response><href>/notes/ok.md</href></response>"
                            "<response><href>/notes/bell%07.md</href></response>"
                            "<response><href>/notes/.jt-state.md</href></response>"
                            "<response><href>/notes/sub/jt.conf/x.md</href></response>"
                            "</multistatus>"));
  Listing got = listNotes(memo);
  ASSERT_EQ(got.notes.size(), 1u);
  EXPECT_EQ(got.notes[0].name, "ok.md");
  // Refused names are handed back decoded, so that they can be reported instead of vanishing. The
  // rows stand for a control character ("%07" becomes the byte 07), the name ".jt-state.md", and
  // "jt.conf" used as a folder in the middle of a path.
  EXPECT_EQ(got.refused, (std::vector<std::string>{"bell\x07.md", ".jt-state.md", "sub/jt.conf/x.md"}));
}

// The folder's name is escaped in the listing, the look at the folder and
// the writes alike: "#", "%" and "?" are part of it, never a fragment, an
// escape or a query.
TEST_F(DavFakeTest, ListingAndFolderChecksEscapeTheFolderAsUploadsDo) {
  // The folder is configured as a plain name and not as a piece of a URL. So the "%" in "/a%2Fb"
  // is itself escaped, giving "%252F", and the folder is never read as "a/b".
  struct Case {
    const char* folder;
    const char* target;
  } cases[] = {
      {"/my notes", "/my%20notes/"}, {"/hash #1", "/hash%20%231/"}, {"/100% done", "/100%25%20done/"},
      {"/what?", "/what%3F/"},       {"/a%2Fb", "/a%252Fb/"},
  };
  // The server names what it was asked for, as it was asked.
  server_.setResponder([](const RecordedRequest& r) {
    if (r.method != "PROPFIND") return status(201);
    return status(207, "<multistatus xmlns='DAV:'><response><href>" + r.target +
                           "</href><propstat><prop><resourcetype><collection/></resourcetype></prop></propstat>"
                           "</response><response><href>" + r.target + "a%20b.md</href></response></multistatus>");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    config.path = c.folder;
    server_.clearRequests();
    Listing got = listNotes(memo);
    EXPECT_TRUE(got.ok) << got.detail;
    ASSERT_EQ(got.notes.size(), 1u);
    EXPECT_EQ(got.notes[0].name, "a b.md");
    EXPECT_EQ(checkFolder(memo).result, Folder::Present);
    MemorySource x("x");
    EXPECT_EQ(storeNote(memo, "n.md", x.source(), Expect{true, {}}).result, Stored::Done);
    std::vector<std::string> targets;
    for (const RecordedRequest& r : server_.requests()) targets.push_back(r.method + " " + r.target);
    const std::string folder = c.target;
    // One request each for the listing, the folder check and the store. The store needs no MKCOL,
    // since "n.md" lies directly in the folder and its PUT succeeds at once.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], "PROPFIND " + folder);
    EXPECT_EQ(targets[1], "PROPFIND " + folder);
    EXPECT_EQ(targets.back(), "PUT " + folder + "n.md");
  }

  // A broken escape in the root URL sends nothing.
  server_.clearRequests();
  // Unlike the folder, the root URL is taken as already escaped, so "%zz" is an error there. All
  // three kinds of call must notice it before they connect.
  config.url = server_.url() + "/dav%zz";
  config.path = "/notes";
  EXPECT_FALSE(listNotes(memo).ok);
  MemorySource x("x");
  EXPECT_EQ(storeNote(memo, "a.md", x.source(), Expect{true, {}}).result, Stored::Failed);
  MemorySink sink;
  EXPECT_EQ(fetchNote(memo, "a.md", sink.sink()).result, Fetched::Failed);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DavFakeTest, FetchTellsTheVersionAndDigestOfWhatItGot) {
  server_.reply(status(200, "remote\n",
                       {{"ETag", "\"abc\""}, {"Last-Modified", "Mon, 14 Dec 2026 10:00:00 GMT"},
                        {"Date", "Mon, 14 Dec 2026 10:00:01 GMT"}}));
  MemorySink sink;
  Fetched f = fetchNote(memo, "ideas.md", sink.sink());
  ASSERT_EQ(f.result, Fetched::Found) << f.detail;
  EXPECT_EQ(sink.bytes, "remote\n");
  // The sink is told the length ahead of the bytes: "remote\n" is seven bytes long, the same 7
  // that ends the version below.
  EXPECT_EQ(sink.announced, std::optional<uint64_t>(7));
  EXPECT_EQ(f.digest, blobId("remote\n"));
  EXPECT_EQ(f.version, "\"abc\"\tMon, 14 Dec 2026 10:00:00 GMT|7");
  // When both sides have a tag, the tag alone decides: a missing stamp does no harm, and an equal
  // stamp does not rescue a different tag. If one side lacks a tag, the stamps are compared. Two
  // empty versions are never the same, because nothing is known about either.
  EXPECT_TRUE(sameVersion(f.version, "\"abc\"\t"));
  EXPECT_FALSE(sameVersion(f.version, "\"abd\"\tMon, 14 Dec 2026 10:00:00 GMT|7"));
  EXPECT_TRUE(sameVersion(f.version, "\tMon, 14 Dec 2026 10:00:00 GMT|7"));
  EXPECT_FALSE(sameVersion("", ""));
}

// A version that cannot tell two writes apart proves nothing, not even equal
// to itself: a weak tag, or one seen in the second of the write it describes
// (nginx's tag and the stamp are that second and the size).
TEST_F(DavFakeTest, WeakAndRacyVersionsAreNoProof) {
  // Last-Modified is fixed at 10:00:00, and only the Date of the reply varies. A Date of 10:00:01
  // shows that the second of the write is over, so a later write would get another stamp. An equal
  // or earlier Date cannot rule out a second write within that second.
  struct Case {
    std::string what, etag, date;
    bool proof;
  } cases[] = {
      {"strong, a second later", "\"abc\"", "Mon, 14 Dec 2026 10:00:01 GMT", true},
      {"no date to tell", "\"abc\"", "", true},
      {"weak", "W/\"abc\"", "Mon, 14 Dec 2026 10:00:05 GMT", false},
      {"same second", "\"abc\"", "Mon, 14 Dec 2026 10:00:00 GMT", false},
      {"same second, stamp only", "", "Mon, 14 Dec 2026 10:00:00 GMT", false},
      {"clock behind", "\"abc\"", "Mon, 14 Dec 2026 09:59:59 GMT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> headers{{"Last-Modified", "Mon, 14 Dec 2026 10:00:00 GMT"}};
    if (!c.etag.empty()) headers.emplace_back("ETag", c.etag);
    if (!c.date.empty()) headers.emplace_back("Date", c.date);
    server_.reply(status(200, "remote\n", headers));
    MemorySink sink;
    Fetched f = fetchNote(memo, "ideas.md", sink.sink());
    ASSERT_EQ(f.result, Fetched::Found) << f.detail;
    // The version is compared with itself on purpose: one that proves nothing must come out as
    // different even then, so callers fall back to comparing contents.
    EXPECT_EQ(sameVersion(f.version, f.version), c.proof) << f.version;
    // Such a version is never the condition of a fetch.
    server_.clearRequests();
    EXPECT_NE(fetchNote(memo, "ideas.md", sink.sink(), f.version).result, Fetched::Failed);
    // The tag is offered as a condition just when it is proof. Otherwise a 304 could hide a change
    // made in the same second, and the local note would stay old.
    EXPECT_EQ(server_.requests().front().header("If-None-Match").has_value(), c.proof);
  }
}

// A note known in a version is asked for only if it changed since.
TEST_F(DavFakeTest, FetchOfAKnownVersionIsConditional) {
  server_.setResponder([](const RecordedRequest& r) {
    if (r.header("If-None-Match") == "\"abc\"") return status(304);
    return status(200, "changed\n", {{"ETag", "\"abd\""}});
  });
  MemorySink sink;
  Fetched same = fetchNote(memo, "ideas.md", sink.sink(), "\"abc\"\tMon, 14 Dec 2026 10:00:00 GMT|7");
  EXPECT_EQ(same.result, Fetched::Same);
  EXPECT_EQ(same.version, "\"abc\"\tMon, 14 Dec 2026 10:00:00 GMT|7");
  // On a 304 the sink is not even started, so nothing begins to replace the local note. The
  // version passed in is returned unchanged.
  EXPECT_EQ(sink.starts, 0);
  Fetched changed = fetchNote(memo, "ideas.md", sink.sink(), "\"old\"\t");
  EXPECT_EQ(changed.result, Fetched::Found);
  EXPECT_EQ(sink.bytes, "changed\n");
  // Without an ETag to compare there is nothing to ask for.
  Fetched plain = fetchNote(memo, "ideas.md", sink.sink(), "\tMon, 14 Dec 2026 10:00:00 GMT|7");
  EXPECT_EQ(plain.result, Fetched::Found);
  std::vector<RecordedRequest> got = server_.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].header("If-None-Match"), "\"abc\"");
  EXPECT_EQ(got[1].header("If-None-Match"), "\"old\"");
  EXPECT_EQ(got[2].count("If-None-Match"), 0u);
}

TEST_F(DavFakeTest, FetchThatBreaksOffLeavesTheOldNoteAndNoTemporaryFile) {
  std::string body(200000, 'n');
  // The body ends after half of its 200000 bytes in both rounds. In the first the connection just
  // ends, in the second it hangs for longer than the timeout set below.
  for (int stall : {0, 3000}) {
    SCOPED_TRACE(stall ? "stalled" : "cut");
    writeFile(local("ideas.md"), "old note\n");
    ScriptedReply r = status(200, body);
    r.cutAfter = 100000;
    r.stallMs = stall;
    // Every attempt breaks off the same way.
    server_.setResponder([&](const RecordedRequest&) { return r; });
    setHttpTimeout(1);
    {
      // The writer lives in a block of its own, so it is gone before the directory is searched.
      // Whatever temporary file it still held without a finished download has to disappear with
      // it.
      NoteWriter writer("ideas.md");
      Fetched f = fetchNote(memo, "ideas.md", writer.sink());
      EXPECT_EQ(f.result, Fetched::Failed);
      EXPECT_FALSE(f.detail.empty());
    }
    EXPECT_EQ(slurp(local("ideas.md")), "old note\n");
    EXPECT_TRUE(strayFiles(notesDir).empty());
  }
}

TEST_F(DavFakeTest, FetchOutcomesByStatus) {
  struct Case {
    int status;
    Fetched::Result result;
  } cases[] = {{200, Fetched::Found}, {404, Fetched::Missing}, {500, Fetched::Failed},
               {207, Fetched::Failed}, {401, Fetched::Failed}};
  // The 401 stands last in the table for a reason: once credentials are refused, later fetches
  // fail without being sent, so any row after it would not reach the server.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.setResponder([&](const RecordedRequest&) { return status(c.status, "body"); });
    MemorySink sink;
    Fetched f = fetchNote(memo, "ideas.md", sink.sink());
    EXPECT_EQ(f.result, c.result);
    // The body of an error page must not reach the sink, or it would end up as the text of the
    // note. This includes 207, a success in general but not an answer to a GET.
    EXPECT_EQ(sink.bytes, c.status == 200 ? "body" : "");
    if (c.result == Fetched::Failed) {
      EXPECT_NE(f.detail.find(std::to_string(c.status)), std::string::npos) << f.detail;
    }
  }
  // Credentials refused are refused for the rest of the run: nothing more is sent.
  server_.clearRequests();
  server_.setResponder([&](const RecordedRequest&) { return status(200, "body"); });
  MemorySink sink;
  // The server would now answer 200, yet the call fails without a request. This keeps a run over
  // many notes from repeating a wrong password for each of them.
  EXPECT_EQ(fetchNote(memo, "ideas.md", sink.sink()).result, Fetched::Failed);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DavFakeTest, DetailsNeverShowTheCredentials) {
  // A server that echoes the request's credentials in its reason phrase.
  server_.setResponder([](const RecordedRequest& r) {
    // PROPFIND gets a 207 with broken XML, so the listing fails while reading the reply and not on
    // its status. That message also quotes the server and has to be masked in the same way.
    ScriptedReply reply = status(r.method == "PROPFIND" ? 207 : 403, r.method == "PROPFIND" ? "<oops" : "");
    reply.reason = "Denied " + r.header("Authorization").value_or("") + " " + kPass;
    return reply;
  });
  MemorySource x("x");
  MemorySink sink;
  std::vector<std::string> details = {storeNote(memo, "ideas.md", x.source(), Expect{true, {}}).detail,
                                      removeNote(memo, "ideas.md", "").detail, moveNote(memo, "ideas.md", "b.md").detail,
                                      fetchNote(memo, "ideas.md", sink.sink()).detail, listNotes(memo).detail};
  for (const std::string& d : details) {
    // Shows that the server's text really is part of the message. Without it the two checks below
    // would also pass for a message that quotes nothing.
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
  MemorySource x("x");
  // Only the "t" standing as a word of its own is replaced. Those in "Not", "today" and "the"
  // stay, as masking every one would make the message unreadable and give the letter away.
  EXPECT_EQ(storeNote(memo, "ideas.md", x.source(), Expect{true, {}}).detail, "HTTP 403 Not today: *** is not the password");
}

// ---------------------------------------------------------------------------
// Against a real WebDAV server (rclone), below a root URL with a path of its own.

class DavServerTest : public DavTest {
 protected:
  // The memo starts empty, so what rclone supports is found out by real probes. The notes folder
  // is created directly on the server's disk, without going through the code under test.
  void SetUp() override {
    DavTest::SetUp();
    config.url = server_.url();
    config.path = "/jt";
    memo = "";
    makeDirs(remote(""));
  }
  // A path on the server's disk and not a URL, so names are used unescaped. Tests use it to see
  // what was really stored and to place files there behind the client's back.
  std::string remote(const std::string& name) const { return server_.root() + "/jt/" + name; }

  std::vector<std::string> listedNames() {
    Listing got = listNotes(memo);
    EXPECT_TRUE(got.ok) << got.detail;
    std::vector<std::string> names;
    for (const auto& n : got.notes) names.push_back(n.name);
    // Sorted because the order in which a server lists its files is not part of what is tested.
    std::sort(names.begin(), names.end());
    return names;
  }

  WebdavServer server_;
};

TEST_F(DavServerTest, StoreFetchListMoveRemoveRoundTrip) {
  const char* names[] = {"ideas.md", "trips/Lyon day & night.md", "empty.md", "100% sure #1;=\xC3\xA9.md"};
  const char* contents[] = {"first idea\n", "Lyon\n", "", "odd name\n"};
  // Names and contents belong together by index. Reading the file from disk shows that the escaped
  // URL was decoded to the intended name, the one holding "%", "#" and ";" among them.
  for (size_t i = 0; i < std::size(names); ++i) {
    MemorySource src(contents[i]);
    Stored s = storeNote(memo, names[i], src.source(), Expect{true, {}});
    EXPECT_EQ(s.result, Stored::Done) << names[i] << ": " << s.detail;
    EXPECT_EQ(slurp(remote(names[i])), contents[i]);
  }
  // Written past the client, to show that the listing finds notes that were never uploaded from
  // here and leaves out files that do not end in ".md".
  writeFile(remote("trips/from-elsewhere.md"), "remote only\n");
  writeFile(remote("readme.txt"), "not a note");
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"100% sure #1;=\xC3\xA9.md", "empty.md", "ideas.md",
                                                     "trips/Lyon day & night.md", "trips/from-elsewhere.md"}));

  // The version a fetch reports is the one the listing gives, and guards a
  // store; only a second after the write can it tell two writes apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  MemorySink sink;
  Fetched f = fetchNote(memo, "ideas.md", sink.sink());
  ASSERT_EQ(f.result, Fetched::Found);
  EXPECT_EQ(sink.bytes, "first idea\n");
  bool listedSame = false;
  for (const RemoteNote& n : listNotes(memo).notes)
    if (n.name == "ideas.md") listedSame = sameVersion(n.version, f.version);
  EXPECT_TRUE(listedSame);
  MemorySource second("second idea\n");
  EXPECT_EQ(storeNote(memo, "ideas.md", second.source(), Expect{false, f.version}).result, Stored::Done);
  MemorySource stale("stale\n");
  // The version was right for the store just before and is outdated by it. Using it again has to
  // be a conflict, as does claiming that the name is new. Otherwise one machine would overwrite
  // the other's edit.
  EXPECT_EQ(storeNote(memo, "ideas.md", stale.source(), Expect{false, f.version}).result, Stored::Conflict);
  MemorySource taken("taken\n");
  EXPECT_EQ(storeNote(memo, "ideas.md", taken.source(), Expect{true, {}}).result, Stored::Conflict);
  EXPECT_EQ(slurp(remote("ideas.md")), "second idea\n");

  EXPECT_EQ(moveNote(memo, "ideas.md", "archive/2026/ideas.md").result, Moved::Done);
  EXPECT_EQ(slurp(remote("ideas.md")), "<missing>");
  EXPECT_EQ(slurp(remote("archive/2026/ideas.md")), "second idea\n");
  // Never over an existing note; a missing one is told apart.
  EXPECT_EQ(moveNote(memo, "empty.md", "archive/2026/ideas.md").result, Moved::Exists);
  EXPECT_EQ(slurp(remote("archive/2026/ideas.md")), "second idea\n");
  EXPECT_EQ(moveNote(memo, "nothing.md", "other.md").result, Moved::Missing);

  // rclone answers a conditional GET of an unchanged note without a body
  // (once its version is a second old).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  MemorySink again;
  // The inner fetch runs first to obtain the current version and writes into the earlier sink.
  // `again` therefore shows only what the conditional fetch delivered, which must be nothing.
  Fetched unchanged = fetchNote(memo, "archive/2026/ideas.md", again.sink(), fetchNote(memo, "archive/2026/ideas.md", sink.sink()).version);
  EXPECT_EQ(unchanged.result, Fetched::Same);
  EXPECT_EQ(again.bytes, "");

  EXPECT_EQ(removeNote(memo, "archive/2026/ideas.md", "").result, Removed::Done);
  EXPECT_EQ(slurp(remote("archive/2026/ideas.md")), "<missing>");
  // Removing a note that is already gone is reported as missing and not as a failure, so a caller
  // can treat the removal as settled.
  EXPECT_EQ(removeNote(memo, "archive/2026/ideas.md", "").result, Removed::Missing);
  EXPECT_EQ(fetchNote(memo, "archive/2026/ideas.md", sink.sink()).result, Fetched::Missing);
}

TEST_F(DavServerTest, RemoteDownIsAFailureThatRecovers) {
  writeFile(remote("ideas.md"), "remote\n");
  server_.stop();
  MemorySink sink;
  Fetched f = fetchNote(memo, "ideas.md", sink.sink());
  EXPECT_EQ(f.result, Fetched::Failed);
  // An unreachable server is worth trying again, unlike a refusal, and the message says how often
  // it was tried.
  EXPECT_TRUE(f.detail.ends_with(", after 3 attempts")) << f.detail;
  Listing none = listNotes(memo);
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.notes.empty());
  MemorySource x("x");
  EXPECT_EQ(storeNote(memo, "ideas.md", x.source(), Expect{true, {}}).result, Stored::Failed);
  for (const std::string& d : {f.detail, none.detail}) EXPECT_EQ(d.find(kPass), std::string::npos) << d;

  server_.start();
  // The same fetch works as soon as the server is back. Failed connections are not held against
  // later calls, in contrast to refused credentials, which end all requests for the run.
  ASSERT_EQ(fetchNote(memo, "ideas.md", sink.sink()).result, Fetched::Found);
  EXPECT_EQ(sink.bytes, "remote\n");
}

TEST_F(DavServerTest, WrongPasswordIsRefused) {
  writeFile(remote("ideas.md"), "remote\n");
  config.pass = "wrong";
  MemorySink sink;
  Fetched f = fetchNote(memo, "ideas.md", sink.sink());
  EXPECT_EQ(f.result, Fetched::Failed);
  EXPECT_NE(f.detail.find("401"), std::string::npos) << f.detail;
  EXPECT_FALSE(listNotes(memo).ok);
}

}  // namespace
}  // namespace jt
