// Machines writing one note at the same moment, on real WebDAV servers that
// keep no If-Match (rclone, nginx) and on ones that do: no text is lost,
// and every line a run prints is true. One machine's PUT is held by the
// relay while the other runs, which is exactly the moment a look-then-write
// without a lock gets wrong.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "remote/http.h"
#include "support/note_home.h"
#include "support/run_jt.h"
#include "support/shared_remote.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace jt {
namespace {

using test::contains;
using test::DavKind;
using test::NoteHome;
using test::RemoteKind;
using test::RunResult;
using test::SharedRemote;
using test::slurp;
using test::writeFile;

/// What one run said about `note` and where that leaves the machine's text.
/// Fails the test when a line is not true of the remote (`files`) or of the
/// machine's own notes folder.
void expectRunTold(const std::string& who, const RunResult& r, const std::string& note, const std::string& text,
                   const NoteHome& home, const std::map<std::string, std::string>& files) {
  SCOPED_TRACE(who + ": " + r.out + r.err);
  const std::string conflict = "jt: conflict: " + note + " changed both here and on the remote; " + note +
                               " now holds the remote version and ";
  if (contains(r.out, "Uploaded: " + note + "\n")) {
    EXPECT_EQ(r.status, 0);
    auto it = files.find(note);
    ASSERT_NE(it, files.end());
    EXPECT_EQ(it->second, text) << "an upload that was reported is not on the remote";
  } else if (size_t at = r.err.find(conflict); at != std::string::npos) {
    EXPECT_EQ(r.status, 1);
    size_t start = at + conflict.size();
    std::string copy = r.err.substr(start, r.err.find(" holds yours", start) - start);
    auto it = files.find(copy);
    ASSERT_NE(it, files.end()) << copy;
    EXPECT_EQ(it->second, text);
    EXPECT_EQ(slurp(home.note(copy)), text);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "could not upload " + note + " (")) << "neither uploaded nor kept both";
    EXPECT_EQ(slurp(home.note(note)), text) << "a text that was not uploaded must stay here";
  }
}

