#pragma once
// What the files of the GitHub engine (github.cc, github_fetch.cc,
// github_write.cc) share beyond github.h; nothing else includes it.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "remote/http.h"

namespace jt::gh {

using nlohmann::json;

/// The first JSON value of a body, nested no deeper than any answer of the
/// service; whatever follows it is not looked at.
std::optional<json> firstJsonValue(std::string_view body);
/// A string member of an object, matched exactly, else without regard to
/// ASCII letter case; empty when absent or not a string.
std::string member(const json& object, std::string_view name);
std::string bodyMember(std::string_view body, std::string_view name);
/// GitHub refused the file for its size (a 422 on a write, a 403 on a read).
bool overSizeLimit(const std::optional<json>& body);
/// "HTTP 403 Forbidden: <GitHub's message>", or the transport error.
std::string failure(const HttpResponse& response);
bool isJsonAnswer(const HttpResponse& response);
/// What a note's JSON answer that is no note is, for a message.
std::string notANoteKind(const std::string& type);

/// What the last listing learnt from the repository's tree, for choosing
/// between one archive and single fetches.
struct TreeFacts {
  bool known = false;  ///< the listing came whole from the tree
  std::string branch;
  uint64_t totalBytes = 0;
  std::map<std::string, uint64_t> sizes;  ///< of each listed note
};
/// Set by each listing (github.cc), read by the batch fetch (github_fetch.cc).
extern TreeFacts gTree;

}  // namespace jt::gh
