#pragma once
// What the files of the WebDAV engine (webdav.cc, webdav_write.cc) share
// beyond webdav.h; nothing else includes it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/http.h"

namespace jt::dav {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// What went wrong with an answer, for the user, the credentials masked; a
/// refused login names the settings to check, and where they are.
std::string detailOf(const HttpResponse& r);
/// The URL as it can go on the wire (blanks and control bytes of the path
/// escaped); nothing when a "%" starts no valid escape.
std::optional<std::string> wireUrl(std::string_view url);

/// Lends an operation's memo to the requests it sends. What the run learnt
/// holds for the settings it was learnt under only.
struct MemoScope {
  explicit MemoScope(std::string& memo);
  ~MemoScope();
  MemoScope(const MemoScope&) = delete;
  MemoScope& operator=(const MemoScope&) = delete;

 private:
  std::string* outer_ = nullptr;  ///< the memo of an operation this one runs inside
};

/// The memo of the operation running on this thread, or a stand-in outside one.
std::string& runMemo();

/// A request as every operation sends it: the credentials, the root where
/// the server moved it, a refused login not tried again.
HttpResponse send(const std::string& method, std::string_view url, const Headers& extra = {},
                  const BodySink* sink = nullptr, BodySource* source = nullptr, bool repeatable = false);

/// The segments of a path that name something: no empty ones, no ".".
std::vector<std::string> namedSegments(std::string_view text);

/// A WebDAV version: the ETag, the modification time with the size, and a
/// mark when it cannot tell two writes apart (see webdav.cc).
std::string davVersion(std::string_view etag, std::string_view modified, std::string_view length,
                       std::string_view date, bool written = false);

struct VersionParts {
  std::string etag, stamp;
  bool weak = false, racy = false;
  /// A version that can stand for one state of the note only.
  bool proof() const { return !weak && !racy; }
};

VersionParts partsOf(std::string_view version);
/// The version an answer's headers describe.
std::string versionOf(const HttpResponse& r);

/// A warning for the user, said with the run's others.
void addRunWarning(std::string warning);

}  // namespace jt::dav
