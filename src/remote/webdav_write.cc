// The WebDAV engine's writes: MKCOL of the folders on the way, and PUT,
// DELETE and MOVE of a note, each guarded by the server's conditions where it
// keeps them, else by a look right before, under a short lock where it takes one.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "remote/http.h"
#include "remote/shared.h"
#include "remote/webdav.h"
#include "remote/webdav_internal.h"
#include "remote/webdav_lock.h"
#include "support/digest.h"
#include "support/escape.h"
#include "support/secrets.h"
#include "support/text.h"

namespace jt {

using namespace dav;

namespace {

/// The URL of a collection below the notes folder, in the trailing-slash
/// form that servers expect for collections (nginx refuses MKCOL without it).
std::string collectionUrl(std::string_view rel) {
  std::string url = koofrURL(rel);
  if (!url.ends_with("/")) url += "/";
  return url;
}

/// Statuses by which servers refuse a write into a folder that is not there:
/// 409 as WebDAV says, 404 from some, 424 (Failed Dependency) from others, and 500 from nginx.
bool missingFolder(const HttpResponse& r) {
  return r.ok && (r.status == 404 || r.status == 409 || r.status == 424 || r.status == 500);
}

// The levels of the notes folder from the top of the server, in the form
// their own MKCOL takes.
std::vector<std::string> folderChain() {
  std::vector<std::string> urls;
  std::string level = config.url;
  for (const std::string& seg : namedSegments(config.path)) {
    level += "/" + percentEncodeSegment(seg);
    urls.push_back(level + "/");
  }
  return urls;
}

// The collections below the notes folder down to `parent`.
std::vector<std::string> collectionChain(const std::string& parent) {
  std::vector<std::string> urls;
  std::string rel;
  for (const std::string& seg : namedSegments(parent)) {
    rel += (rel.empty() ? "" : "/") + seg;
    urls.push_back(collectionUrl(rel));
  }
  return urls;
}

/// Makes the folders down to `parent`, starting below the notes folder: the
/// folder itself is made only when the first level says it is missing.
void makeChain(const std::string& parent) {
  std::vector<std::string> below = collectionChain(parent);
  if (below.empty() || missingFolder(send("MKCOL", below.front()))) {
    for (const std::string& level : folderChain()) send("MKCOL", level);
    if (!below.empty()) send("MKCOL", below.front());
  }
  for (size_t i = 1; i < below.size(); ++i) send("MKCOL", below[i]);
}

/// MKCOL of a note's folder before the note goes in; when its own parent is
/// missing too, the whole chain from the top.
void makeParent(const std::string& parent) {
  if (parent == ".") return;
  HttpResponse made = send("MKCOL", collectionUrl(parent == "/" ? "" : parent));
  if (made.ok && made.status == 409) makeChain(parent);
}

bool success(const HttpResponse& r) { return r.ok && r.status >= 200 && r.status < 300; }

/// The engine's own sending, for the lock module.
HttpResponse sendFor(const std::string& method, const std::string& url, const HttpHeaders& headers, BodySource* body) {
  return send(method, url, headers, nullptr, body);
}

bool honoursConditions(std::string& memo) { return davHonoursConditions(memo, sendFor, koofrURL("")); }

/// A write of `name` that the server answered with a failure. Servers refuse
/// a file where a collection is in many ways (405, 409, or a redirect to the
/// collection); only then is the folder worth asking after.
Stored refusedWrite(const std::string& name, const HttpResponse& r) {
  // A status means the server was reached (a redirect it was not followed to included).
  const bool answered = r.ok || r.status != 0;
  if (answered && davCheckFolder(name).result == Folder::Present) return folderInTheWay();
  return {Stored::Failed, {}, false, detailOf(r)};
}

/// For a server that ignores conditions: what is there now, looked at right
/// before the write. Empty when it matches `expect`, else the outcome. An
/// empty file is free for a create when `emptyIsFree`.
std::optional<Stored> checkBeforeWrite(const std::string& name, const Expect& expect, bool emptyIsFree = false) {
  HttpResponse head = send("HEAD", koofrURL(name));
  if (!head.ok || (head.status != 200 && head.status != 404)) return refusedWrite(name, head);
  if (expect.absent) {
    if (head.status == 200 && !(emptyIsFree && head.header("Content-Length") == "0"))
      return Stored{Stored::Conflict, {}, false, "a note of that name exists on the remote"};
    return std::nullopt;
  }
  if (head.status == 404) return Stored{Stored::Conflict, {}, true, "the note is gone from the remote"};
  if (!expect.version.empty() && !davSameVersion(versionOf(head), expect.version))
    return Stored{Stored::Conflict, {}, false, "the note changed on the remote"};
  return std::nullopt;
}

/// For a version that cannot tell (weak or racy): the note is fetched and its
/// bytes compared with `digest`. Nothing when they are the same.
std::optional<Stored> compareBytes(const std::string& name, const std::string& digest) {
  if (digest.empty()) return Stored{Stored::Conflict, {}, false, "the note may have changed on the remote"};
  DigestSink sink;
  Fetched f = davFetch(name, sink.sink(), {}, runMemo());
  if (f.result == Fetched::Failed) return Stored{Stored::Failed, {}, false, f.detail};
  if (f.result == Fetched::Missing) return Stored{Stored::Conflict, {}, true, "the note is gone from the remote"};
  if (f.digest != digest) return Stored{Stored::Conflict, {}, false, "the note changed on the remote"};
  return std::nullopt;
}

/// A write lock on `name` for a look-then-write (a store when `storing`), where the
/// server offers them. A server that keeps neither conditions nor locks is named once.
void lockForLook(const std::string& name, std::string& memo, std::optional<NoteLock>& lock, bool storing) {
  const bool first = memoValue(memo, "locks").empty();
  if (offersLocks(memo, sendFor, config.url + "/")) {
    // A LOCK into a missing folder leaves chezdav holding a lock on nothing until
    // it times out: a store makes sure of the notes folder before the first one.
    if (first && storing) makeChain(".");
    lock.emplace(sendFor, koofrURL(name));
  } else if (std::string told = unguardedWarning(memo, escapeForTerminal(maskSecrets(config.url, {config.pass})));
             !told.empty()) {
    addRunWarning(told);
  }
}

/// The look before a write that the server does not guard itself, under a lock where the
/// server takes one (its If header joins `guard`). Nothing when the write may go ahead.
std::optional<Stored> lookBeforeWrite(const std::string& name, const Expect& expect, Headers& guard,
                                      std::optional<NoteLock>& lock, std::string& memo) {
  lockForLook(name, memo, lock, true);
  if (lock && lock->state() == NoteLock::Busy) return Stored{Stored::Conflict, {}, false, kLockedByAnother};
  const bool held = lock && lock->state() == NoteLock::Held;
  if (held) {
    guard.push_back(lock->ifHeader());
    // Under the lock an empty file is no note (this LOCK made it, or one of a
    // run that died did): a create takes it, with no If-None-Match to fail.
    if (expect.absent) std::erase_if(guard, [](const auto& h) { return h.first == "If-None-Match"; });
    if (lock->created() && expect.absent) return std::nullopt;
    if (lock->created()) return Stored{Stored::Conflict, {}, true, "the note is gone from the remote"};
  }
  if (!expect.absent && !partsOf(expect.version).proof()) return compareBytes(name, expect.digest);
  return checkBeforeWrite(name, expect, held);
}

}  // namespace

Stored davStore(const std::string& name, const ContentSource& source, const Expect& expect, std::string& memo) {
  MemoScope scope(memo);
  std::string parent = parentOfName(name);
  makeParent(parent);

  Headers guard;
  VersionParts base = partsOf(expect.version);
  if (expect.absent) {
    guard.emplace_back("If-None-Match", "*");
  } else if (!base.etag.empty() && !base.weak) {
    guard.emplace_back("If-Match", base.etag);
  }
  // The server keeps the condition itself only when it honours conditions;
  // otherwise look right before the write, under a lock where the server
  // takes one. A version that cannot tell two writes apart is looked at
  // byte for byte.
  bool guarded = expect.absent || !expect.version.empty();
  std::optional<NoteLock> lock;
  if (guarded && ((!expect.absent && !base.proof()) || guard.empty() || !honoursConditions(memo))) {
    if (std::optional<Stored> refused = lookBeforeWrite(name, expect, guard, lock, memo)) return *refused;
  }

  std::string sourceError;
  BodySource body;
  body.size = source.size;
  body.read = [&](char* buf, size_t max) {
    long n = source.read(buf, max);
    if (n < 0 && source.error) sourceError = source.error();
    return n;
  };
  body.rewind = [&] { return source.rewind(); };
  // A guarded PUT repeated after a lost answer is refused, not applied twice.
  bool repeatable = !guard.empty();
  HttpResponse put = send("PUT", koofrURL(name), guard, nullptr, &body, repeatable);
  if (missingFolder(put)) {
    // A folder on the way is missing (most often the notes folder itself on
    // a first upload): build the chain from the top and try once more.
    makeChain(parent);
    if (!body.rewind())
      return {Stored::Failed, {}, false, sourceError.empty() ? "cannot read the note again" : sourceError};
    put = send("PUT", koofrURL(name), guard, nullptr, &body, repeatable);
  }
  // A write whose answer was lost may have landed: what it left is not undone.
  if (lock && (success(put) || !put.ok)) lock->written();
  if (!sourceError.empty()) return {Stored::Failed, {}, false, sourceError};
  // The answer to a write describes it from within its own second.
  if (success(put))
    return {Stored::Done, davVersion(put.header("ETag").value_or(""), {}, {}, {}, true), false, {}};
  if (put.ok && put.status == 412) return {Stored::Conflict, {}, false, detailOf(put)};
  if (put.ok && put.status == 423)
    return {Stored::Conflict, {}, false, std::string(kLockedByAnother) + " (" + detailOf(put) + ")"};
  return refusedWrite(name, put);
}

Removed davRemove(const std::string& name, const std::string& expectedVersion, const std::string& expectedDigest,
                  std::string& memo) {
  MemoScope scope(memo);
  Headers guard;
  VersionParts base = partsOf(expectedVersion);
  if (!base.etag.empty() && !base.weak) guard.emplace_back("If-Match", base.etag);
  auto asRemoved = [](const Stored& refused) {
    if (refused.result == Stored::Failed) return Removed{Removed::Failed, refused.detail};
    if (refused.missing) return Removed{Removed::Missing, {}};
    return Removed{Removed::Conflict, refused.detail};
  };
  // As for a write: a server that ignores the condition gets a look first,
  // under a lock where it takes one, and a version that cannot tell gets its
  // bytes compared.
  bool look = !expectedVersion.empty() && (!base.proof() || guard.empty() || !honoursConditions(memo));
  std::optional<NoteLock> lock;
  if (look) lockForLook(name, memo, lock, false);
  if (lock && lock->state() == NoteLock::Busy) return {Removed::Conflict, kLockedByAnother};
  // A lock that made the name found no note there; its empty file goes.
  if (lock && lock->created()) return {Removed::Missing, {}};
  if (look && !base.proof()) {
    if (std::optional<Stored> refused = compareBytes(name, expectedDigest)) return asRemoved(*refused);
  } else if (look) {
    HttpResponse head = send("HEAD", koofrURL(name));
    if (head.ok && head.status == 404) return {Removed::Missing, {}};
    if (!head.ok || head.status != 200) return {Removed::Failed, detailOf(head)};
    if (!davSameVersion(versionOf(head), expectedVersion)) {
      if (std::optional<Stored> refused = compareBytes(name, expectedDigest)) return asRemoved(*refused);
    }
  }
  // Without a condition DELETE takes a collection, with all it holds, as
  // readily as a file: a folder of the note's name is not the note.
  if (guard.empty() && davCheckFolder(name).result == Folder::Present) return {Removed::Missing, {}};
  HttpResponse r = send("DELETE", koofrURL(name), lock ? lock->with(guard) : guard, nullptr, nullptr, !guard.empty());
  if (r.ok && r.status == 412 && !expectedDigest.empty()) {
    // The tag moved on; whether the note did is for its bytes to say.
    if (std::optional<Stored> refused = compareBytes(name, expectedDigest)) return asRemoved(*refused);
    r = send("DELETE", koofrURL(name), lock ? lock->with({}) : Headers{});
  }
  if (success(r)) return {Removed::Done, {}};
  if (r.ok && r.status == 404) return {Removed::Missing, {}};
  if (r.ok && r.status == 412) return {Removed::Conflict, detailOf(r)};
  if (r.ok && r.status == 423) return {Removed::Conflict, kLockedByAnother};
  return {Removed::Failed, detailOf(r)};
}

Moved davMove(const std::string& oldName, const std::string& newName, std::string& memo) {
  MemoScope scope(memo);
  // MOVE takes a collection as readily as a file: a folder of the note's name
  // is not the note, and never moves in its place.
  if (davCheckFolder(oldName).result == Folder::Present)
    return {Moved::Missing, "a folder of that name is on the remote"};
  std::string parent = parentOfName(newName);
  // A new folder is made first, so the note never has to wait halfway.
  if (parent != parentOfName(oldName)) makeParent(parent);
  std::string destination = koofrURL(newName);
  if (std::optional<std::string> wire = wireUrl(destination)) destination = *wire;
  Headers headers{{"Destination", destination}, {"Overwrite", "F"}};
  // A note another machine holds a short write lock on moves once that is given back.
  HttpResponse r = sendPastLocks(sendFor, "MOVE", koofrURL(oldName), headers);
  if (r.ok && r.status == 409 && parent != ".") {
    makeChain(parent);
    r = sendPastLocks(sendFor, "MOVE", koofrURL(oldName), headers);
  }
  if (success(r)) return {Moved::Done, {}};
  if (r.ok && r.status == 412) return {Moved::Exists, detailOf(r)};
  if (r.ok && r.status == 404) return {Moved::Missing, detailOf(r)};
  // rclone refuses (403) a move whose source is missing.
  if (r.ok && r.status == 403) {
    HttpResponse head = send("HEAD", koofrURL(oldName));
    if (head.ok && head.status == 404) return {Moved::Missing, detailOf(head)};
  }
  return {Moved::Failed, detailOf(r)};
}
}  // namespace jt
