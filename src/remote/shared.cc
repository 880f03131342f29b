/*
 * Streams a fetched note into the caller's sink, walks a remote's folders, and puts refusals and
 * warnings into words. In a fetch, SinkFeed looks at the answer's head, starts the sink for a
 * wanted answer and passes the chunks on. The caller then checks refused() and the status before
 * finishFetch asks the sink for its digest, as davFetch does. The remaining functions keep no
 * state between calls.
 */
#include "remote/shared.h"

#include <cctype>
#include <deque>
#include <set>

#include "support/escape.h"
#include "support/text.h"
#include "support/url.h"

namespace jt {

Stored folderInTheWay() { return {Stored::Failed, {}, false, "the remote holds a folder of that name", true}; }

namespace {

// The announced Content-Length, when it is a plain number.
std::optional<uint64_t> announcedSize(const HttpResponse& head) {
  std::optional<std::string> length = head.header("Content-Length");
  // At most 18 digits pass, so stoull cannot overflow and throw; a longer, empty or signed value
  // counts as no announced size.
  if (!length || length->empty() || length->size() >= 19 ||
      length->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(*length);
}

}  // namespace

SinkFeed::SinkFeed(const ContentSink& sink, std::function<bool(const HttpResponse& head)> wanted) {
  // Both callbacks hold this object and the sink by reference, so the two must outlive the
  // exchange.
  body_.begin = [this, &sink, wanted = std::move(wanted)](const HttpResponse& head) {
    // Both flags are set anew for each head, so a request repeated with the same feed, as after a
    // 401, does not inherit the first answer's outcome.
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
    // Folders are marked when queued, not when visited, so one reported by two parents is not
    // queued twice and a cycle ends. An empty list just adds nothing, while nullopt above drops
    // the whole queue.
    for (std::string& sub : *subfolders)
      if (seen.insert(sub).second) todo.push_back(std::move(sub));
  }
  return out;
}

std::optional<std::string> plainTextCredentials(std::string_view url, std::string_view what) {
  std::string origin = urlOrigin(url);  // lower case, port spelled out, no user-info
  if (!origin.starts_with("http://")) return std::nullopt;
  const std::string host = asciiLower(parseUrl(url)->host);
  if (host == "localhost" || host == "[::1]") return std::nullopt;
  // The digits-and-dots test keeps a host name such as 127.example.com from passing as loopback.
  if (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos) return std::nullopt;
  return "the " + std::string(what) + " goes to " + escapeForTerminal(origin.substr(7)) +
         " over plain http://, readable by anyone on the way; use an https:// address";
}

std::string answerText(std::string_view body) {
  std::string_view said;
  // <message>, or <prefix:message>, up to the next tag.
  for (size_t at = body.find("message>"); at != std::string_view::npos; at = body.find("message>", at + 1)) {
    size_t open = body.rfind('<', at);
    if (open == std::string_view::npos) continue;
    std::string_view prefix = body.substr(open + 1, at - open - 1);
    // In "<s:message>" the prefix is "s:" and passes; "</s:message>" gives "/s:" and
    // "<errormessage>" gives "error", and both are skipped.
    if (!prefix.empty() && (!prefix.ends_with(':') || prefix.find_first_of(" /<>") != std::string_view::npos))
      continue;
    size_t start = at + 8;
    // Without a following "<" the count is huge and substr clamps it, so the text runs to the end
    // of the body.
    said = body.substr(start, body.find('<', start) - start);
    break;
  }
  if (said.empty() && body.find('<') == std::string_view::npos) said = body.substr(0, body.find('\n'));
  while (!said.empty() && std::isspace(static_cast<unsigned char>(said.front()))) said.remove_prefix(1);
  while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.remove_suffix(1);
  if (said.size() > 200) {
    // said[cut] is the first byte dropped: with a three-byte character at 199 to 201, cut steps
    // back to 199 and the whole character goes.
    size_t cut = 200;
    // Not in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(said[cut]) & 0xC0) == 0x80) --cut;
    std::string_view head = said.substr(0, cut);
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
    return std::string(head) + "\u2026";
  }
  return std::string(said);
}

}  // namespace jt
