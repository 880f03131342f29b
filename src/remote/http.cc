#include "remote/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/escape.h"
#include "support/io.h"
#include "support/secrets.h"
#include "support/text.h"
#include "support/url.h"

namespace jt {

/// What the requests read of the thread's HttpDeadline.
struct DeadlineAccess {
  static std::chrono::steady_clock::time_point until(const HttpDeadline& d) { return d.until_; }
  static long leftMs(const HttpDeadline& d) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d.until_ - std::chrono::steady_clock::now()).count());
  }
  /// The attempt failed (or is not made) because the time is up.
  static void cutShort(HttpDeadline& d, HttpResponse& response, const std::string& url, bool answered);
};

namespace {

long gTimeoutSeconds = 30;
long gRetryDelayMs = 250;
TransferProgress gProgress;

// Tries of one request, and how long each may take to connect: a server that
// does not answer costs 3 x 10 s, not 3 x the whole time limit.
constexpr int kAttempts = 3;
constexpr long kConnectTimeoutSeconds = 10;
// Past the deadline, an answer that has not moved for this long gives up.
constexpr auto kStalled = std::chrono::seconds(2);
// An answer slower than this gets a line on the terminal saying what jt is
// waiting for.
constexpr auto kSlowAnswer = std::chrono::milliseconds(1000);

struct CurlHandle {
  CURL* handle = nullptr;
  CurlHandle() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) handle = curl_easy_init();
  }
  ~CurlHandle() {
    if (!handle) return;
    curl_easy_cleanup(handle);
    curl_global_cleanup();
  }
};

// Created on the first request only: commands that send nothing never pay for
// curl or TLS start-up. Kept for the whole run so its connection is reused.
// Set in the threads of a parallel batch: their transfers show no progress
// and no wait notice, which belong to the thread that runs the program.
thread_local bool tQuiet = false;

CURL* sharedHandle() {
  // A thread of a parallel batch has a handle, and a connection, of its own.
  thread_local CurlHandle handle;
  return handle.handle;
}

// Digest requests have a handle of their own that is never reset: libcurl
// keeps the server's nonce in it and answers with credentials at once. A
// fresh handle would send each request first without them, and a write with
// an empty body (libcurl's way to learn the challenge) that a server such as
// chezdav carries out before it asks for credentials. One per thread, as the
// shared handle: a parallel batch must not share a handle.
CURL* digestHandle() {
  thread_local CurlHandle handle;
  return handle.handle;
}

/// A Digest exchange has succeeded on this thread's digestHandle(): it holds
/// a nonce.
thread_local bool gDigestReady = false;

/// The innermost HttpDeadline alive on this thread. A scoped holder rather
/// than a field of HttpRequest: the step it bounds (the pull before the
/// editor) reaches the HTTP layer through the engines, whose operations have
/// no room for it, and what it bounds is the whole step, not one request.
thread_local HttpDeadline* tDeadline = nullptr;

