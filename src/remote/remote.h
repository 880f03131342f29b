#pragma once
// The remote operations. Each hands the work to the engine that `engine`
// names and tells the caller what happened, with the remote version it saw;
// none of them prints or touches a local file. Note bytes come in through a
// ContentSource and go out through a ContentSink that the caller provides.
//
// A version is what the remote says about one state of a note: GitHub's blob
// "sha", a WebDAV ETag. An empty version means the remote named none. A
// digest is git's blob id of the bytes (SHA-1 of "blob <size>\0" + bytes),
// which is also what GitHub's "sha" is.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jt {

/// Where fetched bytes go.
struct ContentSink {
  /// Starts over (also after a retry) for content of `size` bytes when known.
  std::function<bool(std::optional<uint64_t> size)> start;
  std::function<bool(std::string_view bytes)> write;
  /// After the last byte: the digest of what was written, empty on failure.
  std::function<std::string()> finish;
  /// Why start, write or finish failed, for a message.
  std::function<std::string()> error;
};

/// Where uploaded bytes come from.
struct ContentSource {
  uint64_t size = 0;
  /// Up to `max` bytes; 0 at the end, -1 on an error.
  std::function<long(char* buf, size_t max)> read;
  /// Back to the first byte.
  std::function<bool()> rewind;
  /// Why read or rewind failed, for a message.
  std::function<std::string()> error;
};

struct [[nodiscard]] Fetched {
  /// Same: the remote is still at the version the caller knew; nothing was
  /// written to the sink.
  enum Result { Found, Missing, Same, Failed } result = Failed;
  std::string version;  ///< of the fetched bytes
  std::string digest;   ///< of the fetched bytes, as the sink computed it
  std::string detail;   ///< why it failed
  /// Failed: the remote holds something else of that name that is no note (a
  /// link, a submodule: `detail` says which, as "a link in the repository"),
  /// which nothing may open or write over.
  bool notANote = false;
};

/// What an upload or removal should expect to find on the remote.
struct Expect {
  bool absent = false;  ///< no note of that name (create only)
  std::string version;  ///< else this version; empty: whatever is there
  std::string digest{}; ///< the bytes that version stands for, when known: the
                        ///< proof where a version cannot tell two writes apart
};

/// The detail of a write that a lock held the remote note against (a
/// Conflict: look and decide again); the server's words may follow.
inline constexpr const char* kLockedDetail =
    "the note is locked on the remote, by another machine writing it or by a write that did not finish";

struct [[nodiscard]] Stored {
  enum Result { Done, Conflict, Failed } result = Failed;
  std::string version;  ///< Done: the new version, when the remote tells it
  bool missing = false; ///< Conflict: the remote has no such note
  std::string detail;
  bool folder = false;  ///< Failed: the name is a folder on the remote, so no retry can help
  bool created = false; ///< Done: the remote says no note of that name was there before
  /// Failed: the remote takes no writes for now (a rate limit); `detail`
  /// says until when, and no later write of this run is sent either.
  bool held = false;
};

struct [[nodiscard]] Removed {
  enum Result { Done, Missing, Conflict, Failed } result = Failed;
  std::string detail;
};

struct [[nodiscard]] Moved {
  enum Result { Done, Exists, Missing, Failed } result = Failed;
  std::string detail;
};

/// Whether the remote holds the notes themselves: the repository (GitHub) or
/// the notes folder (WebDAV). A note that is "not found" in a repository that
/// is gone, or that the token may no longer read, was not deleted.
struct Folder {
  enum Result { Present, Absent, Failed } result = Failed;
  std::string detail;  ///< Absent, Failed: what the remote said
};

/// One note of the remote listing.
struct RemoteNote {
  std::string name;     ///< relative to the notes folder, ends in ".md"
  std::string version;  ///< empty when the listing gives none
  std::string digest;   ///< when the remote tells the content's id (GitHub), else empty
  /// In bytes, when the listing tells it: a fetch of the note takes no more.
  std::optional<uint64_t> size{};
};

/// What the remote's own history says of the state the last sync saw there
/// (a GitHub branch holds the commit it saw, or no longer does).
struct [[nodiscard]] Lineage {
  /// Unknown: the remote keeps no history, or nothing was seen there yet.
  enum Result { Unknown, Kept, Rewritten, Failed } result = Unknown;
  std::string detail;  ///< Rewritten: what shows it; Failed: why it could not be told
};

