#pragma once
// GitHub repository contents engine.

#include <string>
#include <string_view>

#include "remote/remote.h"

namespace jt {

/// `api` + "/" + the name escaped as one path segment.
std::string ghURL(std::string_view name);

/// Writes a JSON string literal with the escaping rules of the request bodies.
std::string jsonString(std::string_view s);

/// The PUT body: content, message, and sha when not empty; compact.
std::string ghUpdateBody(std::string_view content, std::string_view message, std::string_view sha);
/// The DELETE body: message, and sha even when empty; compact.
std::string ghDeleteBody(std::string_view message, std::string_view sha);

/// The repository's API URL ("<base>/repos/<owner>/<repo>") when `api` is a
/// repository's contents endpoint, else empty (then the git trees cannot be
/// addressed and listings walk the folders).
std::string ghRepoUrl(std::string_view api);

Fetched ghFetch(const std::string& name, const ContentSink& sink);
Stored ghStore(const std::string& name, const ContentSource& source, const Expect& expect);
Removed ghRemove(const std::string& name, const std::string& expectedVersion);
Listing ghList(std::string& hint);

}  // namespace jt
