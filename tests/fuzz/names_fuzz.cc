// Note names: a name typed by the user or listed by a remote, once accepted,
// names a file inside the notes directory that is not jt.conf and not one of
// the program's own dot-files, and holds no control byte; no other name
// becomes a path at all.

#include <stdexcept>
#include <vector>

#include "config/config.h"
#include "fuzz/check.h"
#include "store/names.h"

namespace {

bool hasControlByte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The path below notesDir, element by element, as the file system sees it.
std::vector<std::string_view> elementsBelowNotesDir(std::string_view local) {
  std::vector<std::string_view> out;
  std::string_view rest = local.substr(jt::notesDir.size() + 1);
  for (size_t i = 0; i <= rest.size();) {
    size_t end = rest.find('/', i);
    if (end == std::string_view::npos) end = rest.size();
    out.push_back(rest.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

void checkLocalFile(const std::string& name) {
  JT_FUZZ_CHECK(name.ends_with(".md") && !hasControlByte(name));
  const std::string local = jt::localPath(name);
  JT_FUZZ_CHECK(local.starts_with(jt::notesDir + "/") && local.size() > jt::notesDir.size() + 1);
  JT_FUZZ_CHECK(local != jt::configPath);
  for (std::string_view element : elementsBelowNotesDir(local))
    JT_FUZZ_CHECK(!element.empty() && element != "." && element != "..");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jt::notesDir = "/home/u/jt";
  jt::configPath = "/home/u/jt/jt.conf";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = jt::fuzz::bytes(data, size);

  if (std::optional<std::string> name = jt::completeName(raw)) {
    // "a." completes to "a..md": the one ".." a completed name may hold,
    // never a path element (checked below).
    JT_FUZZ_CHECK(raw != "jt.conf" && raw.find("..") == std::string_view::npos);
    JT_FUZZ_CHECK(*name == raw || *name == std::string(raw) + ".md");
    JT_FUZZ_CHECK(jt::isNoteName(*name));
    checkLocalFile(*name);
    // The local file carries the very name the remote gets: "./c" must not
    // become c.md here and ./c.md there.
    JT_FUZZ_CHECK(jt::localPath(*name) == jt::notesDir + "/" + *name);
  }

  // One rule for every name that becomes a path: what passes it stays inside
  // the notes directory and off jt's own files; localPath refuses the rest.
  if (jt::isNoteName(raw)) {
    checkLocalFile(std::string(raw));
    const std::string local = jt::localPath(raw);
    for (std::string_view element : elementsBelowNotesDir(local))
      JT_FUZZ_CHECK(element != "jt.conf" && !element.starts_with(".jt-"));
  } else {
    bool refused = false;
    try {
      (void)jt::localPath(raw);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    JT_FUZZ_CHECK(refused);
  }

  if (jt::acceptableListedName(raw)) {
    // A listed name is taken as it is, and the user could have typed it; it
    // is written the one way its local file is named, so a remote note never
    // comes down under two names.
    JT_FUZZ_CHECK(jt::isNoteName(raw) && raw.find("..") == std::string_view::npos);
    JT_FUZZ_CHECK(jt::completeName(raw) == std::string(raw));
    JT_FUZZ_CHECK(jt::localPath(raw) == jt::notesDir + "/" + std::string(raw));
  }
  return 0;
}
