#pragma once
// The one HTTP client of the process: a single libcurl easy handle created on
// first use and reused by every request, so a run keeps one connection.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jt {

struct HttpRequest {
  std::string method;
  std::string url;  ///< sent exactly as built: escapes and dot segments kept
  std::vector<std::pair<std::string, std::string>> headers;  ///< in this order
  std::optional<std::string> body;  ///< sent with its Content-Length when present
};

struct HttpResponse {
  bool ok = false;      ///< a whole answer arrived (status line and body)
  std::string error;    ///< transport failure, when !ok
  long status = 0;      ///< final status after redirects
  std::string reason;   ///< the status line's reason phrase
  std::string body;     ///< the body, unless a sink took it
};

/// Receives the final answer's body as it arrives. Returning false aborts the
/// exchange (the response is then !ok).
using BodySink = std::function<bool(long status, std::string_view chunk)>;

/// Sends one request and waits for the whole answer, within the 30-s limit.
HttpResponse httpSend(const HttpRequest& request, const BodySink& sink = nullptr);

/// Seconds allowed for one exchange, body included. Tests shorten it.
void setHttpTimeout(long seconds);

/// "HTTP 404 Not Found" style text, or the transport error, for messages.
std::string describe(const HttpResponse& response);

}  // namespace jt
