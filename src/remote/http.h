#pragma once
// The one HTTP client of the process: a single libcurl easy handle created on
// first use and reused by every request, so a run keeps one connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jt {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// Answers read whole into memory (listings, look-ups, error bodies) stop
/// here; a note's own bytes go to a sink and are never held whole. The
/// largest real one, a recursive git tree, is documented at 7 MB.
inline constexpr size_t kMaxAnswerBytes = 16u << 20;

/// A request body produced while it is sent, so a note of any size goes out
/// in constant memory.
struct BodySource {
  uint64_t size = 0;  ///< the exact number of bytes `read` delivers in all
  /// Fills up to `max` bytes; returns how many (0 only at the end), or -1 on
  /// an error, which aborts the request.
  std::function<long(char* buf, size_t max)> read;
  /// Starts over from the first byte (for a same-origin redirect or a retry).
  std::function<bool()> rewind;
};

/// Credentials that libcurl sends. Basic goes out with the first request;
/// Digest needs the server's challenge first, so it costs a round trip.
/// Neither is sent to another host after a redirect.
struct HttpAuth {
  enum Scheme { None, Basic, Digest } scheme = None;
  std::string user;
  std::string pass;
};

struct HttpRequest {
  std::string method;
  std::string url;       ///< sent exactly as built: escapes and dot segments kept
  HttpHeaders headers{};  ///< in this order
  std::optional<std::string> body{};  ///< sent with its Content-Length when present
  BodySource* source = nullptr;       ///< a streamed body instead of `body`
  /// The request may be sent again after a failure that may have reached the
  /// server (a reset or timeout, 502/503/504, a rate limit). GET, PROPFIND and
  /// HEAD always are; the engines set it for writes that a version guard
  /// makes harmless to repeat. A connection that was refused is retried
  /// whatever the method, since nothing was sent.
  bool repeatable = false;
  /// false: a redirect is not followed but comes back as the answer, for a
  /// caller that decides itself where (and with which headers) to go next.
  bool followRedirects = true;
  HttpAuth auth{};
};

struct HttpResponse {
  bool ok = false;       ///< a whole answer arrived (status line and body)
  std::string error;     ///< transport failure, when !ok
  long status = 0;       ///< final status after redirects
  std::string url;       ///< the URL that gave the final answer (after redirects)
  std::string reason;    ///< the status line's reason phrase
  HttpHeaders headers;   ///< of the final answer, in order
  std::string body;      ///< the body, unless a sink took it
  int attempts = 1;      ///< how many times the request was sent
  /// When to try again, for a server that asked for a wait too long to make
  /// here (an exhausted rate limit), in words; empty otherwise.
  std::string retryAdvice;
  /// ...and that moment, in seconds since the epoch; 0 otherwise.
  long long retryAt = 0;

  /// The first header of that name (ASCII case ignored), value trimmed.
  std::optional<std::string> header(std::string_view name) const;
};

/// Where a streamed answer's body goes. `begin` is called once per attempt
/// before the body of the final answer (with its status and headers filled
/// in, the body empty); it returns true to take the body through `write`,
/// false to leave it in HttpResponse::body (capped at kMaxAnswerBytes). A
/// retried request calls `begin` again, so a sink starts over there. `write`
/// returning false aborts the exchange (the response is then !ok).
struct BodySink {
  std::function<bool(const HttpResponse& head)> begin;
  std::function<bool(std::string_view chunk)> write;
};

/// The longest wait, in seconds, that a rate limit gets here before the
/// request is tried again; a longer one fails at once, saying until when.
inline constexpr long kLongestRateWait = 10;

/// Sends one request and waits for the whole answer, as long as the
/// transfer keeps moving (see setHttpTimeout). GET, HEAD and PROPFIND follow
/// redirects (never from https to http); any other method follows only
/// redirects within the same origin, and a redirect elsewhere is a failure.
HttpResponse httpSend(const HttpRequest& request, const BodySink* sink = nullptr);

/// `url` moved as a redirect moved `from` to `to`: the end that `from` and
/// `to` have in common stays, the front of `from` becomes the front of `to`.
/// Nothing when `url` does not begin with that front.
std::optional<std::string> movedLike(std::string_view url, std::string_view from, std::string_view to);

/// Seconds an attempt may go on moving less than 1 KB a second before it
/// fails (connecting gives up after 10 s, or this when shorter). There is no
/// limit on the whole: a large note on a slow link takes as long as it takes.
/// Tests shorten it. Returns the value it replaces.
long setHttpTimeout(long seconds);

/// Milliseconds before the first retry (doubled for the next). Tests shorten
/// it. Returns the value it replaces.
long setHttpRetryDelay(long milliseconds);

/// While it lives, the requests of the calling thread share one budget of
/// silence: connecting, waiting for an answer, the pauses between tries and
/// a body that stops arriving all count against it, and once it is spent a
/// request that is not moving gives up (and none is sent again). A body that
/// keeps arriving goes on under the usual limits. For a step that a person
/// is waiting on, the pull before the editor: a remote that does not answer
/// costs `within`, not three times the usual limits.
class HttpDeadline {
 public:
  explicit HttpDeadline(std::chrono::milliseconds within);
  ~HttpDeadline();
  HttpDeadline(const HttpDeadline&) = delete;
  HttpDeadline& operator=(const HttpDeadline&) = delete;

  /// A request of this thread was cut short because the budget was spent.
  bool reached() const { return reached_; }
  /// ...after the answer had begun (a body that stopped arriving).
  bool stalled() const { return stalled_; }
  /// "10 seconds", for messages.
  std::string words() const;

 private:
  friend struct DeadlineAccess;
  HttpDeadline* outer_;
  std::chrono::milliseconds within_;
  std::chrono::steady_clock::time_point until_;
  bool reached_ = false;
  bool stalled_ = false;
};

/// Called during transfers with bytes done and expected (0 when unknown) of
/// the current request's download and upload. Empty: nothing is called.
using TransferProgress = std::function<void(uint64_t down, uint64_t downTotal, uint64_t up, uint64_t upTotal)>;
void setTransferProgress(TransferProgress progress);

/// The calling thread's transfers show no progress and no wait notice (a
/// thread of a parallel batch: the terminal belongs to the main thread).
void quietTransfers();

/// "HTTP 404 Not Found" style text, or the transport error, with the number
/// of attempts when there was more than one; for messages. What came from
/// outside (the reason phrase, an error that may quote the server) has the
/// `secrets` masked first, then is escaped for the terminal.
std::string describe(const HttpResponse& response, std::initializer_list<std::string_view> secrets = {});

/// Until when (seconds since the epoch) the server takes no further request:
/// a rate limit that asked for a longer wait than kLongestRateWait, or an
/// answer that spent the last request of GitHub's quota
/// (x-ratelimit-remaining 0, until x-ratelimit-reset). 0: no such word.
long long quietUntil(const HttpResponse& response);

/// describe() in two halves, for a caller that puts the server's own message
/// between them: what the answer was, then how many attempts and when to try
/// again (", after 3 attempts", or empty).
std::string describeAnswer(const HttpResponse& response, std::initializer_list<std::string_view> secrets = {});
std::string describeAttempts(const HttpResponse& response);

}  // namespace jt
