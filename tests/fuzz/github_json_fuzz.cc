// The readers of GitHub's JSON answers (a file in the JSON form, a look-up,
// the answer to a PUT, a folder's listing, a git tree): any body is read
// safely, and every note name they hand on may become a local file inside
// the notes directory; every name set aside could not; a link or submodule
// set aside is named as a note would be. A body nested deeper than any
// answer of the service is no answer at all, never an empty listing.

#include <algorithm>
#include <string_view>

#include "config/config.h"
#include "fuzz/check.h"
#include "store/names.h"
#include "remote/github.h"
#include "support/digest.h"

namespace {

void checkName(const std::string& name) {
  JT_FUZZ_CHECK(jt::acceptableListedName(name));
  JT_FUZZ_CHECK(name.find("..") == std::string::npos);
  std::string local = jt::localPath(name);
  JT_FUZZ_CHECK(local.starts_with(jt::notesDir + "/") && local.size() > jt::notesDir.size() + 1);
}

// How deep the body's first JSON value nests its arrays and objects, as the
// readers see it (they read that value alone); strings are passed over.
size_t firstValueDepth(std::string_view body) {
  size_t i = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
  if (i == body.size() || (body[i] != '[' && body[i] != '{')) return 0;
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && --depth == 0) {
      break;
    }
  }
  return deepest;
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

  if (firstValueDepth(body) > 64) {
    JT_FUZZ_CHECK(!tree.readable);
    JT_FUZZ_CHECK(!jt::readFolder(body, "").readable);
    JT_FUZZ_CHECK(!note.bytes);
  }

  for (const std::string dir : {"", "sub/deeper"}) {
    jt::FolderAnswer folder = jt::readFolder(body, dir);
    // A listing is an array of objects, or no listing.
    JT_FUZZ_CHECK(folder.readable || (folder.notes.empty() && folder.folders.empty() && folder.refused.empty()));
    for (const jt::RemoteNote& n : folder.notes) {
      checkName(n.name);
      JT_FUZZ_CHECK(dir.empty() || n.name.starts_with(dir + "/"));
    }
    for (const std::string& sub : folder.folders) JT_FUZZ_CHECK(sub.find("..") == std::string::npos);
    for (const std::string& name : folder.refused) JT_FUZZ_CHECK(!jt::acceptableListedName(name));
  }
  return 0;
}
