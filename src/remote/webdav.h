#pragma once
// WebDAV engine (Koofr's service by default, any server `url` names).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/engine.h"
#include "remote/http.h"
#include "remote/remote.h"

namespace jt {

/// `url` + the escaped segments of `path` + "/" + name (leading "/" of the
/// name dropped, empty segments kept).
std::string koofrURL(std::string_view name);

/// The cleaned parent of a note name: "." without a "/", "/" when all slashes lead.
std::string parentOfName(std::string_view name);

/// The note name an href of a listing answer stands for, or nothing when the
/// href names no note below the folder as configured. `requestPath` is the
/// raw path of the listing request, against which a relative href is resolved.
std::optional<std::string> noteNameOfHref(std::string_view href, std::string_view requestPath);

/// With a `known` version whose ETag the server may compare, the GET is
/// conditional: an unchanged note costs no download.
Fetched davFetch(const std::string& name, const ContentSink& sink, const std::string& known, std::string& memo);
/// `memo` keeps what the server was found to support between runs.
Stored davStore(const std::string& name, const ContentSource& source, const Expect& expect, std::string& memo);
Removed davRemove(const std::string& name, const std::string& expectedVersion, const std::string& expectedDigest,
                  std::string& memo);
Moved davMove(const std::string& oldName, const std::string& newName, std::string& memo);
/// The notes of the folder and its sub-folders. After a broken answer the
/// listing is not ok but still holds the notes read before the break.
Listing davList(std::string& memo);
/// The notes folder when `name` is empty, else whether `name` is a folder in it.
Folder davCheckFolder(const std::string& name);

/// PROPFIND (Depth 0) of the notes folder: whether the user may read it.
AccountCheck davCheckAccount();

/// What the user should hear about the server (it moved the root URL), once
/// each; the list is emptied.
std::vector<std::string> davTakeWarnings();

/// Versions are equal when their ETags are (weak or strong alike), or, when
/// one side has none, their modification time and size.
bool davSameVersion(const std::string& a, const std::string& b);

// What the listing (remote/webdav_list.cc) shares with the other requests.

using DavHeaders = std::vector<std::pair<std::string, std::string>>;
/// A request as every operation sends it: the credentials, the root where the
/// server moved it, a refused login not tried again.
HttpResponse davSend(const std::string& method, const std::string& url, const DavHeaders& headers,
                     const BodySink* sink);
/// What went wrong with an answer, for the user, the credentials masked.
std::string davDetail(const HttpResponse& r);
/// The version of a note from the properties a listing gives for it.
std::string davListedVersion(std::string_view etag, std::string_view modified, std::string_view length,
                             std::string_view date);
/// One "key=value" of the engine's memo; setting replaces it.
std::string davMemoValue(const std::string& memo, std::string_view key);
void davSetMemoValue(std::string& memo, std::string_view key, std::string_view value);
/// The raw path of a URL as it goes on the wire, up to any query.
std::string davWirePath(const std::string& url);
/// The decoded path of the root URL, where the server moved it if it did.
std::string davRootPath();

/// Versions differ when their ETags do, or, when one side has none, their
/// modification time or size, whether or not either is a proof.
bool davVersionsDiffer(const std::string& a, const std::string& b);

/// The default of jt_URL: Koofr's WebDAV root.
inline constexpr std::string_view kKoofrRootUrl = "https://app.koofr.net/dav/Koofr";

/// The WebDAV entry of the engine list.
extern const Engine kWebdavEngine;

}  // namespace jt
