#pragma once
// A recording HTTP/1.1 server on 127.0.0.1 that answers from a script. It
// takes any method (PROPFIND, MKCOL, MOVE...), keeps every request exactly as
// it arrived, and can break an answer off or stall it, for the failure paths.
// Each answer closes its connection.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace jt::test {

struct ScriptedReply {
  int status = 200;
  std::string reason;  ///< empty: the usual phrase for the status
  std::vector<std::pair<std::string, std::string>> headers;  ///< sent as given, in order
  std::string body;
  /// Declare the whole body's Content-Length but send only this many bytes of
  /// it, then close the connection (a body that breaks off).
  std::optional<size_t> cutAfter;
  /// Before closing, keep the connection open this long without sending.
  int stallMs = 0;
  /// A body made while it is sent, instead of `body` (see Reply::stream).
  std::function<bool(std::string& piece)> stream{};
};

class ScriptedServer {
 public:
  using Responder = std::function<ScriptedReply(const RecordedRequest&)>;

  /// Listens on a free port of 127.0.0.1 at once.
  ScriptedServer();
  /// Stops listening and cuts a stalled answer short.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return server_->port(); }
  /// "http://127.0.0.1:PORT"
  std::string url() const;

  /// Queues one answer; queued answers are used first, in order.
  void reply(ScriptedReply reply);
  /// Answers every request that finds the queue empty.
  void setResponder(Responder responder);
  /// Without a queued answer or responder: 404 with an empty body.

  /// The requests received so far, in order.
  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  Reply answerFor(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::deque<ScriptedReply> queue_;
  Responder responder_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace jt::test
