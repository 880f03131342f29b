#pragma once
// The WebDAV listing: PROPFIND answers read as they arrive, the whole tree at
// once or one level at a time, and every href read against the notes folder
// as the answer itself names it. A proxy that rewrites the path (nginx at
// /mynotes/ in front of a server at /dav/Koofr/) leaves the server naming
// its resources under a path the request never had.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/http.h"
#include "remote/multistatus.h"
#include "remote/remote.h"

namespace jt {

/// Where the hrefs of one listing answer put the notes folder.
struct HrefFolder {
  /// The decoded paths the folder goes by, runs of slashes merged, without a
  /// trailing "/". Empty: no entry of the answer lies in the folder.
  std::vector<std::string> paths;
  /// When `paths` is empty: the path the server answered for, with a
  /// trailing "/" ("" when the answer names nothing).
  std::string answered;
};

/// The notes folder as configured: below the root URL's path and, for
/// servers that leave that path out of their hrefs, without it.
HrefFolder configuredFolder();

/// The notes folder of an answer to its own listing, requested at
/// `requestPath` (raw): the configured folder when an entry lies in it, else
/// the collection whose decoded path begins those of all the others (the
/// server's own entry for the collection asked for).
HrefFolder placeListing(const std::vector<Multistatus::Response>& entries, std::string_view requestPath);

/// What an href names below `folder`, decoded and relative to it ("" for the
/// folder itself, a trailing "/" kept), or nothing when it is not below it.
std::optional<std::string> relativeOfHref(std::string_view href, std::string_view requestPath,
                                          const HrefFolder& folder);

/// The note name an href stands for below `folder`, or nothing.
std::optional<std::string> noteNameOfHref(std::string_view href, std::string_view requestPath,
                                          const HrefFolder& folder);

/// The line that says a listing could not be placed under the folder.
std::string unplacedDetail(const std::string& answered, std::string_view requestPath);

/// The URL that lists `rel` below the notes folder ("" for the folder),
/// escaped as koofrURL escapes the notes, with a collection's trailing "/".
std::string listingUrl(std::string_view rel);

/// The notes of the folder and its sub-folders (davList, with the memo lent
/// to the requests).
Listing listNotesFolder(std::string& memo);

/// The answer to a one-level PROPFIND of the notes folder itself, for the
/// account check of the set-up.
struct FolderProbe {
  HttpResponse response;
  bool listed = false;   ///< a whole multistatus came back
  std::string failure;   ///< why not, as a listing failure says it
};
FolderProbe probeNotesFolder();

}  // namespace jt
