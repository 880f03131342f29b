// The fake GitHub's history: commits by id, how two of them relate, the
// branch; and what a test does to a repository's history behind a client's
// back (a force-push, a repository deleted or replaced).

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

#include "support/fake_github.h"

namespace jt::test {
namespace {

using ojson = nlohmann::ordered_json;
using fakegithub::error;

// Each handler hands the link of its own endpoint to error() as the last argument, so a refusal
// names the operation that was asked for.
const char* kCommitsDocs = "https://docs.github.com/rest/commits/commits#get-a-commit";
const char* kCompareDocs = "https://docs.github.com/rest/commits/commits#compare-two-commits";
const char* kBranchDocs = "https://docs.github.com/rest/branches/branches#get-a-branch";

/// The value of one query parameter, when given.
std::optional<std::string> queryValue(const std::string& target, const std::string& name) {
  // Works on the target as sent: nothing is percent-decoded, and the first parameter of that name
  // wins.
  size_t q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string query = target.substr(q + 1);
  // The bound is inclusive so that an empty query or a trailing '&' yields one last empty item.
  // After the final item pos becomes size + 1, which ends the loop.
  for (size_t pos = 0; pos <= query.size();) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string item = query.substr(pos, amp - pos);
    // The name must open the item and be followed by '='. In "per_page=1&page=2" a search for
    // "page" therefore skips the first item and returns "2".
    if (item.starts_with(name + "=")) return item.substr(name.size() + 1);
    pos = amp + 1;
  }
  return std::nullopt;
}

/// A positive number of a query, else `otherwise`.
size_t queryNumber(const std::string& target, const std::string& name, size_t otherwise) {
  std::optional<std::string> value = queryValue(target, name);
  // Six digits at most keep std::stoul from overflowing, and getCompare's page * perPage stays
  // small. A sign, a blank or a letter falls back to the default, as zero does below, so a page
  // number is at least 1.
  if (!value || value->empty() || value->size() > 6 || value->find_first_not_of("0123456789") != std::string::npos)
    return otherwise;
  size_t n = std::stoul(*value);
  return n == 0 ? otherwise : n;
}

/// The sha media type names the commit by its bare id.
bool wantsSha(const RecordedRequest& request) {
  std::string accept = request.header("Accept").value_or("");
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(accept.begin(), accept.end(), accept.begin(), [](unsigned char c) { return std::tolower(c); });
  return accept.find("application/vnd.github.sha") != std::string::npos ||
         accept.find("application/vnd.github.v3.sha") != std::string::npos;
}

}  // namespace

// The default branch's name means the newest commit on it; any other ref has to be a full key of
// allCommits_. That map also holds commits resetBranch took off the branch. The pointer leads into
// the containers, so callers keep mutex_ held while they use it.
const FakeGitHub::Commit* FakeGitHub::findCommit(const std::string& ref) const {
  if (ref == options_.defaultBranch) return commits_.empty() ? nullptr : &commits_.back();
  auto it = allCommits_.find(ref);
  return it == allCommits_.end() ? nullptr : &it->second;
}

// Follows the parent links from `sha`, which comes first, so the list runs newest to oldest. It
// ends at a parent that allCommits_ does not hold, such as the empty one of a first commit. An
// unknown `sha` gives an empty list.
std::vector<std::string> FakeGitHub::ancestry(const std::string& sha) const {
  std::vector<std::string> out;
  for (auto it = allCommits_.find(sha); it != allCommits_.end(); it = allCommits_.find(it->second.parent))
    out.push_back(it->first);
  return out;
}

// Shared by the commit, compare and branch answers, so the three describe a commit alike. A Commit
// has one parent id at most; a first commit, whose parent is empty, gets an empty "parents" array.
ojson FakeGitHub::restCommit(const Commit& c) const {
  std::string base = repoBase();
  std::string html = "https://github.com/" + options_.owner + "/" + options_.repo;
  ojson who = {{"name", "jt fake"}, {"email", "fake@example.com"}, {"date", fakegithub::isoTime(c.time)}};
  ojson parents = ojson::array();
  if (!c.parent.empty())
    parents.push_back(
        {{"sha", c.parent}, {"url", base + "/commits/" + c.parent}, {"html_url", html + "/commit/" + c.parent}});
  return ojson{
      {"url", base + "/commits/" + c.sha},
      {"sha", c.sha},
      {"node_id", "C_fake"},
      {"html_url", html + "/commit/" + c.sha},
      {"comments_url", base + "/commits/" + c.sha + "/comments"},
      {"commit",
       {{"url", base + "/git/commits/" + c.sha},
        {"author", who},
        {"committer", who},
        {"message", c.message},
        {"tree", {{"sha", c.tree}, {"url", base + "/git/trees/" + c.tree}}},
        {"comment_count", 0},
        {"verification", {{"verified", false}, {"reason", "unsigned"}, {"signature", nullptr}, {"payload", nullptr}}}}},
      {"author", nullptr},
      {"committer", nullptr},
      {"parents", parents}};
}

