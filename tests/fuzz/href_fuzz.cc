// Href to note name: whatever a WebDAV server lists, a name it yields passes
// the listed-name rule, never holds ".." and its local file stays inside the
// notes directory. The first line of the input is the path of the listing
// request, the rest the href; read as one answer, one href a line (a trailing
// "/" marks a collection), it must also be placed under the folder it names
// or said in one line to be for another path.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "fuzz/check.h"
#include "store/names.h"
#include "remote/webdav.h"
#include "remote/webdav_list.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jt::notesDir = "/home/u/jt";
  jt::configPath = "/home/u/jt/jt.conf";
  return 0;
}

namespace {

void checkName(const std::optional<std::string>& name) {
  if (!name) return;
  JT_FUZZ_CHECK(jt::acceptableListedName(*name));
  JT_FUZZ_CHECK(name->find("..") == std::string::npos);
  JT_FUZZ_CHECK(name->ends_with(".md"));
  const std::string local = jt::localPath(*name);
  JT_FUZZ_CHECK(local.starts_with(jt::notesDir + "/") && local.size() > jt::notesDir.size() + 1);
  JT_FUZZ_CHECK(local != jt::configPath);
}

void checkAnswer(std::string_view requestPath, std::string_view hrefs) {
  std::vector<jt::Multistatus::Response> entries;
  for (size_t start = 0; start <= hrefs.size();) {
    size_t end = std::min(hrefs.find('\n', start), hrefs.size());
    jt::Multistatus::Response entry;
    entry.href = std::string(hrefs.substr(start, end - start));
    entry.collection = entry.href.ends_with("/");
    entries.push_back(std::move(entry));
    start = end + 1;
  }
  jt::HrefFolder folder = jt::placeListing(entries, requestPath);
  bool placed = false;
  for (const jt::Multistatus::Response& entry : entries) {
    placed = placed || jt::relativeOfHref(entry.href, requestPath, folder).has_value();
    checkName(jt::noteNameOfHref(entry.href, requestPath, folder));
  }
  // A folder is placed only where an entry of the answer lies; one that is
  // not is said to be for another path, on one line.
  JT_FUZZ_CHECK(placed == !folder.paths.empty());
  if (folder.paths.empty()) {
    JT_FUZZ_CHECK(folder.answered.empty() || folder.answered.ends_with("/"));
    for (char c : jt::unplacedDetail(folder.answered, requestPath))
      JT_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [requestPath, href] = jt::fuzz::splitLine(jt::fuzz::bytes(data, size));
  // A root URL with a path of its own (Koofr's), one on a bare host, the
  // folder typed with doubled slashes, which servers merge, and the root
  // itself as the folder.
  for (auto [url, path] : {std::pair{"https://app.koofr.net/dav/Koofr", "/jt"}, {"http://127.0.0.1:8080", "//notes/"},
                           {"http://127.0.0.1:8080/mynotes", "/"}}) {
    jt::config.url = url;
    jt::config.path = path;
    checkName(jt::noteNameOfHref(href, requestPath));
    checkAnswer(requestPath, href);
  }
  return 0;
}
