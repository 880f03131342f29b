#pragma once
// GitHub repository contents engine.

#include <optional>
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

/// git's blob id of a local file (SHA-1 of "blob <size>\0" + content), or
/// empty when it cannot be read.
std::string gitBlobSha(const std::string& path);

PullOutcome ghPull(const std::string& name, std::string_view knownSha);
Outcome ghPush(const std::string& name, const std::string& content);
Outcome ghDelete(const std::string& name);
Outcome ghRename(const std::string& oldName, const std::string& newName);
Listing ghList();

}  // namespace jt