Reply FakeGitHub::getCommit(const std::string& ref, const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  settleSeed();
  // Asked before the lookup, because findCommit would return null for the branch of an empty
  // repository and the answer would be 422 instead of 409.
  if (commits_.empty()) return error(409, "Git Repository is empty.", kCommitsDocs);
  const Commit* c = findCommit(ref);
  if (!c) return error(422, "No commit found for SHA: " + ref, kCommitsDocs);
  if (wantsSha(request)) {
    // The bare id, with the usual ETag (added by finish) for a conditional ask.
    Reply reply;
    reply.headers = {{"Content-Type", "application/vnd.github.sha; charset=utf-8"}};
    reply.body = c->sha;
    return reply;
  }
  ojson body = restCommit(*c);
  // Fixed values: "stats" and "files" stay empty whatever the commit changed.
  body["stats"] = {{"total", 0}, {"additions", 0}, {"deletions", 0}};
  body["files"] = ojson::array();
  return Reply::json(200, body.dump());
}

Reply FakeGitHub::getCompare(const std::string& basehead, const RecordedRequest& request) {
  size_t dots = basehead.find("...");
  if (dots == std::string::npos) return error(404, "Not Found", kCompareDocs);
  // "a...b" gives base "a" and head "b"; the 3 skips the dots.
  std::string baseRef = basehead.substr(0, dots), headRef = basehead.substr(dots + 3);
  std::lock_guard lock(mutex_);
  settleSeed();
  const Commit* base = findCommit(baseRef);
  const Commit* head = findCommit(headRef);
  // An empty repository ends here too when the branch is named, with 404 where getCommit says 409.
  if (!base || !head) return error(404, "Not Found", kCompareDocs);
  std::vector<std::string> ofHead = ancestry(head->sha), ofBase = ancestry(base->sha);
  std::set<std::string> inBase(ofBase.begin(), ofBase.end()), inHead(ofHead.begin(), ofHead.end());
  // ofHead runs newest first, so the first id that base also has is the nearest common ancestor.
  // With base history 4, 3, 2, 1 and head history 5, 2, 1 that is 2, leaving head 1 ahead and base
  // 2 behind.
  auto mergeBase = std::find_if(ofHead.begin(), ofHead.end(), [&](const std::string& s) { return inBase.count(s); });
  if (mergeBase == ofHead.end()) return error(404, "No common ancestor between " + baseRef + " and " + headRef + ".", kCompareDocs);
  // The commits of head that base lacks, oldest first, as GitHub lists them.
  std::vector<std::string> ahead;
  for (const std::string& s : ofHead)
    if (!inBase.count(s)) ahead.push_back(s);
  std::reverse(ahead.begin(), ahead.end());
  size_t behind = std::count_if(ofBase.begin(), ofBase.end(), [&](const std::string& s) { return !inHead.count(s); });
  std::string status = ahead.empty() && behind == 0 ? "identical"
                       : behind == 0                ? "ahead"
                       : ahead.empty()              ? "behind"
                                                    : "diverged";
  size_t perPage = std::min<size_t>(queryNumber(request.target, "per_page", 250), 250);
  size_t page = queryNumber(request.target, "page", 1);
  ojson commits = ojson::array();
  // Pages count from 1. With 3 commits ahead, per_page=2 and page=2, i starts at 2 and stops at 3,
  // giving one commit. A page past the end is an empty list, while ahead_by and total_commits
  // still count them all.
  for (size_t i = (page - 1) * perPage; i < ahead.size() && i < page * perPage; ++i)
    commits.push_back(restCommit(allCommits_.at(ahead[i])));
  std::string html = "https://github.com/" + options_.owner + "/" + options_.repo;
  ojson body = {{"url", repoBase() + "/compare/" + basehead},
                {"html_url", html + "/compare/" + basehead},
                {"permalink_url", html + "/compare/" + base->sha + "..." + head->sha},
                {"diff_url", html + "/compare/" + basehead + ".diff"},
                {"patch_url", html + "/compare/" + basehead + ".patch"},
                {"base_commit", restCommit(*base)},
                {"merge_base_commit", restCommit(allCommits_.at(*mergeBase))},
                {"status", status},
                {"ahead_by", ahead.size()},
                {"behind_by", behind},
                {"total_commits", ahead.size()},
                {"commits", commits},
                {"files", ojson::array()}};
  return Reply::json(200, body.dump());
}

