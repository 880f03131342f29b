// What the GitHub engine keeps between runs (the memo) and how it tells a
// branch that went on from one that was rewritten: a force-push of an older
// commit, a repository deleted and made anew, another one under the name.

#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "config/config.h"
#include "remote/github.h"
#include "remote/http.h"
#include "support/escape.h"
#include "support/text.h"

namespace jt {
namespace {

using nlohmann::json;

std::optional<json> parsed(std::string_view body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string stringAt(const json& value, std::initializer_list<std::string_view> path) {
  const json* at = &value;
  for (std::string_view key : path) {
    if (!at->is_object()) return {};
    auto it = at->find(std::string(key));
    if (it == at->end()) return {};
    at = &*it;
  }
  return at->is_string() ? at->get<std::string>() : std::string();
}

/// The first parent of a commit object ("parents": [{"sha"}]).
std::string firstParent(const json& commit) {
  if (!commit.is_object()) return {};
  auto parents = commit.find("parents");
  if (parents == commit.end() || !parents->is_array() || parents->empty()) return {};
  return stringAt((*parents)[0], {"sha"});
}

/// A commit id, shortened as people know them.
std::string shortId(const std::string& sha) { return escapeForTerminal(sha.substr(0, 7)); }

/// A git object id as the service writes it: 40 hex digits, nothing else.
bool isObjectId(const std::string& s) {
  return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

GhMemo readGhMemo(std::string_view text) {
  GhMemo memo;
  std::istringstream in{std::string(text)};
  in >> memo.branch;
  for (std::string key, value; in >> key >> value;) {
    if (key == "truncated") {
      if (value.size() < 10 && value.find_first_not_of("0123456789") == std::string::npos) memo.cut = std::stoul(value);
    } else if (key == "commit") {
      memo.commit = isObjectId(value) ? value : std::string();
    } else if (key == "tree") {
      memo.tree = isObjectId(value) ? value : std::string();
    } else if (key == "etag") {
      memo.etag = value;
    }
  }
  return memo;
}

std::string formatGhMemo(const GhMemo& memo) {
  // Branch names hold no blank (git refuses them), nor does any value here.
  std::string out = memo.branch;
  if (memo.cut > 0) out += " truncated " + std::to_string(memo.cut);
  if (!memo.commit.empty()) out += " commit " + memo.commit;
  if (!memo.tree.empty()) out += " tree " + memo.tree;
  if (!memo.etag.empty() && memo.etag.find(' ') == std::string::npos) out += " etag " + memo.etag;
  return out;
}

Lineage ghCompare(const std::string& repo, const std::string& branch, const std::string& base,
                  const std::string& head) {
  HttpResponse r = httpSend(ghRequest("GET", repo + "/compare/" + percentEncodeSegment(base) + "..." +
                                                 percentEncodeSegment(head) + "?per_page=1"));
  // The service answers 404 for a commit the repository does not hold.
  if (r.ok && r.status == 404)
    return {Lineage::Rewritten, "the repository no longer holds the commit " + shortId(base) + " of the last sync"};
  if (!r.ok || r.status != 200) return {Lineage::Failed, ghFailure(r)};
  std::optional<json> answer = parsed(r.body);
  std::string status = answer ? stringAt(*answer, {"status"}) : std::string();
  if (status == "identical" || status == "ahead") return {Lineage::Kept, {}};
  if (status == "behind" || status == "diverged")
    return {Lineage::Rewritten, "the branch " + escapeForTerminal(branch) + " no longer holds the commit " +
                                    shortId(base) + " of the last sync"};
  return {Lineage::Failed, "the comparison of two commits is not readable"};
}

BranchHead ghBranchHead(const std::string& repo, const std::string& branch) {
  BranchHead out;
  HttpResponse r = httpSend(ghRequest("GET", repo + "/branches/" + percentEncodeSegment(branch)));
  if (!r.ok || r.status != 200) {
    out.detail = ghFailure(r);
    return out;
  }
  std::optional<json> answer = parsed(r.body);
  if (answer && answer->is_object() && answer->contains("commit")) {
    const json& commit = (*answer)["commit"];
    out.commit = stringAt(commit, {"sha"});
    out.tree = stringAt(commit, {"commit", "tree", "sha"});
    out.parent = firstParent(commit);
  }
  out.ok = isObjectId(out.commit);
  if (!out.ok) out.detail = "the branch's answer names no commit";
  return out;
}

HeadSha ghHeadSha(const std::string& repo, const std::string& branch, const std::string& etag) {
  HttpRequest request = ghRequest("GET", repo + "/commits/" + percentEncodeSegment(branch));
  request.headers.emplace_back("Accept", "application/vnd.github.sha");
  if (!etag.empty()) request.headers.emplace_back("If-None-Match", etag);
  HttpResponse r = httpSend(request);
  HeadSha out;
  if (r.ok && r.status == 304 && !etag.empty()) {
    out.result = HeadSha::Same;
    out.etag = etag;
    return out;
  }
  std::string sha = r.body.substr(0, r.body.find_last_not_of(" \r\n") + 1);
  if (!r.ok || r.status != 200 || !isObjectId(sha)) {
    out.detail = r.ok && r.status == 200 ? "the head commit's answer is not a commit id" : ghFailure(r);
    return out;
  }
  out.result = HeadSha::Changed;
  out.sha = sha;
  out.etag = r.header("ETag").value_or("");
  return out;
}

Lineage ghLineage(std::string& memoText) {
  std::string repo = ghRepoUrl(config.api);
  GhMemo memo = readGhMemo(memoText);
  if (repo.empty() || memo.commit.empty() || memo.branch.empty()) return {};
  return ghCompare(repo, memo.branch, memo.commit, memo.branch);
}

void ghNoteWrite(std::string& memoText, std::string_view answer) {
  GhMemo memo = readGhMemo(memoText);
  if (memo.commit.empty()) return;
  std::optional<json> value = parsed(answer);
  if (!value || !value->is_object() || !value->contains("commit")) return;
  const json& commit = (*value)["commit"];
  // A write on top of the commit seen last: the head is still one this run
  // knows, so an unchanged remote stays one request away. A write on top of
  // anything else leaves the memo to the next listing to check.
  std::string sha = stringAt(commit, {"sha"});
  if (firstParent(commit) != memo.commit || !isObjectId(sha)) return;
  memo.commit = sha;
  if (!memo.tree.empty()) memo.tree = stringAt(commit, {"tree", "sha"});
  memoText = formatGhMemo(memo);
}

}  // namespace jt
