#include "remote/remote.h"

#include "config/setup.h"
#include "notes/names.h"
#include "remote/github.h"
#include "remote/webdav.h"
#include "support/files.h"

namespace jt {
namespace {

bool useGitHub() { return engine == "GITHUB"; }

}  // namespace

PullOutcome pullNote(const std::string& name, std::string_view knownSha) {
  // The directory exists afterwards even when the remote cannot be reached,
  // so the editor can always save a new note there.
  makeDirs(dirName(localPath(name)), 0700);
  return useGitHub() ? ghPull(name, knownSha) : davPull(name);
}

Outcome pushNote(const std::string& name) {
  std::string error;
  std::optional<std::string> content = readFile(localPath(name), &error);
  // Never replace the remote note with nothing because the local copy is unreadable.
  if (!content) return {false, "the local copy: " + error};
  return useGitHub() ? ghPush(name, *content) : davPush(name, *content);
}

Outcome remoteDelete(const std::string& name) { return useGitHub() ? ghDelete(name) : davDelete(name); }

Outcome remoteRename(const std::string& oldName, const std::string& newName) {
  return useGitHub() ? ghRename(oldName, newName) : davRename(oldName, newName);
}

Listing listNotes() { return useGitHub() ? ghList() : davList(); }

}  // namespace jt