bool heldWithin(test::TcpProxy& proxy, int count, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (proxy.held() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool remoteHolds(const SharedRemote& remote, const std::string& text) {
  for (const auto& [name, content] : remote.files())
    if (content == text) return true;
  return false;
}

struct AtOnce {
  DavKind dav;
  int holdMs;  ///< how long A's PUT is held: within B's waits for the lock, or past them
};

std::string atOnceName(const ::testing::TestParamInfo<AtOnce>& info) {
  return std::string(test::kindName(info.param.dav)) + "_" + std::to_string(info.param.holdMs) + "ms";
}

class WritesAtOnce : public ::testing::TestWithParam<AtOnce> {
 protected:
  SharedRemote remote{RemoteKind::Webdav, GetParam().dav};
  NoteHome a, b;
};

// A looks and writes through a relay that holds its PUT; B, straight to the
// server, writes the same note meanwhile. Both texts survive, and neither
// run claims what did not happen.
TEST_P(WritesAtOnce, BothTextsSurviveAndEveryLineIsTrue) {
  remote.connect(a);
  b.useWebdav(remote.webdav()->url(), remote.webdav()->user(), remote.webdav()->pass());
  remote.put("s.md", "v1\n");
  ASSERT_TRUE(test::clean(a.run({"-s"})));
  ASSERT_TRUE(test::clean(b.run({"-s"})));
  // A second later, so each machine's version of v1 is proof.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  writeFile(a.note("s.md"), "v1\nfrom A\n");
  writeFile(b.note("s.md"), "v1\nfrom B\n");

  remote.proxy().holdRequests("PUT", 1, GetParam().holdMs);
  auto first = std::async(std::launch::async, [&] { return a.run({"-s"}); });
  ASSERT_TRUE(heldWithin(remote.proxy(), 1, std::chrono::seconds(20)));
  RunResult rb = b.run({"-s"});
  RunResult ra = first.get();

  std::map<std::string, std::string> files = remote.files();
  expectRunTold("A", ra, "s.md", "v1\nfrom A\n", a, files);
  expectRunTold("B", rb, "s.md", "v1\nfrom B\n", b, files);
  EXPECT_FALSE(contains(ra.out, "Uploaded: s.md") && contains(rb.out, "Uploaded: s.md"))
      << "one upload went over the other";

  // What stayed on a machine goes up with its next sync, beside the other.
  for (NoteHome* home : {&a, &b}) home->run({"-s"});
  EXPECT_TRUE(remoteHolds(remote, "v1\nfrom A\n"));
  EXPECT_TRUE(remoteHolds(remote, "v1\nfrom B\n"));
}

INSTANTIATE_TEST_SUITE_P(Servers, WritesAtOnce,
                         ::testing::Values(AtOnce{DavKind::Rclone, 400}, AtOnce{DavKind::Rclone, 4000},
                                           AtOnce{DavKind::Nginx, 400}, AtOnce{DavKind::Nginx, 4000},
                                           AtOnce{DavKind::Apache, 400}, AtOnce{DavKind::Lighttpd, 400}),
                         atOnceName);

class OneLockServer : public ::testing::TestWithParam<DavKind> {
 protected:
  /// nginx keeps a lock for the time its configuration says, whatever the
  /// client asks for: five seconds here, as rclone is asked.
  SharedRemote remote{RemoteKind::Webdav, GetParam(), test::NginxExtras{.lockSeconds = 5}};
};

// Three machines resolve one conflict in the same second, under the same
// host name: each copy gets a name of its own, none replaces another.
TEST_P(OneLockServer, ThreeMachinesInOneConflictKeepThreeTexts) {
  NoteHome homes[3];
  const std::string texts[3] = {"v1\nfrom A\n", "v1\nfrom B\n", "v1\nfrom C\n"};
  remote.put("s.md", "v1\n");
  for (NoteHome& home : homes) {
    remote.connect(home);
    ASSERT_TRUE(test::clean(home.run({"-s"})));
  }
  for (int i = 0; i < 3; ++i) writeFile(homes[i].note("s.md"), texts[i]);
  remote.put("s.md", "v2 from elsewhere\n");

  // The first copy's PUT waits at the relay while the others look for a name.
  remote.proxy().holdRequests("PUT", 1, 400);
  std::future<RunResult> runs[3];
  for (int i = 0; i < 3; ++i) runs[i] = std::async(std::launch::async, [&, i] { return homes[i].run({"-s"}); });
  RunResult results[3];
  for (int i = 0; i < 3; ++i) results[i] = runs[i].get();

  std::map<std::string, std::string> files = remote.files();
  for (int i = 0; i < 3; ++i) {
    expectRunTold(std::string(1, static_cast<char>('A' + i)), results[i], "s.md", texts[i], homes[i], files);
    EXPECT_TRUE(remoteHolds(remote, texts[i])) << texts[i];
  }
  EXPECT_EQ(files["s.md"], "v2 from elsewhere\n");
}

// A lock left by a run that died (LOCK sent, no UNLOCK) holds a write back
// for a moment, which then reads as the note changing meanwhile; once the
// lock times out, the write goes through.
TEST_P(OneLockServer, ALockLeftByACrashExpiresByItsTimeout) {
  NoteHome a;
  remote.connect(a);
  remote.put("s.md", "v1\n");
  ASSERT_TRUE(test::clean(a.run({"-s"})));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  writeFile(a.note("s.md"), "v1\nmine\n");

  HttpRequest lock{"LOCK", remote.webdav()->url() + "/notes/s.md"};
  lock.headers = {{"Timeout", "Second-5"}, {"Depth", "0"}};
  lock.body = "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
              "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  lock.auth = {HttpAuth::Basic, remote.webdav()->user(), remote.webdav()->pass()};
  HttpResponse locked = httpSend(lock);
  ASSERT_TRUE(locked.ok && locked.status == 200) << describe(locked);
  auto expires = std::chrono::steady_clock::now() + std::chrono::seconds(5);

  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: could not upload s.md (the note is locked on the remote, by another machine writing it or by a "
                   "write that did not finish); your changes are kept locally and the next jt -s uploads them\n"
                   "jt: 1 note could not be synced\n");
  EXPECT_EQ(remote.file("s.md"), "v1\n");
  EXPECT_EQ(slurp(a.note("s.md")), "v1\nmine\n");

  std::this_thread::sleep_until(expires + std::chrono::milliseconds(500));
  r = a.run({"-s"});
  EXPECT_TRUE(test::clean(r));
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nUploaded: s.md\nSync complete.\n");
  EXPECT_EQ(remote.file("s.md"), "v1\nmine\n");
}

// Locks cost requests on writes only: the write goes LOCK, look, PUT,
// UNLOCK, and an unchanged sync after it is still the listing alone.
TEST_P(OneLockServer, WritesAloneTakeALockAndAnUnchangedSyncIsOneRequest) {
  NoteHome a;
  remote.connect(a);
  remote.put("s.md", "v1\n");
  ASSERT_TRUE(test::clean(a.run({"-s"})));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  writeFile(a.note("s.md"), "v1\nmore\n");
  remote.proxy().clearRequests();
  ASSERT_TRUE(test::clean(a.run({"-s"})));
  std::vector<std::string> methods;
  for (const std::string& line : remote.proxy().requests()) methods.push_back(line.substr(0, line.find(' ')));
  auto at = [&](const char* method) { return std::find(methods.begin(), methods.end(), method) - methods.begin(); };
  ASSERT_LT(at("LOCK"), static_cast<long>(methods.size())) << ::testing::PrintToString(methods);
  EXPECT_LT(at("LOCK"), at("HEAD"));
  EXPECT_LT(at("HEAD"), at("PUT"));
  EXPECT_LT(at("PUT"), at("UNLOCK"));
  EXPECT_EQ(remote.file("s.md"), "v1\nmore\n");

  // The version a write's own answer gives is no proof: a sync a second
  // later fetches the note once for one that is. From then on, the listing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(test::clean(a.run({"-s"})));
  remote.proxy().clearRequests();
  RunResult r = a.run({"-s"});
  EXPECT_TRUE(test::clean(r));
  EXPECT_EQ(remote.proxy().requests(), std::vector<std::string>{"PROPFIND /dav/Koofr/notes/"});
}

// The LOCK of a delete finds the note gone and makes an empty file in its
// place: that file goes again, and no other machine ever pulls it.
TEST_P(OneLockServer, ADeleteOfANoteGoneMeanwhileLeavesNoEmptyFile) {
  NoteHome a;
  remote.connect(a);
  remote.put("s.md", "v1\n");
  ASSERT_TRUE(test::clean(a.run({"-s"})));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(test::clean(a.run({"-s"})));
  remote.remove("s.md");
  remote.proxy().clearRequests();
  RunResult r = a.run({"-d", "s"}, "y\n");
  EXPECT_TRUE(test::clean(r));
  EXPECT_TRUE(test::saysDeleted(r.out, "Delete 's.md'? [y/N] ", "s.md"));
  EXPECT_EQ(remote.files(), (std::map<std::string, std::string>{}));
  std::vector<std::string> methods;
  for (const std::string& line : remote.proxy().requests()) methods.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "LOCK"), 1) << ::testing::PrintToString(methods);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "UNLOCK"), 1) << ::testing::PrintToString(methods);
}

