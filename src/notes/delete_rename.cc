#include "notes/delete_rename.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "notes/names.h"
#include "notes/unsent.h"
#include "remote/remote.h"
#include "support/files.h"
#include "support/io.h"
#include "support/text.h"

namespace jt {
namespace {

/// True when a white-space character starts at byte `i` (the longest one,
/// U+3000 and its kin, takes three bytes in UTF-8).
bool spaceAt(std::string_view s, size_t i) {
  std::string_view head = s.substr(i, 3);
  return trimSpaceLeft(head).size() < head.size();
}

/// The first word of a line: white space before it skipped, ended by white
/// space or the end of the line.
std::string firstWord(std::string_view line) {
  std::string rest = trimSpaceLeft(line);
  size_t end = 0;
  while (end < rest.size() && !spaceAt(rest, end)) ++end;
  return rest.substr(0, end);
}

}  // namespace

int deleteNote(std::string_view rawName) {
  const std::string name = sanitize(rawName);
  const std::string path = localPath(name);
  if (!pathExists(path)) {
    writeOut("Error: not found\n");
    return 0;
  }
  writeOut("Delete '" + name + "'? [y/N] ");
  std::optional<std::string> line = readLineStdin();
  if (asciiLower(firstWord(line.value_or(""))) != "y") return 0;

  int status = 0;
  Outcome deleted = remoteDelete(name);
  if (!deleted.ok) {
    status = 1;
    writeErr("jt: could not delete " + name + " on the remote (" + deleted.detail +
             "); only the local copy was deleted, the remote copy remains\n");
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    writeErr("jt: could not delete the local copy of " + name + " (" + strerror(errno) + "); it is still there\n");
  }
  if (!pathExists(path)) markUnsent(name, false);
  writeOut("Deleted.\n");
  return status;
}

int renameNote(std::string_view rawOld, std::string_view rawNew) {
  const std::string oldName = sanitize(rawOld);
  const std::string newName = sanitize(rawNew);
  const std::string oldPath = localPath(oldName);
  const std::string newPath = localPath(newName);
  const bool samePath = oldPath == newPath;
  const bool hadLocal = pathExists(oldPath);
  const bool wasUnsent = isUnsent(oldName);

  // Both names lead to one local file: the note is already where it should be,
  // and a server asked to move a resource onto itself only refuses.
  Outcome moved = samePath ? Outcome{} : remoteRename(oldName, newName);

  bool renamedLocally = false;
  std::string localError;
  if (hadLocal && !samePath) {
    if (::rename(oldPath.c_str(), newPath.c_str()) == 0) {
      renamedLocally = true;
    } else {
      localError = strerror(errno);
    }
  }

  if (renamedLocally) {
    // The content now lives under the new name. It still has to reach the
    // remote when it had not before, or when the remote kept the old name:
    // otherwise the next download of the new name would remove it.
    markUnsent(oldName, false);
    markUnsent(newName, wasUnsent || !moved.ok);
  }

  int status = 0;
  if (!moved.ok) {
    status = 1;
    writeErr("jt: could not rename " + oldName + " to " + newName + " on the remote (" + moved.detail + "); " +
             (renamedLocally ? "renamed locally only; " + newName + " will be uploaded the next time you open it"
                             : "the note keeps its old name") +
             "\n");
  }
  if (!localError.empty()) {
    writeErr("jt: could not rename the local file " + oldName + " to " + newName + " (" + localError + "); " +
             (moved.ok ? "the remote note is " + newName + " now, the local copy keeps the name " + oldName
                       : "it keeps its old name") +
             "\n");
  }
  writeOut("Renamed.\n");
  return status;
}

}  // namespace jt