Reply FakeGitHub::getBranch(const std::string& branch) {
  std::lock_guard lock(mutex_);
  settleSeed();
  // The default branch is the one branch there is, and without a commit it does not exist either.
  if (branch != options_.defaultBranch || commits_.empty()) return error(404, "Branch not found", kBranchDocs);
  std::string base = repoBase() + "/branches/" + branch;
  std::string html = "https://github.com/" + options_.owner + "/" + options_.repo + "/tree/" + branch;
  ojson body = {{"name", branch},
                {"commit", restCommit(commits_.back())},
                {"_links", {{"self", base}, {"html", html}}},
                {"protected", false},
                {"protection", {{"enabled", false}, {"required_status_checks", {{"enforcement_level", "off"},
                                                                               {"contexts", ojson::array()},
                                                                               {"checks", ojson::array()}}}}},
                {"protection_url", base + "/protection"}};
  return Reply::json(200, body.dump());
}

// ---- what a test does behind the client's back ----------------------------------

void FakeGitHub::resetBranch(const std::string& commit) {
  std::lock_guard lock(mutex_);
  settleSeed();
  // Settling has to come before commits_ and dirty_ are cleared below, while the old state is
  // still there to settle.
  settle();
  auto target = allCommits_.find(commit);
  // Thrown before anything is cleared, so an unknown id leaves the repository's branch and files
  // in place. The branch name is not accepted here, only a commit id.
  if (target == allCommits_.end()) throw std::invalid_argument("FakeGitHub::resetBranch: unknown commit " + commit);
  std::vector<std::string> chain = ancestry(commit);
  commits_.clear();
  // ancestry() runs newest first, so it is walked backwards: commits_.back() must be the head, as
  // findCommit and getBranch read it. allCommits_ is not touched, which keeps the abandoned
  // commits known by id.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) commits_.push_back(allCommits_.at(*it));
  // The files are those of the commit's tree again.
  files_.clear();
  dirs_.clear();
  // Indexing creates the root folder's entry, which must exist even when the tree is empty.
  dirs_[""];
  dirty_.clear();
  // Rebuilds dirs_ and files_ from the stored trees, calling itself for each sub-folder. An item
  // "b.md" in "sub" becomes dirs_["sub"]["b.md"] and files_["sub/b.md"]. The at() calls throw if a
  // tree or blob of an older commit is no longer stored, so those maps must keep what past commits
  // name.
  std::function<void(const std::string&, const std::string&)> load = [&](const std::string& tree,
                                                                         const std::string& dir) {
    for (const TreeItem& item : trees_.at(tree)) {
      std::string path = dir.empty() ? item.name : dir + "/" + item.name;
      dirs_[dir][item.name] = Entry{item.tree, item.sha, item.tree ? 0 : item.size};
      if (item.tree) {
        dirs_[path];
        load(item.sha, path);
      } else {
        files_[path] = Blob{blobs_.at(item.sha), item.sha};
      }
    }
  };
  load(target->second.tree, "");
  // The root id is taken from the commit itself; it matches the folders just loaded, so dirty_ can
  // stay empty.
  root_ = target->second.tree;
}

void FakeGitHub::deleteRepository() {
  std::lock_guard lock(mutex_);
  files_.clear();
  dirs_.clear();
  dirs_[""];
  // With root_ emptied below, the root folder is marked dirty, unlike in resetBranch, where its id
  // is known.
  dirty_ = {""};
  root_.clear();
  trees_.clear();
  commits_.clear();
  // Here the commits known by id go as well, so an old id is not found after createRepository.
  allCommits_.clear();
  blobs_.clear();
  seeded_ = false;
  gone_ = true;
}

void FakeGitHub::createRepository() {
  std::lock_guard lock(mutex_);
  // The contents were already dropped by deleteRepository, so the repository comes back empty.
  gone_ = false;
}

void FakeGitHub::replaceBy(FakeGitHub& other) {
  // Takes both mutexes without risk of deadlock when two fakes replace each other at once. `other`
  // must be a different object, since one mutex cannot be locked twice.
  std::scoped_lock lock(mutex_, other.mutex_);
  other.settleSeed();
  // `other` is settled before the copy, so its trees and root id match its files and dirty_ can be
  // cleared here.
  other.settle();
  files_ = other.files_;
  dirs_ = other.dirs_;
  dirty_.clear();
  root_ = other.root_;
  trees_ = other.trees_;
  commits_ = other.commits_;
  allCommits_ = other.allCommits_;
  blobs_ = other.blobs_;
  // The serial does not go backwards: with 5 here and 2 in `other` it stays 5.
  commitSerial_ = std::max(commitSerial_, other.commitSerial_);
  seeded_ = false;
  gone_ = false;
}

}  // namespace jt::test
