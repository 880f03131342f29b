#pragma once
// A stand-in for GitHub's REST API on 127.0.0.1, close to the documented
// behaviour of the endpoints jt uses:
//   GET    /repos/{owner}/{repo}                     the repository
//   GET    /repos/{owner}/{repo}/contents/{path}     a file (JSON, or raw bytes by media type) or a listing
//   PUT    /repos/{owner}/{repo}/contents/{path}     create or update, guarded by the blob "sha"
//   DELETE /repos/{owner}/{repo}/contents/{path}     delete, guarded by the blob "sha"
//   GET    /repos/{owner}/{repo}/git/trees/{tree}    a tree by sha or branch name, ?recursive=1
//   GET    /repos/{owner}/{repo}/commits/{ref}       a commit (JSON, or its bare id by the sha media type)
//   GET    /repos/{owner}/{repo}/compare/{b}...{h}   how two commits relate: identical, ahead, behind, diverged
//   GET    /repos/{owner}/{repo}/branches/{branch}   the branch and its head commit
//   GET    /repos/{owner}/{repo}/tarball[/{ref}]     302 to the archive on the second ("codeload") origin
//   GET    /repos/{owner}/{repo}/zipball[/{ref}]     the same as a zip file
// The second origin serves /{owner}/{repo}/legacy.tar.gz/{ref} and legacy.zip
// to whoever holds the short-lived token of the redirect, with one top folder
// "{owner}-{repo}-{short commit id}/" holding every file of the commit.
// Files carry git's blob ids and directories git's tree ids; every write is a
// commit on the default branch, seen at once by every endpoint. Commits keep
// their parents, and every commit ever made stays known by its id, as on
// GitHub after a force-push, until the repository itself is deleted. A
// repository may hold symbolic links (mode 120000) and submodules (mode
// 160000), answered as the contents and trees endpoints describe them. With
// `enterprise` every path above starts with "/api/v3", as on GitHub
// Enterprise Server. Every request is kept as sent, and faults (forced
// answers, rate limits, the refusals of fine-grained tokens and of single
// sign-on, a write that lost a race for the branch) can be injected.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace jt::test {

namespace fakegithub {
/// GitHub's error body, shared by the files of the fake.
Reply error(int status, const std::string& message, const std::string& docs);
std::string isoTime(long long epochSeconds);
}  // namespace fakegithub

struct FakeGitHubOptions {
  std::string token = "test-token";  ///< accepted as "Bearer <token>" or "token <token>"
  std::string owner = "octo";
  std::string repo = "notes";
  std::string defaultBranch = "main";  ///< the one branch; every commit goes there
  /// A private repository answers 404 to a request without a token, as
  /// GitHub hides it; a public one lets such a request read.
  bool privateRepo = true;
  /// GitHub's size limits: files over 100 MiB refused by GET and PUT, 1,000
  /// entries in a directory listing, 100,000 in a tree. false lifts them all,
  /// so benchmarks can store and serve a 200 MB note.
  bool limits = true;
  /// Cut every tree answer after this many entries and mark it "truncated"
  /// (0: only GitHub's own cap), to exercise a client's fallback.
  size_t truncateTreeAfter = 0;
  /// Request bodies longer than this are kept in the log by length only
  /// (RecordedRequest::bodySize), so a huge upload is not held twice.
  size_t logBodyLimit = SIZE_MAX;
  bool tls = false;  ///< serve HTTPS with a certificate made at start (see caFile)
  /// The origin put into archive redirects instead of the second server's
  /// own (a relay in front of it, for benchmarks).
  std::string codeloadOrigin{};
  int codeloadPort = 0;  ///< of the archive server; 0: a free port
  int port = 0;      ///< 0: a free port
  /// Serve the API below "/api/v3", as GitHub Enterprise Server does.
  bool enterprise = false;
};

/// Answers to force instead of the repository's own; return nothing to let
/// the repository answer.
using Override = std::function<std::optional<Reply>(const RecordedRequest&)>;

enum class RateLimit {
  Primary,    ///< the hourly quota is spent: x-ratelimit-remaining 0, x-ratelimit-reset
  Secondary,  ///< too fast: retry-after, quota left
  SecondaryNoWait,  ///< too fast, without retry-after: GitHub then asks for at least a minute
};

/// GitHub's refusals of a request that the repository would have taken.
enum class Refusal {
  FineGrained,  ///< 403: a fine-grained token without the permission
  Sso,          ///< 403: the organisation's SAML single sign-on has not authorised the token
  BranchMoved,  ///< 409: another write to the branch came first ("is at X but expected Y")
  NoRepository, ///< 404 for the repository and all below it: gone, or out of the token's reach
  TooLarge,     ///< 422: a write of a file over 100 MB, as the limit itself answers
};

