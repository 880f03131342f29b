// Href to note name: whatever a WebDAV server lists, a name it yields passes
// the listed-name rule, never holds ".." and its local file stays inside the
// notes directory. The first
// line of the input is the path of the listing request, the rest the href.

#include <optional>
#include <utility>

#include "config/config.h"
#include "fuzz/check.h"
#include "notes/names.h"
#include "remote/webdav.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jt::notesDir = "/home/u/jt";
  jt::configPath = "/home/u/jt/jt.conf";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [requestPath, href] = jt::fuzz::splitLine(jt::fuzz::bytes(data, size));
  // A root URL with a path of its own (Koofr's) and one on a bare host, the
  // second folder typed with doubled slashes, which servers merge.
  for (auto [url, path] :
       {std::pair{"https://app.koofr.net/dav/Koofr", "/jt"}, {"http://127.0.0.1:8080", "//notes/"}}) {
    jt::config.url = url;
    jt::config.path = path;
    std::optional<std::string> name = jt::noteNameOfHref(href, requestPath);
    if (!name) continue;
    JT_FUZZ_CHECK(jt::acceptableListedName(*name));
    JT_FUZZ_CHECK(name->find("..") == std::string::npos);
    JT_FUZZ_CHECK(name->ends_with(".md"));
    const std::string local = jt::localPath(*name);
    JT_FUZZ_CHECK(local.starts_with(jt::notesDir + "/") && local.size() > jt::notesDir.size() + 1);
    JT_FUZZ_CHECK(local != jt::configPath);
  }
  return 0;
}
