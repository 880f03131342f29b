#include "remote/remote.h"

#include "config/config.h"
#include "remote/engine.h"

namespace jt {

Fetched fetchNote(std::string& memo, const std::string& name, const ContentSink& sink, const std::string& known) {
  return currentEngine().fetch(memo, name, sink, known);
}

Stored storeNote(std::string& memo, const std::string& name, const ContentSource& source, const Expect& expect) {
  return currentEngine().store(memo, name, source, expect);
}

Removed removeNote(std::string& memo, const std::string& name, const std::string& expectedVersion,
                   const std::string& expectedDigest) {
  return currentEngine().remove(memo, name, expectedVersion, expectedDigest);
}

Folder checkFolder(std::string& memo) { return currentEngine().checkFolder(memo); }

bool remoteMoves() { return currentEngine().move != nullptr; }

Moved moveNote(std::string& memo, const std::string& oldName, const std::string& newName) {
  const Engine& e = currentEngine();
  if (!e.move) return {Moved::Failed, "the " + std::string(e.account) + " engine cannot move notes"};
  return e.move(memo, oldName, newName);
}

Listing listNotes(std::string& memo) { return currentEngine().list(memo); }

bool sameVersion(const std::string& a, const std::string& b) { return currentEngine().sameVersion(a, b); }

std::string remoteIdentity() { return currentEngine().identity(config); }

}  // namespace jt
