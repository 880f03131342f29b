#include "notes/edit.h"

#include <string>

#include "notes/editor.h"
#include "notes/names.h"
#include "notes/unsent.h"
#include "remote/remote.h"
#include "support/files.h"
#include "support/io.h"

namespace jt {

int editNote(std::string_view rawName) {
  const std::string name = sanitize(rawName);
  const std::string path = localPath(name);
  int status = 0;

  // A note whose last upload failed keeps its local file: pulling now would
  // replace or remove the only copy of those changes.
  bool unsent = isUnsent(name);
  if (unsent && !pathExists(path)) {
    // Nothing left to protect; the remote copy may come down again.
    markUnsent(name, false);
    unsent = false;
  }

  // Warnings wait until the editor has given the terminal back.
  std::string pullWarning;
  if (!unsent) {
    bool hadCopy = pathExists(path);
    PullOutcome pulled = pullNote(name);
    if (pulled.result == PullResult::Failed) {
      status = 1;
      pullWarning = "jt: could not download " + name + " (" + pulled.detail + "); " +
                    (hadCopy ? "the editor opened the local copy as it was"
                             : "there was no local copy, so the editor started from an empty note") +
                    "\n";
    }
  }

  const std::string before = fileHash(path);
  makeDirs(dirName(path), 0700);
  const std::string value = editor();
  std::string editorError = runEditor(value, path);
  if (!editorError.empty()) writeErr("jt: cannot start editor " + value + ": " + editorError + "\n");
  writeErr(pullWarning);

  // The user removed or renamed the file in the editor: leave the remote alone.
  if (!pathExists(path)) {
    if (unsent) markUnsent(name, false);
    return status;
  }
  if (fileHash(path) == before && !unsent) return status;

  Outcome pushed = pushNote(name);
  if (pushed.ok) {
    std::string error;
    if (unsent && !markUnsent(name, false, &error)) {
      writeErr("jt: uploaded " + name + ", but could not update " + unsentPath() + " (" + error +
               "); it may be uploaded again next time\n");
    }
    return status;
  }
  std::string error;
  if (markUnsent(name, true, &error)) {
    writeErr("jt: could not upload " + name + " (" + pushed.detail +
             "); your changes are kept locally and will be uploaded the next time you open the note\n");
  } else {
    writeErr("jt: could not upload " + name + " (" + pushed.detail +
             "); your changes are kept locally, but recording them for upload failed (" + error +
             "), so a later download may overwrite them\n");
  }
  return 1;
}

}  // namespace jt