class FakeGitHub {
 public:
  /// Files up to this size come with their "content" in the JSON answer.
  static constexpr size_t kInlineLimit = size_t{1} << 20;
  /// The largest file GitHub stores or serves (with `limits`).
  static constexpr size_t kFileLimit = size_t{100} << 20;
  /// Entries in one directory listing of the contents endpoint (with `limits`).
  static constexpr size_t kListingLimit = 1000;
  /// Entries in one tree answer (with `limits`; GitHub also stops at 7 MB).
  static constexpr size_t kTreeLimit = 100000;
  /// The hourly quota reported in x-ratelimit-limit.
  static constexpr int kRateLimit = 5000;

  explicit FakeGitHub(FakeGitHubOptions options = {});

  /// The contents endpoint: "<origin>/repos/<owner>/<repo>/contents" (no "/" at the end;
  /// "<origin>/api/v3/repos/..." with `enterprise`).
  std::string api() const;
  /// The repository endpoint: "<origin>/repos/<owner>/<repo>" (or below "/api/v3").
  std::string repoUrl() const;
  /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string origin() const { return server_->origin(); }
  const std::string& token() const { return options_.token; }
  const FakeGitHubOptions& options() const { return options_; }
  /// The archive server's own origin.
  std::string codeload() const { return codeload_->origin(); }
  /// Requests that reached the archive server, in arrival order.
  std::vector<RecordedRequest> codeloadRequests() const { return codeload_->requests(); }
  int codeloadCount() const { return static_cast<int>(codeload_->countRequests()); }
  int codeloadConnections() const { return codeload_->connections(); }
  /// Archive tokens live this long (GitHub: five minutes).
  void setArchiveTokenLifetime(int seconds) { tokenSeconds_ = seconds; }

  /// Files whose copy in an archive differs from their blob, as git archive
  /// makes it: left out (export-ignore), "$Format:%H$" replaced by the
  /// commit id (export-subst), or the Git LFS object the blob points to.
  void exportIgnore(const std::string& path);
  void exportSubst(const std::string& path);
  void lfsObject(const std::string& path, std::string object);
  /// A hostile archive, as no git archive makes it: after the file's own
  /// copy, a second entry of the same path holding `bytes`.
  void archiveDuplicate(const std::string& path, std::string bytes);

  /// The certificate to trust through SSL_CERT_FILE (TLS only, else empty).
  std::string caFile() const { return tls_ ? tls_->certFile : std::string(); }

  /// Repository files by path ("work/plan a.md"); directories are implied.
  /// Changes made here land as one commit before the next request is
  /// answered. A path through a file, or onto a directory, throws.
  void putFile(const std::string& path, std::string content);
  /// A symbolic link (mode 120000): a blob holding `target`.
  void putLink(const std::string& path, const std::string& target);
  /// A submodule (mode 160000) at `commit` of the repository at `url`.
  void putSubmodule(const std::string& path, const std::string& commit, const std::string& url);
  void removeFile(const std::string& path);
  /// A file's bytes; a link's are the path it holds. Submodules are none.
  std::optional<std::string> file(const std::string& path) const;
  std::map<std::string, std::string> files() const;

  /// The default branch's commit ("" while the repository is empty).
  std::string headCommit();

  /// A force-push: the branch and its files go back to `commit`, one made in
  /// this repository before (throws otherwise). Later commits stay known.
  void resetBranch(const std::string& commit);
  /// The repository is deleted: every request finds nothing until
  /// createRepository() makes a new, empty one under the same name.
  void deleteRepository();
  void createRepository();
  /// Another repository's files and history under this one's name, as when
  /// the old one is renamed away and another renamed to its name.
  void replaceBy(FakeGitHub& other);
  /// Commits made so far (seeding by putFile counts as one per batch).
  size_t commitCount();
  /// git's tree id of a directory ("" for the root), as "sha" of a "dir"
  /// entry and in the trees endpoint; nothing when it does not exist.
  std::optional<std::string> treeSha(const std::string& dir = "");

  /// git's blob id of `content`, as the service reports it in "sha".
  static std::string blobSha(std::string_view content);
  /// "content" as the service sends it: base64 with "\n" after every 60
  /// characters and at the end.
  static std::string wrappedBase64(std::string_view content);

  /// Every request in arrival order; request targets exactly as sent.
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  /// How many requests of that method ("" for all) arrived; copies no body.
  int count(const std::string& method) const {
    return static_cast<int>(
        server_->countRequests([&](const RecordedRequest& r) { return method.empty() || r.method == method; }));
  }
  void clearRequests() { server_->clearRequests(); }
  /// TCP connections accepted since the start.
  int connections() const { return server_->connections(); }

  /// Consulted first for every request (the request is still recorded). Its
  /// answers are sent as they are, without the usual headers.
  void setOverride(Override hook);
  /// Every request of `method` ("" for all) is answered with this status and
  /// JSON body, the repository untouched. Replaces any earlier override.
  void forceReply(const std::string& method, int status, std::string body);
  void clearOverride();

