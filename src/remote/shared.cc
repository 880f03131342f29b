#include "remote/shared.h"

#include <deque>
#include <set>

#include "support/escape.h"

namespace jt {

Stored folderInTheWay() { return {Stored::Failed, {}, false, "the remote holds a folder of that name", true}; }

namespace {

// The announced Content-Length, when it is a plain number.
std::optional<uint64_t> announcedSize(const HttpResponse& head) {
  std::optional<std::string> length = head.header("Content-Length");
  if (!length || length->empty() || length->size() >= 19 ||
      length->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(*length);
}

}  // namespace

SinkFeed::SinkFeed(const ContentSink& sink, std::function<bool(const HttpResponse& head)> wanted) {
  body_.begin = [this, &sink, wanted = std::move(wanted)](const HttpResponse& head) {
    taken_ = wanted(head);
    // A sink that refuses to start (an announced size past the listed one, a
    // full disk) ends the exchange at the first byte: the body is neither
    // written nor held in memory.
    refused_ = taken_ && !sink.start(announcedSize(head));
    return taken_;
  };
  body_.write = [this, &sink](std::string_view chunk) {
    if (!refused_ && sink.write(chunk)) return true;
    refused_ = true;
    return false;
  };
}

Fetched finishFetch(const ContentSink& sink) {
  std::string digest = sink.finish();
  if (digest.empty()) return {Fetched::Failed, {}, {}, sink.error()};
  return {Fetched::Found, {}, digest, {}};
}

Listing walkFolders(
    const std::vector<std::string>& start,
    const std::function<std::optional<std::vector<std::string>>(const std::string& folder, Listing& out)>& visit) {
  Listing out;
  std::deque<std::string> todo(start.begin(), start.end());
  std::set<std::string> seen(start.begin(), start.end());
  while (!todo.empty()) {
    std::string folder = std::move(todo.front());
    todo.pop_front();
    std::optional<std::vector<std::string>> subfolders = visit(folder, out);
    if (!subfolders) break;
    for (std::string& sub : *subfolders)
      if (seen.insert(sub).second) todo.push_back(std::move(sub));
  }
  return out;
}

std::optional<std::string> plainTextCredentials(std::string_view url, std::string_view what) {
  std::string origin = urlOrigin(url);  // lower case, port spelled out, no user-info
  if (!origin.starts_with("http://")) return std::nullopt;
  std::string host = origin.substr(7, origin.rfind(':') - 7);
  if (host == "localhost" || host == "[::1]") return std::nullopt;
  if (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos) return std::nullopt;
  return "the " + std::string(what) + " goes to " + escapeForTerminal(origin.substr(7)) +
         " over plain http://, readable by anyone on the way; use an https:// address";
}

}  // namespace jt
