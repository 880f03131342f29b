// The readers of GitHub's JSON answers (a file in the JSON form, a look-up,
// the answer to a PUT, a folder's listing, a git tree): any body is read
// safely, and every note name they hand on may become a local file inside
// the notes directory; every name set aside could not; a link or submodule
// set aside is named as a note would be.

#include "config/config.h"
#include "fuzz/check.h"
#include "notes/names.h"
#include "remote/github.h"
#include "support/digest.h"

namespace {

void checkName(const std::string& name) {
  JT_FUZZ_CHECK(jt::acceptableListedName(name));
  JT_FUZZ_CHECK(name.find("..") == std::string::npos);
  std::string local = jt::localPath(name);
  JT_FUZZ_CHECK(local.starts_with(jt::notesDir + "/") && local.size() > jt::notesDir.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jt::notesDir = "/home/u/jt";
  const std::string_view body = jt::fuzz::bytes(data, size);

  jt::JsonNote note = jt::readJsonNote(body);
  JT_FUZZ_CHECK(note.bytes.has_value() != !note.error.empty());
  JT_FUZZ_CHECK(!note.notANote || !note.bytes);
  (void)jt::readSha(body);
  (void)jt::readStoredSha(body);

  jt::TreeAnswer tree = jt::readTree(body);
  JT_FUZZ_CHECK(tree.readable || (tree.listing.notes.empty() && tree.listing.refused.empty()));
  for (const jt::RemoteNote& n : tree.listing.notes) {
    checkName(n.name);
    JT_FUZZ_CHECK(n.digest == n.version);
  }
  for (const std::string& name : tree.listing.refused) JT_FUZZ_CHECK(!jt::acceptableListedName(name));
  for (const jt::NotANote& skip : tree.listing.skipped)
    JT_FUZZ_CHECK(skip.name.ends_with(".md") && skip.name.find("..") == std::string::npos);

  for (const std::string dir : {"", "sub/deeper"}) {
    jt::FolderAnswer folder = jt::readFolder(body, dir);
    for (const jt::RemoteNote& n : folder.notes) {
      checkName(n.name);
      JT_FUZZ_CHECK(dir.empty() || n.name.starts_with(dir + "/"));
    }
    for (const std::string& sub : folder.folders) JT_FUZZ_CHECK(sub.find("..") == std::string::npos);
    for (const std::string& name : folder.refused) JT_FUZZ_CHECK(!jt::acceptableListedName(name));
  }
  return 0;
}