/// What a previous request on a handle that is not reset may have set.
void clearRequestOptions(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

/// host[:port] of a URL, without the user and password it may carry, made
/// safe for the terminal.
std::string hostOf(std::string_view url) { return escapeForTerminal(urlHostPort(url)); }

/// "waiting for HOST… (attempt N of 3)", shown on a terminal while an answer
/// is slow to come and for every retry, and erased once the answer begins.
struct WaitNotice {
  std::string text;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool shown = false;
  bool answered = false;

  void show() {
    if (answered) return;
    showStatus(text);
    shown = true;
  }
  void answer() {
    answered = true;
    if (shown) clearStatus();
    shown = false;
  }
};

/// What one attempt needs in the callbacks.
struct Exchange {
  const BodySink* sink = nullptr;
  CURL* curl = nullptr;
  HttpResponse* response = nullptr;
  bool began = false;     ///< the sink's begin() was asked for this attempt
  bool toSink = false;    ///< ...and it takes the body
  bool tooLarge = false;  ///< a body kept in memory passed kMaxAnswerBytes
  const BodySource* source = nullptr;
  WaitNotice* notice = nullptr;
  uint64_t moved = 0;  ///< bytes both ways so far, and when that last changed
  std::chrono::steady_clock::time_point movedAt = std::chrono::steady_clock::now();
  bool cut = false;    ///< given up at the thread's deadline
};

bool beginBody(Exchange* ex) {
  ex->began = true;
  if (!ex->sink || !ex->sink->begin) return true;
  curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &ex->response->status);
  ex->toSink = ex->sink->begin(*ex->response);
  return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (!ex->began) beginBody(ex);
  if (ex->toSink) return ex->sink->write(std::string_view(data, n)) ? n : 0;
  std::string& body = ex->response->body;
  if (body.size() + n > kMaxAnswerBytes) {
    ex->tooLarge = true;
    return 0;
  }
  // Grown to the cap at most, never doubled past it.
  if (body.size() + n > body.capacity())
    body.reserve(std::min(kMaxAnswerBytes, std::max(body.size() + n, body.capacity() * 2)));
  body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Each answer of a redirect chain (and an interim 100) starts with its
  // status line; what follows the last one is the answer that counts.
  if (line.starts_with("HTTP/")) {
    if (ex->notice) ex->notice->answer();
    size_t sp = line.find(' ');
    size_t sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    ex->response->reason = sp2 == std::string_view::npos ? std::string() : trimmed(line.substr(sp2 + 1));
    ex->response->headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0 && line[0] != ' ' && line[0] != '\t')
    ex->response->headers.emplace_back(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  return n;
}

size_t onRead(char* buf, size_t size, size_t count, void* user) {
  auto* source = static_cast<const BodySource*>(user);
  long n = source->read(buf, size * count);
  return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* source = static_cast<const BodySource*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return source->rewind && source->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* ex = static_cast<Exchange*>(user);
  if (tDeadline) {
    auto now = std::chrono::steady_clock::now();
    if (auto moved = static_cast<uint64_t>(dlNow + ulNow); moved != ex->moved) {
      ex->moved = moved;
      ex->movedAt = now;
    }
    if (now >= DeadlineAccess::until(*tDeadline) && now - ex->movedAt >= kStalled) {
      ex->cut = true;
      return 1;
    }
  }
  if (WaitNotice* notice = ex->notice;
      notice && !notice->shown && !notice->answered && std::chrono::steady_clock::now() - notice->since >= kSlowAnswer)
    notice->show();
  if (gProgress && !tQuiet)
    gProgress(static_cast<uint64_t>(dlNow), static_cast<uint64_t>(dlTotal), static_cast<uint64_t>(ulNow),
              static_cast<uint64_t>(ulTotal));
  return 0;
}

bool hasHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (equalsIgnoringAsciiCase(key, name)) return true;
  return false;
}

/// Methods that only read: they follow redirects anywhere on the web and are
/// always safe to repeat.
bool onlyReads(std::string_view method) { return method == "GET" || method == "HEAD" || method == "PROPFIND"; }

/// Seconds to wait that the answer asks for (Retry-After, or GitHub's
/// rate-limit reset), or nothing when it asks for none.
std::optional<long> askedWait(const HttpResponse& r) {
  if (auto after = r.header("Retry-After")) {
    if (!after->empty() && after->find_first_not_of("0123456789") == std::string::npos)
      return after->size() > 9 ? 999999999L : std::stol(*after);
    if (std::optional<time_t> at = httpDate(*after)) return std::max<long>(0, *at - time(nullptr));
  }
  auto remaining = r.header("x-ratelimit-remaining");
  auto reset = r.header("x-ratelimit-reset");
  if (remaining && *remaining == "0" && reset && !reset->empty() && reset->size() < 15 &&
      reset->find_first_not_of("0123456789") == std::string::npos)
    return std::max<long>(0, std::stol(*reset) - time(nullptr));
  return std::nullopt;
}

/// GitHub's limit on how fast requests come (content-creating ones above
/// all), told by its message, with or without a Retry-After.
bool secondaryLimit(const HttpResponse& r) {
  return (r.status == 403 || r.status == 429) &&
         asciiLower(r.body.substr(0, 4096)).find("secondary rate limit") != std::string::npos;
}

bool isRateLimit(const HttpResponse& r) {
  return (r.status == 403 || r.status == 429) &&
         (r.header("Retry-After") || (r.header("x-ratelimit-remaining").value_or("") == "0") || secondaryLimit(r));
}