  /// The next `n` requests of `method` ("" for any) are refused the way
  /// GitHub refuses over a rate limit (403 or 429), with its headers and
  /// message; `waitSeconds` goes into x-ratelimit-reset (from now) or
  /// retry-after. Queued after earlier injected answers.
  void rateLimitNext(int n, RateLimit kind = RateLimit::Primary, int status = 403, int waitSeconds = 60,
                     const std::string& method = "");
  /// From now on the hourly quota runs out as GitHub's does: `remaining`
  /// requests are left in a window that ends in `resetSeconds`, then every
  /// request is refused (403, x-ratelimit-remaining 0) until it ends.
  void spendQuota(int remaining, int resetSeconds);
  /// The next `n` requests of `method` ("" for any) answer `status` (503 by
  /// default) with a JSON message, the repository untouched.
  void failNext(int n, int status = 503, const std::string& method = "");
  /// The next `n` requests of `method` ("" for any) are refused as GitHub
  /// refuses them in that case, with its status, headers and message.
  void refuseNext(int n, Refusal why, const std::string& method = "");

  /// Closes the port: later requests fail to connect.
  void stop() { server_->stop(); }

 private:
  struct Blob {
    std::shared_ptr<const std::string> data;
    std::string sha;
    std::string mode = "100644";  ///< "120000" for a symbolic link
  };
  struct Entry {
    bool tree = false;
    std::string sha;  ///< empty for a tree until settle() hashes it
    size_t size = 0;
    std::string mode = "100644";  ///< git's: "120000" a link, "160000" a submodule (trees: "40000")
  };
  using Dir = std::map<std::string, Entry>;  ///< by name
  struct TreeItem {
    std::string name;
    bool tree = false;
    std::string sha;
    size_t size = 0;
    std::string mode = "100644";
  };
  struct Commit {
    std::string sha;
    std::string tree;
    std::string parent;
    std::string message;
    long long time = 0;
  };

  std::string repoBase() const;
  Reply handle(const RecordedRequest& request);
  std::optional<Reply> injected(const RecordedRequest& request);
  Reply route(const RecordedRequest& request);
  Reply finish(const RecordedRequest& request, Reply reply);
  Reply getRepository();
  Reply getPath(const std::string& path, const RecordedRequest& request);
  std::optional<Reply> getSpecial(std::string& path);
  Reply putPath(const std::string& path, const std::string& body);
  Reply deletePath(const std::string& path, const std::string& body);
  Reply getTree(const std::string& treeish, const RecordedRequest& request);
  Reply getCommit(const std::string& ref, const RecordedRequest& request);
  Reply getCompare(const std::string& basehead, const RecordedRequest& request);
  Reply getBranch(const std::string& branch);
  Reply getBlob(const std::string& sha, const RecordedRequest& request);
  Reply getArchive(const std::string& kind, const std::string& ref);
  Reply handleCodeload(const RecordedRequest& request);

  // Below: called with mutex_ held.
  void setFile(const std::string& path, std::string content, const std::string& mode = "100644");
  void dropFile(const std::string& path);
  std::optional<std::string> conflictFor(const std::string& path) const;
  void settle();
  const Commit& commit(const std::string& message);
  void settleSeed();
  std::string ownRef(const std::string& ref) const;
  const Commit* findCommit(const std::string& ref) const;
  std::vector<std::string> ancestry(const std::string& sha) const;
  nlohmann::ordered_json restCommit(const Commit& c) const;

  FakeGitHubOptions options_;
  std::unique_ptr<TempDir> certDir_;
  std::optional<TlsFiles> tls_;
  mutable std::mutex mutex_;
  std::map<std::string, Blob> files_;        ///< path -> content (links too)
  std::map<std::string, std::string> submodules_;  ///< path -> the submodule's repository URL
  std::map<std::string, Dir> dirs_;          ///< directory path ("" root) -> entries
  std::set<std::string> dirty_;              ///< directories whose tree id is stale
  std::string root_;                         ///< the root directory's tree id, once settled
  std::map<std::string, std::vector<TreeItem>> trees_;  ///< every tree ever made, by id, in git order
  std::vector<Commit> commits_;              ///< the default branch's history, oldest first
  std::map<std::string, Commit> allCommits_;  ///< every commit ever made here, by id
  std::map<std::string, std::shared_ptr<const std::string>> blobs_;  ///< every file content ever stored, by blob id
  long long commitSerial_ = 0;               ///< commits ever made: their times, all distinct
  bool gone_ = false;                        ///< deleted: nothing is found
  bool seeded_ = false;                      ///< putFile/removeFile changes not yet committed
  Override override_;
  std::deque<std::pair<std::string, Reply>> queued_;  ///< injected answers, with the method they wait for
  int used_ = 0;                             ///< requests counted in the current rate-limit window
  bool spend_ = false;                       ///< the quota runs out (spendQuota) instead of starting anew
  long long resetAt_ = 0;                    ///< when that window ends (epoch seconds)
  std::set<std::string> exportIgnored_, exportSubst_;
  std::map<std::string, std::string> lfsObjects_;  ///< path -> the object an archive holds instead
  std::map<std::string, std::string> duplicates_;  ///< path -> the bytes of its second entry in archives
  std::map<std::string, long long> archiveTokens_;  ///< token -> when it expires (epoch seconds)
  int tokenSeconds_ = 300;
  unsigned tokenCount_ = 0;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpServer> codeload_;
};

}  // namespace jt::test
