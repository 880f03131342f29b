#pragma once
// WebDAV engine (Koofr's service by default, any server `url` names).

#include <string>
#include <string_view>

#include "remote/remote.h"

namespace jt {

/// `url` + the escaped segments of `path` + "/" + name.
std::string koofrURL(std::string_view name);

/// The cleaned parent of a note name: "." without a "/", "/" when all slashes lead.
std::string parentOfName(std::string_view name);

PullOutcome davPull(const std::string& name);
Outcome davPush(const std::string& name, const std::string& content);
Outcome davDelete(const std::string& name);
Outcome davRename(const std::string& oldName, const std::string& newName);
Listing davList();

}  // namespace jt