/// The wait a rate limit asks for; GitHub asks for a minute at least after
/// a secondary limit that names none.
long rateLimitWait(const HttpResponse& r) {
  constexpr long kSecondaryWait = 60;
  return askedWait(r).value_or(secondaryLimit(r) ? kSecondaryWait : 0);
}

std::string localClock(long secondsFromNow) { return localTime("%H:%M:%S", time(nullptr) + secondsFromNow); }

/// Transport failures after which the request may or may not have been
/// carried out: repeated only when the request says that is harmless.
bool transient(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

/// The proxy libcurl takes from the environment for `url`, as
/// scheme://host:port without its user and password; empty when none.
std::string proxyFor(std::string_view url) {
  const bool https = url.starts_with("https:");
  for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    std::string proxy = value;
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    return urlOrigin(proxy);
  }
  return {};
}

/// The variables that name the certificate authorities, with the ones set.
std::string caSettings() {
  std::string set;
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    const char* value = getenv(name);
    if (value && *value) set += std::string(set.empty() ? "" : ", ") + name + "=" + value;
  }
  return "; jt trusts the system's certificate authorities, or those named by CURL_CA_BUNDLE, SSL_CERT_FILE or "
         "SSL_CERT_DIR" +
         (set.empty() ? std::string(" (none is set)") : " (set: " + set + ")");
}

struct Attempt {
  HttpResponse response;
  CURLcode rc = CURLE_OK;
  std::string redirect;  ///< where a redirect that was not followed points
  bool final = false;    ///< a failure that no retry can mend
};

/// Learns the Digest challenge with a HEAD, before the options of a request
/// that carries a body are set, so that the write goes out once, whole and
/// with credentials.
void primeDigest(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, discard);
  long primed = 0;
  if (curl_easy_perform(handle) == CURLE_OK && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &primed) == CURLE_OK &&
      primed != 401)
    gDigestReady = true;
  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
}

int closeOnExec(void*, curl_socket_t fd, curlsocktype) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

/// Sets every option of one attempt. The options that keep a request safe
/// (where it goes, where a redirect may lead, the certificate checks) must
/// hold: a libcurl that refuses one fails the request, with the reason.
std::string setOptions(CURL* handle, const HttpRequest& request, const std::string& url, Exchange& ex, char* errbuf,
                       bool follow) {
  std::string refused;
  auto must = [&](CURLcode rc, const char* what) {
    if (rc != CURLE_OK && refused.empty())
      refused = std::string("the installed libcurl refuses ") + what + " (" + curl_easy_strerror(rc) + ")";
  };
  must(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), "the URL");
  // No program jt starts (the editor) inherits the connection.
  must(curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, closeOnExec), "to keep its sockets to itself");
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A limit on connecting and on silence (less than 1 KB a second), none on
  // the whole transfer: a large note on a slow link takes what it takes.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, gTimeoutSeconds);
  long connectMs = std::min(kConnectTimeoutSeconds, gTimeoutSeconds) * 1000;
  if (tDeadline) connectMs = std::clamp(DeadlineAccess::leftMs(*tDeadline), 1L, connectMs);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  must(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L), "the redirect setting");
  must(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L), "the redirect limit");
  // A redirect may only lead to another web address, never to FTP and the
  // like, and never from an encrypted address to a plain one.
  must(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https"),
       "to limit where redirects lead (it needs libcurl 7.85 or later)");
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &ex);
  must(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L), "to check certificates");
  must(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L), "to check host names");
  // Also called while nothing arrives, which is when the wait notice shows.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &ex);
  // As curl's own tool does: CURL_CA_BUNDLE first (set for corporate CAs),
  // then OpenSSL's variables.
  if (const char* bundle = getenv("CURL_CA_BUNDLE"); bundle && *bundle) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
  } else if (const char* file = getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, file);
  }
  if (const char* dir = getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
  // libcurl reads only the lower-case http_proxy (a CGI precaution); a user's
  // HTTP_PROXY is meant all the same. no_proxy still applies to it.
  if (const char* lower = getenv("http_proxy"); url.starts_with("http://") && !(lower && *lower)) {
    if (const char* proxy = getenv("HTTP_PROXY"); proxy && *proxy) curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
  }

  if (request.auth.scheme != HttpAuth::None) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, request.auth.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, request.auth.pass.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH,
                     request.auth.scheme == HttpAuth::Digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    if (request.auth.scheme == HttpAuth::Digest && !gDigestReady && (request.body || request.source))
      primeDigest(handle);
  }

  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.source) {
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.source->size));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, request.source);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, request.source);
  } else if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
  }
  return refused;
}

