#pragma once

namespace jt {

struct SyncOptions {
  bool force = false;     ///< notes deleted on the remote are removed here even when it lacks most at once
  bool dryRun = false;    ///< say what a sync would do, and change nothing on either side
  bool reupload = false;  ///< forget this remote's records first: what it lacks goes up again
};

/// jt -s: brings the notes folder and the remote in line, both ways.
/// Returns the exit status.
int syncAll(const SyncOptions& options = {});

}  // namespace jt
