#pragma once
// GitHub repository contents engine.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "remote/engine.h"
#include "remote/http.h"
#include "remote/remote.h"

namespace jt {

/// `api` + "/" + the name escaped as one path segment.
std::string ghURL(std::string_view name);

/// Writes a JSON string literal with the escaping rules of the request bodies.
std::string jsonString(std::string_view s);

/// The DELETE body: message, and sha even when empty; compact.
std::string ghDeleteBody(std::string_view message, std::string_view sha);

/// The repository's API URL ("<base>/repos/<owner>/<repo>") when `api` is a
/// repository's contents endpoint, else empty (then the git trees cannot be
/// addressed and listings walk the folders).
std::string ghRepoUrl(std::string_view api);

/// The readers of the service's JSON answers (outside bytes: they never trust
/// the shape they get).

/// A file in the JSON form: its bytes, or why there are none.
struct JsonNote {
  std::optional<std::string> bytes;
  std::string sha;
  std::string error;
  bool notANote = false;  ///< a link or a submodule (`error` says which)
};
JsonNote readJsonNote(std::string_view body);

/// "sha" of a look-up answer; empty when there is none.
std::string readSha(std::string_view body);
/// "content"."sha" of the answer to a PUT; empty when there is none.
std::string readStoredSha(std::string_view body);

/// One folder's contents listing: its notes (names below `dir`), the
/// sub-folders to list next, and names set aside.
struct FolderAnswer {
  bool readable = false;
  std::vector<RemoteNote> notes;
  std::vector<std::string> folders;
  std::vector<std::string> refused;
  std::vector<NotANote> skipped;
  size_t entries = 0;  ///< everything the answer listed
};
FolderAnswer readFolder(std::string_view body, const std::string& dir);

/// A git trees answer: every note below the root, and whether the service
/// cut the answer short.
struct TreeAnswer {
  bool readable = false;
  bool truncated = false;
  Listing listing;
  std::string sha;              ///< the tree's own id
  size_t entries = 0;           ///< items in the answer, files and folders alike
  std::vector<uint64_t> sizes;  ///< of each note of the listing, in bytes
  uint64_t totalBytes = 0;      ///< of every file of the tree, notes or not
};
TreeAnswer readTree(std::string_view body);

/// Whether one archive of the repository (`repoBytes` in all) costs less
/// than `count` single fetches of `bytes` together.
bool archivePays(size_t count, uint64_t bytes, uint64_t repoBytes);

/// A `listed` note (the tree just showed it) that answers 404 is a failure, not Missing.
Fetched ghFetch(const std::string& name, const ContentSink& sink, bool listed = false);
void ghFetchMany(const std::vector<FetchJob>& jobs, const std::function<void(size_t index, const Fetched&)>& done);
/// A blob of the repository by its id, whatever file or commit held it.
Fetched ghFetchBlob(const std::string& id, const ContentSink& sink);
/// Writes take `memo` for the pace GitHub's limits ask of them (kept at its
/// end); a write made on top of the commit the memo recorded moves it on.
Stored ghStore(std::string& memo, const std::string& name, const ContentSource& source, const Expect& expect);
Removed ghRemove(std::string& memo, const std::string& name, const std::string& expectedVersion);
/// `memo`: the default branch and what the last listing saw (see GhMemo),
/// then the pace.
Listing ghList(std::string& memo);
Folder ghCheckRepository();
/// The repository when `name` is empty, else whether `name` is a folder in it.
Folder ghCheckFolder(const std::string& name);

/// GET of the repository: whether the token may read it.
AccountCheck ghCheckAccount();

/// Owner and repository of "alice/notes", "github.com/alice/notes",
/// "https://github.com/alice/notes(.git)" or "git@github.com:alice/notes.git";
/// nothing for any other text.
std::optional<std::pair<std::string, std::string>> ghRepositoryOf(std::string_view text);

/// A request to the API with the token and the usual headers (`raw`: the
/// note's bytes as they are).
HttpRequest ghRequest(std::string method, std::string url, std::optional<std::string> body = std::nullopt,
                      bool raw = false);
/// "HTTP 403 Forbidden: <GitHub's message>", or the transport error.
std::string ghFailure(const HttpResponse& response);

/// What the engine keeps about the repository between runs, as one line:
/// "<branch>[ truncated <n>][ commit <id>][ tree <id>][ etag <tag>]". The
/// default branch; that its tree came cut short (with so many entries); the
/// head commit and its tree as the last listing saw them; the head commit's
/// ETag where the folders are walked.
struct GhMemo {
  std::string branch;
  size_t cut = 0;
  std::string commit, tree, etag;
};
GhMemo readGhMemo(std::string_view text);
std::string formatGhMemo(const GhMemo& memo);

/// Whether `head` (a commit or the branch) holds `base`: Rewritten when it is
/// behind it, went another way, or the repository knows no such commit.
Lineage ghCompare(const std::string& repo, const std::string& branch, const std::string& base,
                  const std::string& head);

/// A branch's head: its commit, that commit's tree and first parent.
struct BranchHead {
  bool ok = false;
  std::string commit, tree, parent;
  std::string detail;  ///< why not ok
};
BranchHead ghBranchHead(const std::string& repo, const std::string& branch);

/// A branch's head commit id alone, asked only if it changed since `etag`.
struct HeadSha {
  enum Result { Same, Changed, Failed } result = Failed;
  std::string sha, etag, detail;
};
HeadSha ghHeadSha(const std::string& repo, const std::string& branch, const std::string& etag);

/// The engine's `lineage`: the branch against the commit the memo recorded.
Lineage ghLineage(std::string& memo);
/// After a write: the memo follows the head when the write's commit (in the
/// answer) sits right on the commit it recorded.
void ghNoteWrite(std::string& memo, std::string_view answer);

/// The public service's API, which GIT_API's default is made from.
inline constexpr std::string_view kGitHubApiBase = "https://api.github.com";

/// The GitHub entry of the engine list.
extern const Engine kGitHubEngine;

}  // namespace jt