/// The request's header lines, and only those: no Accept, no Expect, and no
/// form Content-Type that libcurl would add to a request with a body.
curl_slist* headerLines(const HttpRequest& request, const HttpHeaders& lines) {
  curl_slist* headers = nullptr;
  for (const auto& [key, value] : lines) {
    std::string line = key + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  if (!hasHeader(request, "Accept")) headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  if ((request.body || request.source) && !hasHeader(request, "Content-Type"))
    headers = curl_slist_append(headers, "Content-Type:");
  return headers;
}

/// What the attempt came to: the answer, where a redirect not followed
/// points, or why there is no answer.
void readResult(CURL* handle, Attempt& out, Exchange& ex, const char* errbuf, bool follow, const std::string& url) {
  HttpResponse& response = out.response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  // libcurl writes the credentials it sent into the URLs it gives back
  // (after a relative redirect): they never leave here.
  response.url = withoutUserInfo(curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective
                                     ? std::string_view(effective)
                                     : std::string_view(url));
  long connectCode = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (out.rc == CURLE_OK && response.status == 407) {
    // A plain-HTTP request that the proxy itself answered.
    out.rc = CURLE_RECV_ERROR;
    connectCode = 407;
  }
  if (out.rc == CURLE_OK) {
    response.ok = true;
    // A body that never sent a byte (an empty note) still has a beginning.
    if (!ex.began) beginBody(&ex);
    if (!follow && response.status >= 300 && response.status < 400) {
      char* next = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) out.redirect = withoutUserInfo(next);
    }
  } else if (ex.tooLarge) {
    response.error = "the answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MB";
  } else if (connectCode >= 300) {
    // The proxy answered, not the server: say so, and do not ask it again
    // with the same credentials.
    std::string proxy = proxyFor(url);
    response.error = "the proxy " + (proxy.empty() ? std::string("in use") : proxy) + " refused the request (HTTP " +
                     std::to_string(connectCode) + ")";
    if (connectCode == 401 || connectCode == 407) {
      response.error += ": the user and password for the proxy (in " +
                        std::string(url.starts_with("https:") ? "HTTPS_PROXY" : "HTTP_PROXY") + ") are missing or wrong";
      out.final = true;
    }
  } else {
    response.error = errbuf[0] ? errbuf : curl_easy_strerror(out.rc);
    while (!response.error.empty() && response.error.back() == '\n') response.error.pop_back();
    if (out.rc == CURLE_PEER_FAILED_VERIFICATION) response.error += caSettings();
  }
}

Attempt sendOnce(const HttpRequest& request, const std::string& url, const HttpHeaders& requestHeaders,
                 const BodySink* sink, WaitNotice* notice) {
  Attempt out;
  const bool digest = request.auth.scheme == HttpAuth::Digest;
  CURL* handle = digest ? digestHandle() : sharedHandle();
  if (!handle) {
    out.response.error = "cannot start the HTTP client";
    out.rc = CURLE_FAILED_INIT;
    return out;
  }
  // reset keeps the connection cache, so the next request reuses the connection.
  if (digest) {
    clearRequestOptions(handle);
  } else {
    curl_easy_reset(handle);
  }

  if (tDeadline && DeadlineAccess::leftMs(*tDeadline) <= 0) {
    DeadlineAccess::cutShort(*tDeadline, out.response, url, false);
    out.rc = CURLE_OPERATION_TIMEDOUT;
    out.final = true;
    return out;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange ex{sink, handle, &out.response};
  ex.source = request.source;
  // A thread of a parallel batch shows nothing on the terminal.
  ex.notice = tQuiet ? nullptr : notice;
  const bool follow = onlyReads(request.method) && request.followRedirects;
  std::string refused = setOptions(handle, request, url, ex, errbuf, follow);
  if (!refused.empty()) {
    out.response.error = refused;
    out.rc = CURLE_FAILED_INIT;
  } else {
    curl_slist* headers = headerLines(request, requestHeaders);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    out.rc = curl_easy_perform(handle);
    if (notice) notice->answer();
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    readResult(handle, out, ex, errbuf, follow, url);
    if (tDeadline && (ex.cut || (out.rc == CURLE_OPERATION_TIMEDOUT && DeadlineAccess::leftMs(*tDeadline) <= 0))) {
      DeadlineAccess::cutShort(*tDeadline, out.response, url, out.response.status != 0);
      out.rc = CURLE_OPERATION_TIMEDOUT;
      out.final = true;
    }
    // A caller that asked for the redirect itself gets it as the answer.
    if (!request.followRedirects) out.redirect.clear();
    if (digest && out.rc == CURLE_OK && out.response.status != 401) gDigestReady = true;
  }
  // Do not leave pointers to this call's locals in the shared handle.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  return out;
}

}  // namespace

