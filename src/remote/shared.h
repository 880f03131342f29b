#pragma once
// The plumbing both engines share: an answer's body streamed into the
// caller's ContentSink, how a fetch ends once the bytes are there, and the
// folder-by-folder walk of a listing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/http.h"
#include "remote/remote.h"

namespace jt {

/// Feeds the body of an answer that `wanted` accepts into `sink`, started
/// with the size the answer announces. Any other answer's body stays in the
/// response, for its message.
class SinkFeed {
 public:
  SinkFeed(const ContentSink& sink, std::function<bool(const HttpResponse& head)> wanted);
  SinkFeed(const SinkFeed&) = delete;
  SinkFeed& operator=(const SinkFeed&) = delete;

  const BodySink* body() const { return &body_; }
  /// The body went to the sink.
  bool taken() const { return taken_; }
  /// The sink refused to start or to take bytes: a full disk, say, or more
  /// than the listing announced; the sink tells why.
  bool refused() const { return refused_; }

 private:
  BodySink body_;
  bool taken_ = false;
  bool refused_ = false;
};

/// The end of a fetch whose bytes all went to `sink`: Found with the digest
/// the sink computed (the version is the caller's to set), or Failed with why
/// the sink failed.
[[nodiscard]] Fetched finishFetch(const ContentSink& sink);

/// The outcome of a write refused because the remote holds a folder of the
/// note's name: no retry can help, and the caller says what the user can do.
[[nodiscard]] Stored folderInTheWay();

/// What an error answer's body says, in short: the text of its "message"
/// element (a WebDAV server's <s:message>), else its first line when it is
/// not markup; at most 200 bytes, empty when there is nothing to quote. Raw:
/// the caller masks and escapes it.
[[nodiscard]] std::string answerText(std::string_view body);

/// Lists a remote one folder at a time, breadth first from the folders in
/// `start` ("" is the notes folder), each folder once. `visit` adds one
/// folder's notes to the listing and returns its sub-folders, or nothing to
/// end the walk there.
[[nodiscard]] Listing walkFolders(
    const std::vector<std::string>& start,
    const std::function<std::optional<std::vector<std::string>>(const std::string& folder, Listing& out)>& visit);

/// The warning for credentials (`what`, as the user knows them) about to go
/// to `url`: nothing when it is https://, or plain http:// to this machine
/// itself (127.0.0.0/8, ::1, localhost), where nobody reads along.
[[nodiscard]] std::optional<std::string> plainTextCredentials(std::string_view url, std::string_view what);

}  // namespace jt
