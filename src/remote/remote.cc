#include "remote/remote.h"

#include "config/config.h"
#include "config/setup.h"
#include "remote/github.h"
#include "remote/webdav.h"

namespace jt {
namespace {

bool useGitHub() { return engine == "GITHUB"; }

std::string gMemo;

}  // namespace

Fetched fetchNote(const std::string& name, const ContentSink& sink, const std::string& known) {
  return useGitHub() ? ghFetch(name, sink) : davFetch(name, sink, known);
}

Stored storeNote(const std::string& name, const ContentSource& source, const Expect& expect) {
  return useGitHub() ? ghStore(name, source, expect) : davStore(name, source, expect, gMemo);
}

Removed removeNote(const std::string& name, const std::string& expectedVersion) {
  return useGitHub() ? ghRemove(name, expectedVersion) : davRemove(name, expectedVersion, gMemo);
}

bool remoteMoves() { return !useGitHub(); }

Moved moveNote(const std::string& oldName, const std::string& newName) {
  if (useGitHub()) return {Moved::Failed, "the GitHub engine cannot move notes"};
  return davMove(oldName, newName);
}

Listing listNotes() { return useGitHub() ? ghList(gMemo) : davList(gMemo); }

bool sameVersion(const std::string& a, const std::string& b) {
  if (useGitHub()) return !a.empty() && a == b;
  return davSameVersion(a, b);
}

void setRemoteMemo(std::string memo) { gMemo = std::move(memo); }
const std::string& remoteMemo() { return gMemo; }

std::string remoteIdentity() {
  if (useGitHub()) return "github " + config.api;
  std::string path = config.path;
  while (path.size() > 1 && path.ends_with("/")) path.pop_back();
  return "webdav " + config.user + " " + config.url + path;
}

}  // namespace jt