void DeadlineAccess::cutShort(HttpDeadline& d, HttpResponse& response, const std::string& url, bool answered) {
  d.reached_ = true;
  d.stalled_ = d.stalled_ || answered;
  response.ok = false;
  response.error = answered ? "the answer from " + hostOf(url) + " stalled past the " + d.words() + " allowed"
                                : "no answer from " + hostOf(url) + " within " + d.words();
}

HttpDeadline::HttpDeadline(std::chrono::milliseconds within)
    : outer_(tDeadline), within_(within), until_(std::chrono::steady_clock::now() + within) {
  tDeadline = this;
}

HttpDeadline::~HttpDeadline() { tDeadline = outer_; }

std::string HttpDeadline::words() const {
  long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(within_).count());
  if (seconds < 1) return std::to_string(within_.count()) + " ms";
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::optional<std::string> movedLike(std::string_view url, std::string_view from, std::string_view to) {
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[from.size() - 1 - common] == to[to.size() - 1 - common])
    ++common;
  // The part kept is whole path segments: it starts at a "/" (or is empty).
  std::string_view tail = from.substr(from.size() - common);
  size_t slash = tail.find('/');
  size_t keep = slash == std::string_view::npos ? 0 : tail.size() - slash;
  std::string_view fromFront = from.substr(0, from.size() - keep);
  std::string_view toFront = to.substr(0, to.size() - keep);
  if (!url.starts_with(fromFront)) return std::nullopt;
  std::string_view rest = url.substr(fromFront.size());
  if (!rest.empty() && rest.front() != '/' && !fromFront.ends_with('/')) return std::nullopt;
  return std::string(toFront) + std::string(rest);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringAsciiCase(key, name)) return value;
  return std::nullopt;
}

long setHttpTimeout(long seconds) { return std::exchange(gTimeoutSeconds, seconds); }
long setHttpRetryDelay(long milliseconds) { return std::exchange(gRetryDelayMs, milliseconds); }
void setTransferProgress(TransferProgress progress) { gProgress = std::move(progress); }

void quietTransfers() { tQuiet = true; }

namespace {

/// Why the request may not follow a redirect from `url` to `to` (the `hops`th),
/// or nothing when it may; a Destination header then moves along with it.
std::optional<std::string> redirectRefused(const std::string& method, const std::string& url, const std::string& to,
                                           HttpHeaders& headers, int hops) {
  // Only a request that reads may be sent anywhere; one that writes stays
  // with the server it was meant for.
  if (urlOrigin(to) != urlOrigin(url))
    return "the server redirected the " + method + " request to " + urlOrigin(to) + ", another site; it was not sent there";
  // A MOVE names its target by URL too: it moves the way the request did,
  // or the request goes no further.
  for (auto& [key, value] : headers) {
    if (!equalsIgnoringAsciiCase(key, "Destination")) continue;
    std::optional<std::string> moved = movedLike(value, url, to);
    if (!moved || urlOrigin(*moved) != urlOrigin(to))
      return "the server redirected the " + method + " request to " + to +
             ", and jt cannot tell where its destination moved; it was not sent there";
    value = *moved;
  }
  if (hops > 10) return std::string("more than 10 redirects");
  return std::nullopt;
}

}  // namespace