/// A name of the listing that is something else than a note (a link, a
/// submodule): never downloaded, never written over.
struct NotANote {
  std::string name;
  std::string what;  ///< said before the name: "the link"
  std::string why;   ///< said after it: "in the repository: links and submodules are not notes"
};

struct [[nodiscard]] Listing {
  bool ok = true;        ///< every folder was listed
  std::string detail;    ///< why not
  std::vector<RemoteNote> notes;
  std::vector<std::string> refused;  ///< listed names that may not become local notes
  Lineage lineage{};     ///< of the state listed, against the one the memo recorded
  std::vector<NotANote> skipped{};   ///< names that are not notes on the remote
};

// The operations below go to the engine chosen at start-up (remote/engine.h).
// `memo` is what that engine learnt about the remote and keeps between runs
// (the sync state holds it); an operation may update it.

/// Streams the remote note into `sink`. With a `known` version, an engine
/// that can ask for the note only when it changed answers Same instead.
Fetched fetchNote(std::string& memo, const std::string& name, const ContentSink& sink,
                  const std::string& known = {});

/// Streams the bytes whose git blob id is `id` into `sink`, when the remote
/// keeps old texts by their id (GitHub): Missing when it has none of that id
/// or keeps none at all.
Fetched fetchBlob(std::string& memo, const std::string& id, const ContentSink& sink);

/// One note of a batch to fetch, and where its bytes go.
struct FetchJob {
  /// As listed: its digest, when known, is checked, and a body or archive
  /// entry longer than its size, when known, is refused.
  const RemoteNote* note = nullptr;
  const ContentSink* sink = nullptr;
};

/// Fetches every note of `jobs` into its sink, grouped as it pays on this
/// remote (one archive for much of a GitHub repository), and calls `done`
/// once for each job, in the caller's thread, with what fetchNote would
/// have answered; a note that comes longer than listed fails.
void fetchNotes(std::string& memo, const std::vector<FetchJob>& jobs,
                const std::function<void(size_t index, const Fetched&)>& done);

/// Takes fetched bytes only to tell their digest (nothing is kept).
class DigestSink {
 public:
  DigestSink();
  const ContentSink& sink() const { return sink_; }

 private:
  struct Hash;
  std::shared_ptr<Hash> hash_;
  ContentSink sink_;
};

/// `sink` held to `limit` bytes: a start announcing more, or a write going
/// past it, is refused, and error() says the remote sent more than it listed.
/// `sink` must outlive the result.
ContentSink sizedSink(const ContentSink& sink, uint64_t limit);

/// Uploads `source` as the note, only when the remote is as `expect` says.
Stored storeNote(std::string& memo, const std::string& name, const ContentSource& source, const Expect& expect);

/// Deletes the remote note, only when it is at `expectedVersion` (when not
/// empty), whose bytes have `expectedDigest` (when known).
Removed removeNote(std::string& memo, const std::string& name, const std::string& expectedVersion,
                   const std::string& expectedDigest = {});

/// Asks whether the repository or the notes folder is there; with a
/// `folder` name, whether the remote holds a folder of that name among the
/// notes (Absent also when it holds a note there).
Folder checkFolder(std::string& memo, const std::string& folder = {});

/// True when the remote can move a note itself (else the caller stores the
/// note under the new name and removes the old one).
bool remoteMoves();

/// Moves the remote note to a new name; never replaces a note there.
Moved moveNote(std::string& memo, const std::string& oldName, const std::string& newName);

/// Every note of the remote, in its order, with versions. The memo then
/// records the state listed, also when the lineage says it was rewritten: a
/// caller that does not go on with that state keeps the memo it had.
Listing listNotes(std::string& memo);

/// Whether the remote as it is now descends from the state the memo recorded
/// (Unknown on a remote without history). Leaves the memo as it was.
Lineage checkLineage(std::string& memo);

/// True when two versions name the same state of a note (never for empty ones).
bool sameVersion(const std::string& a, const std::string& b);

/// True when two versions name two states of a note for certain. Neither
/// this nor sameVersion holds where the versions cannot tell.
bool versionsDiffer(const std::string& a, const std::string& b);

/// What the user should hear about the remote itself (a root URL that
/// moved), each once; the list is emptied.
std::vector<std::string> takeRemoteWarnings();

/// The remote this run talks to, as one line of text: notes recorded against
/// another remote say nothing about this one. It holds no password.
std::string remoteIdentity();

/// The account's secrets (token, password, their encoded forms), for every
/// Report to mask.
std::vector<std::string> remoteSecrets();

}  // namespace jt
