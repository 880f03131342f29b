#include "remote/github.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "config/config.h"
#include "config/credentials.h"
#include "config/setup.h"
#include "support/note_names.h"
#include "remote/github_internal.h"
#include "remote/github_limits.h"
#include "remote/shared.h"
#include "remote/http.h"
#include "support/escape.h"
#include "support/secrets.h"
#include "support/text.h"

namespace jt {

using namespace gh;

// The media type that returns a file's bytes as they are, for files of any
// size the API serves (the JSON form leaves "content" empty above 1 MB).
constexpr const char* kRawMediaType = "application/vnd.github.raw+json";

namespace {

/// What the user hears about the remote itself, each once. The fetches of a
/// batch run on several threads: read and written under its lock.
struct GhWarnings {
  std::mutex lock;
  bool plain = false;  ///< the token goes over plain HTTP: said
  std::vector<std::string> list;
};
GhWarnings gWarnings;

std::vector<std::string> ghTakeWarnings() {
  std::lock_guard lock(gWarnings.lock);
  return std::exchange(gWarnings.list, {});
}

}  // namespace

HttpRequest ghRequest(std::string method, std::string url, std::optional<std::string> body, bool raw) {
  if (std::optional<std::string> warning = plainTextCredentials(url, "token (GIT_TOKEN)")) {
    std::lock_guard lock(gWarnings.lock);
    if (!std::exchange(gWarnings.plain, true)) gWarnings.list.push_back(*warning);
  }
  HttpRequest request{std::move(method), std::move(url), {}, std::move(body)};
  request.headers.emplace_back("Authorization", "Bearer " + config.token);
  if (raw) request.headers.emplace_back("Accept", kRawMediaType);
  if (request.method == "PUT" || request.method == "DELETE")
    request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("User-Agent", "jt-cli");
  return request;
}

namespace gh {

using nlohmann::json;

/// Deeper than any answer of the service (a tree is three levels): a body
/// nested further is refused as soon as the parser gets there, before its
/// levels cost memory.
constexpr size_t kMaxJsonDepth = 64;

/// The document builder, counting the open arrays and objects.
struct DepthLimited : nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  explicit DepthLimited(json& into) : Base(into, false) {}
  size_t depth = 0;
  bool start_object(std::size_t n) { return ++depth <= kMaxJsonDepth && Base::start_object(n); }
  bool start_array(std::size_t n) { return ++depth <= kMaxJsonDepth && Base::start_array(n); }
  bool end_object() { return --depth, Base::end_object(); }
  bool end_array() { return --depth, Base::end_array(); }
};

// The first JSON value of a body; whatever follows it is not looked at.
std::optional<json> firstJsonValue(std::string_view body) {
  json value;
  DepthLimited sax(value);
  if (!json::sax_parse(body.begin(), body.end(), &sax, json::input_format_t::json, false) || sax.is_errored())
    return std::nullopt;
  return value;
}

// A string member of an object, matched exactly, else without regard to ASCII
// letter case; empty when absent or not a string.
std::string member(const json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(name));
  if (it == object.end()) {
    for (auto m = object.begin(); m != object.end(); ++m) {
      if (equalsIgnoringAsciiCase(m.key(), name)) {
        it = m;
        break;
      }
    }
  }
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string bodyMember(std::string_view body, std::string_view name) {
  auto value = firstJsonValue(body);
  return value ? member(*value, name) : std::string();
}

// A detail must never carry the token, whatever a server or library echoes.
std::string scrub(std::string_view text) { return maskSecrets(text, {config.token}); }

/// GitHub refused the file for its size (a 422 on a write, a 403 on a read).
bool overSizeLimit(const std::optional<json>& body) {
  if (!body || !body->is_object()) return false;
  if (asciiLower(member(*body, "message")).find("is too large") != std::string::npos) return true;
  auto errors = body->find("errors");
  if (errors == body->end() || !errors->is_array()) return false;
  return std::any_of(errors->begin(), errors->end(), [](const json& e) { return member(e, "code") == "too_large"; });
}

// "HTTP 403 Forbidden: <GitHub's message>", or the transport error.
std::string failure(const HttpResponse& response) {
  std::string text = describeAnswer(response, {config.token});
  if (response.ok) {
    std::optional<json> body = firstJsonValue(response.body);
    std::string message = body ? member(*body, "message") : std::string();
    if (!message.empty()) text += ": " + escapeForTerminal(scrub(message));
    text += refusalAdvice(response, message, overSizeLimit(body));
  }
  return text + describeAttempts(response);
}

/// The failure of an answer about the repository itself: a 404 there means
/// the settings name no repository the token may see.
std::string repositoryFailure(const HttpResponse& response) {
  std::string text = failure(response);
  if (response.ok && response.status == 404) text += repositoryAdvice();
  return text;
}

bool isJsonAnswer(const HttpResponse& response) {
  std::string type = response.header("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return equalsIgnoringAsciiCase(type, "application/json");
}

/// A link or a submodule of the repository under a name that would be a
/// note: set aside, so that no pull replaces it and no upload writes over it.
NotANote notANote(const std::string& name, bool link) {
  return {name, link ? "the link" : "the submodule", "in the repository: links and submodules are not notes"};
}

/// What a note's JSON answer that is no note is, for a message.
std::string notANoteKind(const std::string& type) {
  return type == "symlink" ? "a link in the repository" : "a submodule in the repository";
}

TreeFacts gTree;

/// A listed file's "size", when the entry gives one as a whole number.
std::optional<uint64_t> sizeOf(const json& entry) {
  auto s = entry.find("size");
  if (s == entry.end() || !s->is_number_unsigned()) return std::nullopt;
  return s->get<uint64_t>();
}

bool acceptable(const std::string& name, std::vector<std::string>& refused) {
  if (acceptableListedName(name)) return true;
  // A ".." never leads anywhere inside the notes: dropped without a word, as
  // such names always were.
  if (name.find("..") != std::string::npos) return false;
  refused.push_back(name);
  return false;
}

/// The most entries the contents endpoint lists of one folder.
constexpr size_t kFolderListingLimit = 1000;

/// One contents listing per folder, for a contents URL whose repository
/// cannot be addressed, or a tree too large to come in one answer.
Listing listFolders(size_t* entries = nullptr) {
  if (entries) *entries = 0;
  return walkFolders({""}, [entries](const std::string& dir, Listing& out) -> std::optional<std::vector<std::string>> {
    HttpResponse r = httpSend(ghRequest("GET", dir.empty() ? config.api : ghURL(dir)));
    if (!r.ok) {
      out.ok = false;
      out.detail = failure(r);
      return std::vector<std::string>();
    }
    FolderAnswer folder = readFolder(r.body, dir);
    if (entries) *entries += folder.entries;
    if (!folder.readable) {
      // The service answers an empty repository's contents with this 404.
      if (dir.empty() && r.status == 404 && bodyMember(r.body, "message") == "This repository is empty.")
        return std::nullopt;
      out.ok = false;
      out.detail = r.status == 200 ? "the listing is not a JSON array of entries" : failure(r);
      return std::vector<std::string>();
    }
    if (r.status != 200) {
      out.ok = false;
      out.detail = failure(r);
    }
    // The service shows at most 1,000 entries of a folder and says nothing
    // of the rest: a note beyond them is not known to be gone.
    if (folder.entries >= kFolderListingLimit) {
      out.ok = false;
      out.detail = "the folder " + (dir.empty() ? std::string("of the notes") : dir) +
                   " holds more entries than the service lists";
    }
    for (RemoteNote& note : folder.notes) out.notes.push_back(std::move(note));
    for (std::string& name : folder.refused) out.refused.push_back(std::move(name));
    for (NotANote& skip : folder.skipped) out.skipped.push_back(std::move(skip));
    return std::move(folder.folders);
  });
}

}  // namespace gh

std::string ghFailure(const HttpResponse& response) { return failure(response); }

std::string ghURL(std::string_view name) { return config.api + "/" + percentEncodeSegment(name); }

std::string ghRepoUrl(std::string_view api) {
  while (api.ends_with("/")) api.remove_suffix(1);
  if (!api.ends_with("/contents")) return {};
  api.remove_suffix(std::string_view("/contents").size());
  size_t repos = api.rfind("/repos/");
  if (repos == std::string_view::npos) return {};
  // Exactly owner and repository after "/repos/".
  std::string_view rest = api.substr(repos + 7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size() ||
      rest.find('/', slash + 1) != std::string_view::npos)
    return {};
  return std::string(api);
}

std::string jsonString(std::string_view s) { return "\"" + jsonEscape(s, JsonStyle::Body) + "\""; }

std::string ghDeleteBody(std::string_view message, std::string_view sha) {
  return "{\"message\":" + jsonString(message) + ",\"sha\":" + jsonString(sha) + "}";
}

JsonNote readJsonNote(std::string_view body) {
  JsonNote note;
  std::optional<json> value = firstJsonValue(body);
  if (!value) {
    note.error = "the answer is neither the note nor readable JSON";
    return note;
  }
  std::string type = value->is_object() ? member(*value, "type") : std::string();
  if (type == "symlink" || type == "submodule") {
    note.notANote = true;
    note.error = notANoteKind(type);
    return note;
  }
  if (type != "file") {
    note.error = "the answer does not describe a note (a folder of that name?)";
    return note;
  }
  note.sha = member(*value, "sha");
  std::string encoding = member(*value, "encoding");
  if (encoding != "base64") {
    note.error = "the server did not send the note's content (encoding \"" + encoding + "\")";
    return note;
  }
  note.bytes = base64Decode(member(*value, "content"));
  if (!note.bytes) note.error = "the note's content is not valid base64";
  return note;
}

std::string readSha(std::string_view body) { return bodyMember(body, "sha"); }

std::string readStoredSha(std::string_view body) {
  std::optional<json> answer = firstJsonValue(body);
  if (!answer || !answer->is_object() || !answer->contains("content")) return {};
  return member((*answer)["content"], "sha");
}

FolderAnswer readFolder(std::string_view body, const std::string& dir) {
  FolderAnswer out;
  std::optional<json> value = firstJsonValue(body);
  if (!value || !value->is_array()) return out;
  // Entries that are not objects: not a folder's contents at all.
  if (!std::all_of(value->begin(), value->end(), [](const json& e) { return e.is_object(); })) return out;
  out.readable = true;
  out.entries = value->size();
  for (const json& entry : *value) {
    std::string base = member(entry, "name");
    if (base.empty() || base.find('/') != std::string::npos) continue;
    std::string name = dir.empty() ? base : dir + "/" + base;
    std::string type = member(entry, "type");
    if (type == "dir") {
      if (base != "." && base != ".." && name.find("..") == std::string::npos) out.folders.push_back(name);
    } else if (!name.ends_with(".md")) {
      continue;
    } else if (type == "symlink" || type == "submodule" ||
               (type == "file" && entry.contains("download_url") && entry["download_url"].is_null())) {
      // A submodule is listed as a "file" for backwards compatibility, but
      // without an address to download it from.
      out.skipped.push_back(notANote(name, type == "symlink"));
    } else if (type == "file" && acceptable(name, out.refused)) {
      std::string sha = member(entry, "sha");
      out.notes.push_back({name, sha, sha, sizeOf(entry)});
    }
  }
  return out;
}

TreeAnswer readTree(std::string_view body) {
  TreeAnswer out;
  std::optional<json> value = firstJsonValue(body);
  if (!value || !value->is_object() || !value->contains("tree") || !(*value)["tree"].is_array()) return out;
  const json& tree = (*value)["tree"];
  // Items that are not objects: not a tree at all.
  if (!std::all_of(tree.begin(), tree.end(), [](const json& e) { return e.is_object(); })) return out;
  out.readable = true;
  out.sha = member(*value, "sha");
  out.entries = tree.size();
  if (auto t = value->find("truncated"); t != value->end() && t->is_boolean()) out.truncated = t->get<bool>();
  for (const json& entry : tree) {
    std::string path = member(entry, "path");
    std::string type = member(entry, "type");
    // Mode 120000 is a link (a blob holding its target), type "commit" a submodule.
    bool link = type == "blob" && member(entry, "mode") == "120000";
    if ((link || type == "commit") && path.ends_with(".md") && path.find("..") == std::string::npos) {
      out.listing.skipped.push_back(notANote(path, link));
      continue;
    }
    if (type != "blob" || link) continue;
    std::optional<uint64_t> size = sizeOf(entry);
    out.totalBytes += size.value_or(0);
    if (!path.ends_with(".md") || !acceptable(path, out.listing.refused)) continue;
    std::string sha = member(entry, "sha");
    out.listing.notes.push_back({path, sha, sha, size});
    out.sizes.push_back(size.value_or(0));
  }
  return out;
}

namespace {

/// The head commit where the folders are walked (no tree id to go by): one
/// request, answered without a body while the head stays where it was.
Lineage walkedLineage(const std::string& repo, GhMemo& memo) {
  HeadSha head = ghHeadSha(repo, memo.branch, memo.commit.empty() ? std::string() : memo.etag);
  memo.tree.clear();
  if (head.result == HeadSha::Same) return {Lineage::Kept, {}};
  if (head.result == HeadSha::Failed) return memo.commit.empty() ? Lineage{} : Lineage{Lineage::Failed, head.detail};
  std::string seen = std::exchange(memo.commit, head.sha);
  memo.etag = head.etag;
  if (seen.empty()) return {};
  if (seen == head.sha) return {Lineage::Kept, {}};
  return ghCompare(repo, memo.branch, seen, head.sha);
}

/// The lineage of a listed tree. The tree the last sync saw means nothing
/// changed; only another one costs the branch's head (and, when that is not
/// right on the commit seen last, the comparison of the two).
Lineage treeLineage(const std::string& repo, GhMemo& memo, const std::string& tree) {
  memo.etag.clear();
  if (!memo.commit.empty() && !tree.empty() && tree == memo.tree) return {Lineage::Kept, {}};
  BranchHead head = ghBranchHead(repo, memo.branch);
  if (!head.ok) return memo.commit.empty() ? Lineage{} : Lineage{Lineage::Failed, head.detail};
  std::string seen = std::exchange(memo.commit, head.commit);
  // A head that moved on since the listing: its tree is not the one listed,
  // so the next listing looks again.
  memo.tree = head.tree == tree ? tree : std::string();
  if (seen.empty()) return {};
  if (seen == head.commit || seen == head.parent) return {Lineage::Kept, {}};
  return ghCompare(repo, memo.branch, seen, head.commit);
}

/// The folders walked one by one, the head commit checked first.
Listing walkWithLineage(const std::string& repo, GhMemo& memo, size_t* entries = nullptr) {
  Lineage lineage = walkedLineage(repo, memo);
  Listing listing = listFolders(entries);
  listing.lineage = lineage;
  return listing;
}

}  // namespace

namespace {

Listing listRepository(std::string& memoText) {
  gTree = {};
  std::string repo = ghRepoUrl(config.api);
  if (repo.empty()) return listFolders();
  GhMemo memo = readGhMemo(memoText);
  struct Save {
    std::string& text;
    GhMemo& memo;
    ~Save() { text = formatGhMemo(memo); }
  } save{memoText, memo};
  if (memo.cut > 0 && !memo.branch.empty()) {
    // The tree was too large for one answer last time: walk the folders at
    // once rather than fetch the cut tree again. A repository that has
    // shrunk well below the cut gets the tree again next time.
    size_t entries = 0;
    Listing listing = walkWithLineage(repo, memo, &entries);
    if (listing.ok && entries < memo.cut / 2) memo.cut = 0;
    return listing;
  }
  bool remembered = !memo.branch.empty();
  for (;;) {
    if (memo.branch.empty()) {
      // The contents endpoints read the default branch; so does the listing.
      HttpResponse r = httpSend(ghRequest("GET", repo));
      if (!r.ok || r.status != 200) return {false, repositoryFailure(r), {}, {}};
      memo.branch = bodyMember(r.body, "default_branch");
      if (memo.branch.empty()) return listFolders();
    }
    // A branch name with "/" cannot be one path segment of the trees URL.
    if (memo.branch.find('/') != std::string::npos) return listFolders();
    HttpResponse r =
        httpSend(ghRequest("GET", repo + "/git/trees/" + percentEncodeSegment(memo.branch) + "?recursive=1"));
    if (!r.ok) return {false, failure(r), {}, {}};
    if (r.status == 409) {
      // An empty repository has no tree at all, nor the commit seen last.
      Listing empty;
      if (!memo.commit.empty()) empty.lineage = {Lineage::Rewritten, "the repository holds no commit any more"};
      memo.commit.clear();
      memo.tree.clear();
      return empty;
    }
    if (r.status == 404 && remembered) {
      // The default branch was renamed since it was remembered.
      memo.branch.clear();
      remembered = false;
      continue;
    }
    if (r.status != 200) return {false, failure(r), {}, {}};
    TreeAnswer tree = readTree(r.body);
    if (!tree.readable) return {false, "the tree listing is not readable JSON", {}, {}};
    if (tree.truncated) {
      // Too many entries for one answer: walk the folders instead, and
      // remember to do so from the start next time.
      memo.cut = std::max<size_t>(tree.entries, 2);
      return walkWithLineage(repo, memo);
    }
    gTree = {true, memo.branch, tree.totalBytes, {}};
    for (size_t i = 0; i < tree.listing.notes.size(); ++i) gTree.sizes[tree.listing.notes[i].name] = tree.sizes[i];
    tree.listing.lineage = treeLineage(repo, memo, tree.sha);
    return tree.listing;
  }
}

}  // namespace

Listing ghList(std::string& memo) {
  // The pace of the writes is none of the listing's business.
  std::string pace = takePace(memo);
  Listing listing = listRepository(memo);
  putPace(memo, pace);
  return listing;
}

Folder ghCheckRepository() {
  // The repository itself, or else the top of its contents (a GIT_API that
  // is not of the usual form).
  std::string repo = ghRepoUrl(config.api);
  HttpResponse r = httpSend(ghRequest("GET", repo.empty() ? config.api : repo));
  if (r.ok && r.status == 200) return {Folder::Present, {}};
  if (r.ok && r.status == 404) return {Folder::Absent, "the repository answers " + repositoryFailure(r)};
  return {Folder::Failed, failure(r)};
}

Folder ghCheckFolder(const std::string& name) {
  if (name.empty()) return ghCheckRepository();
  // The contents of a folder come as an array, those of a file as an object.
  HttpResponse r = httpSend(ghRequest("GET", ghURL(name)));
  if (r.ok && r.status == 200) {
    std::optional<json> value = firstJsonValue(r.body);
    if (value && value->is_array()) return {Folder::Present, {}};
    return {Folder::Absent, name + " is not a folder"};
  }
  if (r.ok && r.status == 404) return {Folder::Absent, name + " is not on the remote"};
  return {Folder::Failed, failure(r)};
}

AccountCheck ghCheckAccount() {
  std::string repo = ghRepoUrl(config.api);
  HttpResponse r = httpSend(ghRequest("GET", repo.empty() ? config.api : repo));
  std::string said = describeAnswer(r, {config.token});
  if (std::string message = r.ok ? bodyMember(r.body, "message") : ""; !message.empty())
    said += ": " + escapeForTerminal(scrub(message));
  said += describeAttempts(r);
  // The repository the request named, which a given GIT_API decides.
  std::string name = repo.empty() ? config.api : repo.substr(repo.rfind("/repos/") + 7);
  name = escapeForTerminal(scrub(name));
  if (!r.ok) return {AccountCheck::Unreachable, said};
  if (r.status == 200) return {AccountCheck::Works, "the token may read the repository " + name};
  bool limited = r.header("x-ratelimit-remaining").value_or("") == "0" || !r.retryAdvice.empty();
  if (r.status == 401 || (r.status == 403 && !limited))
    return {AccountCheck::Refused, "GitHub refused the token (" + said + ")"};
  // GitHub also hides a private repository the token may not read this way.
  if (r.status == 404)
    return {AccountCheck::NotFound, "no repository " + name + " that the token may read (" + said + ")"};
  return {AccountCheck::Failed, said};
}

std::optional<std::pair<std::string, std::string>> ghRepositoryOf(std::string_view text) {
  for (std::string_view front : {"https://", "http://", "ssh://git@", "git@"})
    if (text.starts_with(front)) {
      text.remove_prefix(front.size());
      if (text.starts_with("www.")) text.remove_prefix(4);
      if (!text.starts_with("github.com/") && !text.starts_with("github.com:")) return std::nullopt;
      break;
    }
  if (text.starts_with("github.com/")) text.remove_prefix(11);
  if (text.starts_with("github.com:")) text.remove_prefix(11);
  while (text.ends_with("/")) text.remove_suffix(1);
  if (text.ends_with(".git")) text.remove_suffix(4);
  size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size() ||
      text.find('/', slash + 1) != std::string_view::npos)
    return std::nullopt;
  return std::pair{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

namespace {

constexpr SettingKey kGitHubKeys[] = {
    {"GIT_TOKEN", &Config::token, true, true},
    {"GIT_OWNER", &Config::owner, true, true},
    {"GIT_REPO", &Config::repo, true, true},
    {"GIT_API", &Config::api, false, false},
    {"GIT_TOKEN_COMMAND", nullptr, false, false},
};

/// gh and GitHub's runners set the latter two; JT_GIT_TOKEN is jt's own.
constexpr std::string_view kTokenVariables[] = {"JT_GIT_TOKEN", "GH_TOKEN", "GITHUB_TOKEN"};

constexpr SecretSource kGitHubSecrets[] = {
    {&kGitHubKeys[0], &kGitHubKeys[4], kTokenVariables},
};

/// "alice/notes" or the repository's address, typed for the owner or the
/// repository, names both.
void splitRepository(Config& c) {
  for (std::string* typed : {&c.repo, &c.owner})
    if (auto both = ghRepositoryOf(*typed)) {
      std::tie(c.owner, c.repo) = *both;
      return;
    }
}

constexpr Question kGitHubQuestions[] = {
    {"GitHub Personal Access Token", &kGitHubKeys[0], true, {}},
    {"GitHub username (repo owner)", &kGitHubKeys[1], false, {}},
    {"Repository name", &kGitHubKeys[2], false, {}},
};

}  // namespace

const Engine kGitHubEngine = {
    .name = "GITHUB",
    .choice = "GitHub",
    .account = "GitHub",
    .keys = kGitHubKeys,
    .begun = &kGitHubKeys[0],  // GIT_TOKEN
    .questions = kGitHubQuestions,
    .secretSources = kGitHubSecrets,
    .answered = splitRepository,
    .prepare = nullptr,
    .complete =
        [](Config& c) {
          if (c.api.empty()) c.api = std::string(kGitHubApiBase) + "/repos/" + c.owner + "/" + c.repo + "/contents";
        },
    .describe = [](const Config& c) { return "GitHub: " + c.owner + "/" + c.repo; },
    .identity = [](const Config& c) { return "github " + withoutUserInfo(c.api); },
    .secrets = [](const Config& c) { return std::vector<std::string>{c.token}; },
    .newNoteMode = 0644,
    // The contents API has no conditional GET; what the memo keeps is the
    // listing's (see GhMemo).
    .fetch = [](std::string&, const std::string& name, const ContentSink& sink,
                const std::string&) { return ghFetch(name, sink); },
    // Much of a repository comes cheaper in one archive.
    .fetchMany = [](std::string&, const std::vector<FetchJob>& jobs,
                    const std::function<void(size_t index, const Fetched&)>& done) { ghFetchMany(jobs, done); },
    .store = [](std::string& memo, const std::string& name, const ContentSource& source,
                const Expect& expect) { return ghStore(memo, name, source, expect); },
    .remove = [](std::string& memo, const std::string& name, const std::string& expected,
                 const std::string&) { return ghRemove(memo, name, expected); },
    .move = nullptr,
    .list = ghList,
    .sameVersion = [](const std::string& a, const std::string& b) { return !a.empty() && a == b; },
    .checkFolder = [](std::string&, const std::string& folder) { return ghCheckFolder(folder); },
    .checkAccount = ghCheckAccount,
    .warnings = ghTakeWarnings,
    .lineage = ghLineage,
    .differ = nullptr,
    // Git keeps every text it was given: a base comes back by its id.
    .fetchBlob = [](std::string&, const std::string& id, const ContentSink& sink) { return ghFetchBlob(id, sink); },
};

}  // namespace jt