HttpResponse httpSend(const HttpRequest& request, const BodySink* sink) {
  constexpr long kLongestWait = kLongestRateWait;
  const bool repeatable = request.repeatable || onlyReads(request.method);
  std::string url = request.url;
  HttpHeaders headers = request.headers;
  long delay = gRetryDelayMs;
  int attempts = 0;
  int hops = 0;
  auto noticeFor = [&](int attempt) {
    return WaitNotice{"waiting for " + hostOf(url) + "\u2026 (attempt " + std::to_string(attempt) + " of " +
                      std::to_string(kAttempts) + ")"};
  };
  for (;;) {
    ++attempts;
    WaitNotice notice = noticeFor(attempts);
    // A retry is shown at once.
    if (attempts > 1) notice.show();
    Attempt a = sendOnce(request, url, headers, sink, &notice);
    HttpResponse& r = a.response;
    r.attempts = attempts;

    if (!a.redirect.empty()) {
      if (std::optional<std::string> refused = redirectRefused(request.method, url, a.redirect, headers, ++hops)) {
        r.ok = false;
        r.error = *refused;
        return r;
      }
      if (request.source && !(request.source->rewind && request.source->rewind())) return r;
      url = a.redirect;
      --attempts;
      continue;
    }

    long wait = delay / 1000;
    long waitMs = delay;
    bool retry = false;
    // libcurl keeps the password from any other host.
    if (r.ok && r.status == 401 && request.auth.scheme != HttpAuth::None && urlOrigin(r.url) != urlOrigin(request.url)) {
      r.ok = false;
      r.error = "the server redirected the " + request.method + " request to " + urlOrigin(r.url) +
                ", another site, where the password is not sent";
      return r;
    }
    if (a.final) return r;
    if (!r.ok) {
      retry = a.rc == CURLE_COULDNT_CONNECT || (repeatable && transient(a.rc));
    } else if (isRateLimit(r)) {
      // Refused before it was carried out: safe to repeat whatever it was.
      wait = rateLimitWait(r);
      if (wait > kLongestWait) {
        r.retryAdvice = "the server asks to wait until " + localClock(wait) + " (local time); try again then";
        r.retryAt = static_cast<long long>(time(nullptr)) + wait;
        return r;
      }
      waitMs = std::max(delay, wait * 1000);
      retry = true;
    } else if (repeatable && (r.status == 502 || r.status == 503 || r.status == 504)) {
      if (std::optional<long> asked = askedWait(r)) {
        if (*asked > kLongestWait) {
          r.retryAdvice = "the server asks to wait until " + localClock(*asked) + " (local time); try again then";
          r.retryAt = static_cast<long long>(time(nullptr)) + *asked;
          return r;
        }
        waitMs = std::max(delay, *asked * 1000);
      }
      retry = true;
    }
    if (!retry || attempts >= kAttempts) return r;
    // A retry that would begin past the deadline is not made.
    if (tDeadline && DeadlineAccess::leftMs(*tDeadline) <= waitMs) return r;
    // The wait before a retry already shows what comes next.
    noticeFor(attempts + 1).show();
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    delay *= 2;
    if (request.source && !(request.source->rewind && request.source->rewind())) return r;
  }
}

// Both the reason phrase and a transport error (which may quote what the
// server sent) come from outside and end up on the terminal.
std::string describeAnswer(const HttpResponse& response, std::initializer_list<std::string_view> secrets) {
  if (!response.ok)
    return response.error.empty() ? std::string("no answer") : escapeForTerminal(maskSecrets(response.error, secrets));
  std::string text = "HTTP " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + escapeForTerminal(maskSecrets(response.reason, secrets));
  return text;
}

long long quietUntil(const HttpResponse& r) {
  if (r.retryAt > 0) return r.retryAt;
  if (!r.ok) return 0;
  auto remaining = r.header("x-ratelimit-remaining");
  auto reset = r.header("x-ratelimit-reset");
  // The answer used the last request of the quota: the next one would be refused.
  if (remaining && *remaining == "0" && reset && !reset->empty() && reset->size() < 15 &&
      reset->find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(*reset);
  return 0;
}

std::string describeAttempts(const HttpResponse& response) {
  std::string text;
  if (response.attempts > 1) text += ", after " + std::to_string(response.attempts) + " attempts";
  if (!response.retryAdvice.empty()) text += "; " + response.retryAdvice;
  return text;
}

std::string describe(const HttpResponse& response, std::initializer_list<std::string_view> secrets) {
  return describeAnswer(response, secrets) + describeAttempts(response);
}

}  // namespace jt
