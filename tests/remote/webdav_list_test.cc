#include "remote/webdav_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/setup.h"
#include "remote/remote.h"
#include "support/note_home.h"
#include "support/scoped.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;
using test::ScriptedServer;

/// One entry of an answer: its href, and whether it says it is a collection.
struct Href {
  std::string href;
  bool collection = false;
};

std::string listingOf(const std::vector<Href>& entries) {
  std::string doc = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (const Href& e : entries)
    doc += "<D:response><D:href>" + e.href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (e.collection ? "<D:collection/>" : "") + "</D:resourcetype></D:prop></D:propstat></D:response>";
  return doc + "</D:multistatus>";
}

ScriptedReply multistatusReply(const std::vector<Href>& entries) {
  ScriptedReply r;
  r.status = 207;
  r.body = listingOf(entries);
  return r;
}

class ListingPlacement : public ::testing::Test {
 private:
  test::Scoped<Config> config_{config, Config{}};
  test::Scoped<std::string> engine_{engine, "KOOFR"};
  test::ScopedHttp http_{30, 1};
};

// The hrefs of an answer are read against the folder the answer itself names:
// where it was asked for, or where a proxy that rewrites the path put it.
TEST_F(ListingPlacement, HrefsAreReadAgainstTheFolderTheAnswerNames) {
  struct Case {
    const char* what;
    const char* url;
    const char* path;
    const char* request;
    std::vector<Href> entries;
    std::vector<std::string> names;  // the notes, in order
    const char* answered;            // nullptr: readable; else the path an unreadable answer names
  } cases[] = {
      {"as asked", "https://h/dav/Koofr", "/notes", "/dav/Koofr/notes/",
       {{"/dav/Koofr/notes/", true}, {"/dav/Koofr/notes/a.md"}, {"/dav/Koofr/notes/sub/b%20c.md"}},
       {"a.md", "sub/b c.md"}, nullptr},
      {"as asked, the folder's own entry missing", "https://h/dav/Koofr", "/notes", "/dav/Koofr/notes/",
       {{"/dav/Koofr/notes/a.md"}}, {"a.md"}, nullptr},
      {"relative hrefs", "http://h/mynotes", "/notes", "/mynotes/notes/",
       {{"./", true}, {"a.md"}, {"sub/b.md"}}, {"a.md", "sub/b.md"}, nullptr},
      {"a rewriting proxy", "http://h/mynotes", "/notes", "/mynotes/notes/",
       {{"/dav/Koofr/notes/", true}, {"/dav/Koofr/notes/a.md"}, {"/dav/Koofr/notes/sub/", true},
        {"/dav/Koofr/notes/sub/b%20c.md"}},
       {"a.md", "sub/b c.md"}, nullptr},
      {"the folder listed last, without its slash", "http://h/mynotes", "/notes", "/mynotes/notes/",
       {{"/dav/Koofr/notes/a.md"}, {"/dav/Koofr/notes", true}}, {"a.md"}, nullptr},
      {"absolute URLs of another host", "http://h/mynotes", "/notes", "/mynotes/notes/",
       {{"http://backend:8080/dav/Koofr/notes/", true}, {"http://backend:8080/dav/Koofr/notes/a.md"}},
       {"a.md"}, nullptr},
      {"escaped differently", "http://h/mynotes", "/my notes", "/mynotes/my%20notes/",
       {{"/dav/%4boofr/my%20notes/", true}, {"/dav/Koofr/my notes/a%2Emd"}, {"/dav//Koofr/my%20notes//b.md"}},
       {"a.md", "b.md"}, nullptr},
      {"the whole tree", "http://h/mynotes", "/notes", "/mynotes/notes/",
       {{"/dav/Koofr/notes/", true}, {"/dav/Koofr/notes/a/", true}, {"/dav/Koofr/notes/a/b/", true},
        {"/dav/Koofr/notes/a/b/c.md"}},
       {"a/b/c.md"}, nullptr},
      {"the root of the URL as the folder", "http://h/mynotes", "/", "/mynotes/",
       {{"/dav/Koofr/", true}, {"/dav/Koofr/a.md"}}, {"a.md"}, nullptr},
      {"an empty folder elsewhere", "http://h/mynotes", "/notes", "/mynotes/notes/",
       {{"/dav/Koofr/notes/", true}}, {}, nullptr},
      // The parent listed too: the folder where it was asked for still wins.
      {"the parent listed too", "http://h/dav/Koofr", "/notes", "/dav/Koofr/notes/",
       {{"/dav/Koofr/", true}, {"/dav/Koofr/notes/", true}, {"/dav/Koofr/notes/a.md"}}, {"a.md"}, nullptr},
      {"notes outside, no folder", "http://h", "/notes", "/notes/",
       {{"/elsewhere/a.md"}, {"/elsewhere/sub/b.md"}}, {}, "/elsewhere/"},
      {"a folder that does not hold the rest", "http://h", "/notes", "/notes/",
       {{"/x/", true}, {"/x/a.md"}, {"/y/b.md"}}, {}, "/x/"},
      {"the folder as asked, the notes elsewhere", "http://h", "/notes", "/notes/",
       {{"/notes/", true}, {"/elsewhere/a.md"}, {"/elsewhere/b.md"}}, {}, "/elsewhere/"},
      {"the folder elsewhere, without its notes", "http://h/mynotes", "/notes", "/mynotes/notes/",
       {{"/dav/Koofr/notes/", true}, {"/dav/Koofr/other/a.md"}}, {}, "/dav/Koofr/notes/"},
      {"a file only", "http://h/mynotes", "/notes", "/mynotes/notes/", {{"/dav/Koofr/notes/a.md"}}, {},
       "/dav/Koofr/notes/"},
      {"nothing at all", "http://h", "/notes", "/notes/", {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config.url = c.url;
    config.path = c.path;
    Multistatus ms = [&] {
      std::string doc = listingOf(c.entries);
      return parseMultistatus(doc);
    }();
    ASSERT_TRUE(ms.complete);
    HrefFolder folder = placeListing(ms.resp, c.request);
    std::vector<std::string> names;
    for (const Multistatus::Response& entry : ms.resp)
      if (std::optional<std::string> name = noteNameOfHref(entry.href, c.request, folder)) names.push_back(*name);
    EXPECT_EQ(names, c.names);
    if (c.answered) {
      EXPECT_TRUE(folder.paths.empty());
      EXPECT_EQ(folder.answered, c.answered);
    } else {
      EXPECT_FALSE(folder.paths.empty());
    }
  }
}

// Through the engine: an answer for another folder is unread, not empty;
// each level of a walk is read against the folder its first level named.
TEST_F(ListingPlacement, ListingsForAnotherFolderAreUnreadAndWalksFollowTheFolderTheyFound) {
  ScriptedServer server;
  config.url = server.url() + "/mynotes";
  config.path = "/notes";
  const std::string dav = "/dav/Koofr/notes/";
  bool otherFolder = false;
  server.setResponder([&](const RecordedRequest& r) {
    if (r.header("Depth") == "infinity") {
      ScriptedReply refused;
      refused.status = 403;
      return refused;
    }
    if (r.target == "/mynotes/notes/")
      return multistatusReply({{dav, true}, {dav + "a.md"}, {dav + "sub/", true}});
    if (r.target == "/mynotes/notes/sub/" && otherFolder)
      return multistatusReply({{"/dav/Koofr/other/", true}, {"/dav/Koofr/other/y.md"}});
    if (r.target == "/mynotes/notes/sub/") return multistatusReply({{dav + "sub/", true}, {dav + "sub/x.md"}});
    ScriptedReply missing;
    missing.status = 404;
    return missing;
  });
  std::string memo;
  Listing got = listNotes(memo);
  EXPECT_TRUE(got.ok) << got.detail;
  std::vector<std::string> names;
  for (const RemoteNote& n : got.notes) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "sub/x.md"}));

  otherFolder = true;
  got = listNotes(memo);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.detail, "the server answered for /dav/Koofr/other/ instead of /mynotes/notes/sub/");

  // The whole tree at once, for a folder the server lists elsewhere.
  server.setResponder([](const RecordedRequest&) {
    return multistatusReply({{"/elsewhere/a.md"}, {"/elsewhere/b.md"}});
  });
  memo.clear();
  got = listNotes(memo);
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.notes.empty());
  EXPECT_EQ(got.detail, "the server answered for /elsewhere/ instead of /mynotes/notes/");
}