INSTANTIATE_TEST_SUITE_P(Servers, OneLockServer, ::testing::Values(DavKind::Rclone, DavKind::Nginx),
                         [](const auto& info) { return std::string(test::kindName(info.param)); });

class FolderGoneUnderLocks : public ::testing::TestWithParam<DavKind> {};

// The notes folder removed on the remote after jt learnt that the server
// takes locks: the next new note's LOCK lands in a missing folder, which
// some servers refuse while keeping the lock (chezdav names it, and gets it
// back at once). The note still goes up, into a folder made anew.
TEST_P(FolderGoneUnderLocks, ANewNoteStillGoesUp) {
  SharedRemote remote(RemoteKind::Webdav, GetParam());
  NoteHome a;
  remote.connect(a);
  writeFile(a.note("first.md"), "first\n");
  ASSERT_TRUE(test::clean(a.run({"-s"})));
  std::filesystem::remove_all(remote.webdav()->root() + "/notes");
  std::filesystem::remove(a.note("first.md"));
  a.scriptEditor("printf 'second\\n' >> \"$1\"\n");
  RunResult r = a.run({"second"});
  EXPECT_TRUE(test::clean(r));
  EXPECT_EQ(remote.file("second.md"), "second\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, FolderGoneUnderLocks,
                         ::testing::Values(DavKind::Rclone, DavKind::Lighttpd, DavKind::Chezdav),
                         [](const auto& info) { return std::string(test::kindName(info.param)); });

// nginx without its lock module keeps neither guard: the user hears so once,
// with the first write, and the write still happens.
TEST(UnguardedServer, IsNamedOnceWithTheFirstWrite) {
  SharedRemote remote(RemoteKind::Webdav, DavKind::Nginx, test::NginxExtras{.locks = false});
  NoteHome a;
  remote.connect(a);
  writeFile(a.note("s.md"), "one\n");
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nUploaded: s.md\nSync complete.\n");
  EXPECT_EQ(r.err, "jt: warning: the server at " + remote.proxy().through(remote.webdav()->url()) +
                       " honours neither If-Match nor WebDAV locks: a note written from two machines at the same "
                       "moment may keep one of the texts only\n");
  EXPECT_EQ(remote.file("s.md"), "one\n");

  writeFile(a.note("t.md"), "two\n");
  r = a.run({"-s"});
  EXPECT_TRUE(test::clean(r));
  EXPECT_EQ(remote.file("t.md"), "two\n");
}

}  // namespace
}  // namespace jt
