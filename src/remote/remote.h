#pragma once
// The five remote operations. Each one hands the work to the engine that
// `engine` names and tells the caller what happened; none of them prints.

#include <string>
#include <string_view>
#include <vector>

namespace jt {

/// What a remote step achieved. `detail` says why it failed, for a message:
/// the HTTP status with the server's short message, or the transport error.
/// It never holds a token or password.
struct Outcome {
  bool ok = true;
  std::string detail;
};

enum class PullResult {
  Updated,    ///< the local file now holds the remote content
  Removed,    ///< the remote has no such note; the local file was removed
  Unchanged,  ///< the remote answered but there was nothing to write
  Failed,     ///< no usable answer; the local file is as it was
};

struct PullOutcome {
  PullResult result = PullResult::Failed;
  std::string detail;
};

/// One entry of the remote listing.
struct RemoteNote {
  std::string name;  ///< note name relative to the notes folder, ends in ".md"
  std::string sha;   ///< git blob id when the remote gives one (GitHub), else empty
};

struct Listing {
  bool ok = true;
  std::string detail;
  std::vector<RemoteNote> notes;
};

/// Brings the local file in line with the remote note. Creates the local
/// parent directory first. With a `knownSha` (from the listing) an engine may
/// skip the download when the local file already has that content.
PullOutcome pullNote(const std::string& name, std::string_view knownSha = {});

/// Uploads the local file's current bytes. Sends nothing when it cannot be read.
Outcome pushNote(const std::string& name);

/// Deletes the remote note; a note that is already gone counts as deleted.
Outcome remoteDelete(const std::string& name);

/// Moves the remote note; the old local file stays where it is.
Outcome remoteRename(const std::string& oldName, const std::string& newName);

/// The remote notes, in the remote's order; no name contains "..".
Listing listNotes();

}  // namespace jt
