// WebDAV refusals as servers really send them, end to end through the real
// binary on a scripted server: a locked note (Nextcloud's 423), a request
// limit (Koofr's 429), and a missing folder answered 424.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/note_home.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace jt::test {
namespace webdav_refusals {

ScriptedReply refusal(int status, std::string reason, std::string type, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.reason = std::move(reason);
  if (!type.empty()) r.headers = {{"Content-Type", std::move(type)}};
  r.body = std::move(body);
  return r;
}

const char* kLocked =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
    "<s:exception>OCA\\DAV\\Connector\\Sabre\\Exception\\FileLocked</s:exception>"
    "<s:message>\"trips/a.md\" is locked</s:message></d:error>";

TEST(WebdavRefusals, TheServersWordsAndAFolderMadeAfter424) {
  struct Case {
    std::string name;
    ScriptedReply refusal;  // the first PUT's answer
    int status;
    std::string says;       // in stderr ("" for nothing at all)
  };
  const Case cases[] = {
      // A lock that stays: the server's words, after the look again that a lock asks for.
      {"locked", refusal(423, "Locked", "application/xml; charset=utf-8", kLocked), 1,
       "jt: could not upload trips/a.md (the note is locked on the remote, by another machine writing it or by a "
       "write that did not finish (HTTP 423 Locked: \"trips/a.md\" is locked)); your changes are kept locally"},
      {"request limit", refusal(429, "Too Many Requests", "text/plain", "Too many requests, slow down\n"), 1,
       "jt: could not upload trips/a.md (HTTP 429 Too Many Requests: Too many requests, slow down); your changes"},
      {"missing folder", refusal(424, "Failed Dependency", "", ""), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    std::atomic<int> puts{0};
    server.setResponder([&](const RecordedRequest& q) {
      ScriptedReply r;
      if (q.method == "PROPFIND" && q.target == "/notes/") {
        r.status = 207;
        r.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/notes/</d:href>"
                 "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                 "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
      } else if (q.method == "PUT") {
        if (puts++ == 0 || c.refusal.status == 423) return c.refusal;
        r.status = 201;
        r.headers = {{"ETag", "\"e1\""}};
      } else if (q.method == "MKCOL") {
        r.status = 201;
      } else {
        r.status = 404;
      }
      return r;
    });
    NoteHome home;
    home.useWebdav(server.url(), "alice", "secret");
    writeFile(home.note("trips/a.md"), "mine\n");
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.says.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with(c.says)) << r.err;
    }
    std::vector<std::string> writes;
    for (const RecordedRequest& q : server.requests())
      if (q.method == "PUT" || q.method == "MKCOL") writes.push_back(q.method + " " + q.target);
    // After a 424 the folder is made again, then the note goes in.
    std::vector<std::string> expected = {"MKCOL /notes/trips/", "PUT /notes/trips/a.md"};
    if (c.status == 0) expected.insert(expected.end(), {"MKCOL /notes/trips/", "PUT /notes/trips/a.md"});
    // A lock asks for a look and a second try, which finds it still there.
    if (c.refusal.status == 423) expected.insert(expected.end(), {"MKCOL /notes/trips/", "PUT /notes/trips/a.md"});
    EXPECT_EQ(writes, expected);
  }
}

}  // namespace webdav_refusals
}  // namespace jt::test