/// A server whose listing a test can send elsewhere: the notes folder at
/// /notes/ with a.md and b.md, until `outside` lists the notes below
/// /elsewhere/ (the folder's own entry still at /notes/).
struct MovingListing {
  ScriptedServer server;
  bool outside = false;

  MovingListing() {
    server.setResponder([this](const RecordedRequest& q) {
      const std::string at = outside ? "/elsewhere/" : "/notes/";
      if (q.method == "PROPFIND") return multistatusReply({{"/notes/", true}, {at + "a.md"}, {at + "b.md"}});
      ScriptedReply r;
      if (q.method == "GET" && (q.target == "/notes/a.md" || q.target == "/notes/b.md")) {
        r.headers.emplace_back("ETag", "\"" + q.target + "\"");
        r.body = "text of " + q.target + "\n";
        return r;
      }
      r.status = 404;
      return r;
    });
  }
};

// A synced machine that gets an answer for another folder removes nothing
// and says where the server answered for; a new machine pulls nothing.
TEST(ListingPlacementSync, AnAnswerForAnotherFolderRemovesNothingAndSaysWhere) {
  MovingListing remote;
  test::NoteHome home, fresh;
  home.useWebdav(remote.server.url(), "alice", "secret");
  fresh.useWebdav(remote.server.url(), "alice", "secret");
  test::RunResult r = home.run({"-s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::slurp(home.note("a.md")), "text of /notes/a.md\n");

  remote.outside = true;
  const std::string line = "jt: could not list the remote notes (the server answered for /elsewhere/ instead of "
                           "/notes/); no local note was changed\n";
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line);
  EXPECT_EQ(test::slurp(home.note("a.md")), "text of /notes/a.md\n");
  EXPECT_EQ(test::slurp(home.note("b.md")), "text of /notes/b.md\n");

  r = fresh.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line);
  EXPECT_EQ(test::slurp(fresh.note("a.md")), "<missing>");
}

}  // namespace
}  // namespace jt
