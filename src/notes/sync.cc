#include "notes/sync.h"

#include <string>

#include "config/setup.h"
#include "notes/names.h"
#include "notes/unsent.h"
#include "remote/remote.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/io.h"

namespace jt {

int syncAll() {
  writeOut("Syncing paths... [" + engine + "]\n");
  int status = 0;
  Listing listing = listNotes();
  if (!listing.ok) {
    status = 1;
    writeErr("jt: could not list the remote notes (" + listing.detail + "); " +
             (listing.notes.empty() ? "no local note was changed" : "only the notes it did list are synced") + "\n");
  }
  for (const RemoteNote& note : listing.notes) {
    const std::string path = localPath(note.name);
    if (isUnsent(note.name)) {
      if (pathExists(path)) {
        writeErr("jt: kept local " + escapeForTerminal(note.name) + ": it has changes not uploaded yet\n");
        continue;
      }
      markUnsent(note.name, false);  // its local file is gone: nothing to keep
    }
    bool hadCopy = pathExists(path);
    PullOutcome pulled = pullNote(note.name, note.sha);
    if (pulled.result == PullResult::Failed) {
      status = 1;
      writeErr("jt: could not download " + escapeForTerminal(note.name) + " (" + pulled.detail + "); " +
               (hadCopy ? "the local copy is unchanged" : "it has no local copy yet") + "\n");
    }
  }
  writeOut("Sync complete.\n");
  return status;
}

}  // namespace jt
