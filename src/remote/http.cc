#include "remote/http.h"

#include <curl/curl.h>
#include <stdlib.h>

#include <time.h>

#include <cctype>
#include <chrono>
#include <thread>
#include <type_traits>

#include "support/escape.h"
#include "support/io.h"
#include "support/secrets.h"
#include "support/text.h"

namespace jt {
namespace {

long gTimeoutSeconds = 30;
long gRetryDelayMs = 250;
TransferProgress gProgress;

// Tries of one request, and how long each may take to connect: a server that
// does not answer costs 3 x 10 s, not 3 x the whole time limit.
constexpr int kAttempts = 3;
constexpr long kConnectTimeoutSeconds = 10;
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

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

/// host[:port] of a URL, without the user and password it may carry, made
/// safe for the terminal.
std::string hostOf(std::string_view url) {
  size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return escapeForTerminal(rest);
}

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
    if (sameName(key, name)) return true;
  return false;
}

/// Methods that only read: they follow redirects anywhere on the web and are
/// always safe to repeat.
bool onlyReads(std::string_view method) { return method == "GET" || method == "HEAD" || method == "PROPFIND"; }

/// scheme://host:port of an absolute URL, lower-cased, with the scheme's
/// default port spelled out; empty when it has no authority.
std::string originOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string out;
  for (char c : url.substr(0, scheme)) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host;
  for (char c : rest) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t close = host.rfind(']');
  size_t colon = host.rfind(':');
  bool hasPort = colon != std::string::npos && (close == std::string::npos || colon > close);
  if (!hasPort) host += out == "https" ? ":443" : out == "http" ? ":80" : "";
  return out + "://" + host;
}

/// Seconds to wait that the answer asks for (Retry-After, or GitHub's
/// rate-limit reset), or nothing when it asks for none.
std::optional<long> askedWait(const HttpResponse& r) {
  if (auto after = r.header("Retry-After")) {
    if (!after->empty() && after->find_first_not_of("0123456789") == std::string::npos)
      return after->size() > 9 ? 999999999L : std::stol(*after);
    struct tm tm {};
    if (strptime(after->c_str(), "%a, %d %b %Y %H:%M:%S", &tm)) return std::max<long>(0, timegm(&tm) - time(nullptr));
  }
  auto remaining = r.header("x-ratelimit-remaining");
  auto reset = r.header("x-ratelimit-reset");
  if (remaining && *remaining == "0" && reset && !reset->empty() && reset->size() < 15 &&
      reset->find_first_not_of("0123456789") == std::string::npos)
    return std::max<long>(0, std::stol(*reset) - time(nullptr));
  return std::nullopt;
}

bool isRateLimit(const HttpResponse& r) {
  return (r.status == 403 || r.status == 429) &&
         (r.header("Retry-After") || (r.header("x-ratelimit-remaining").value_or("") == "0"));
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
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

struct Attempt {
  HttpResponse response;
  CURLcode rc = CURLE_OK;
  std::string redirect;  ///< where a redirect that was not followed points
};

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
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A limit on connecting and on silence (less than 1 KB a second), none on
  // the whole transfer: a large note on a slow link takes what it takes.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, gTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, std::min(kConnectTimeoutSeconds, gTimeoutSeconds));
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
  if (const char* file = getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(handle, CURLOPT_CAINFO, file);
  if (const char* dir = getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
  // libcurl reads only the lower-case http_proxy (a CGI precaution); a user's
  // HTTP_PROXY is meant all the same. no_proxy still applies to it.
  if (const char* lower = getenv("http_proxy"); url.starts_with("http://") && !(lower && *lower)) {
    if (const char* proxy = getenv("HTTP_PROXY"); proxy && *proxy) curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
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
curl_slist* headerLines(const HttpRequest& request) {
  curl_slist* headers = nullptr;
  for (const auto& [key, value] : request.headers) {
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
void readResult(CURL* handle, Attempt& out, Exchange& ex, const char* errbuf, bool follow) {
  HttpResponse& response = out.response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  if (out.rc == CURLE_OK) {
    response.ok = true;
    // A body that never sent a byte (an empty note) still has a beginning.
    if (!ex.began) beginBody(&ex);
    if (!follow && response.status >= 300 && response.status < 400) {
      char* next = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) out.redirect = next;
    }
  } else if (ex.tooLarge) {
    response.error = "the answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MB";
  } else {
    response.error = errbuf[0] ? errbuf : curl_easy_strerror(out.rc);
    while (!response.error.empty() && response.error.back() == '\n') response.error.pop_back();
  }
}

Attempt sendOnce(const HttpRequest& request, const std::string& url, const BodySink* sink, WaitNotice* notice) {
  Attempt out;
  CURL* handle = sharedHandle();
  if (!handle) {
    out.response.error = "cannot start the HTTP client";
    out.rc = CURLE_FAILED_INIT;
    return out;
  }
  // reset keeps the connection cache, so the next request reuses the connection.
  curl_easy_reset(handle);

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
    curl_slist* headers = headerLines(request);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    out.rc = curl_easy_perform(handle);
    if (notice) notice->answer();
    curl_slist_free_all(headers);
    readResult(handle, out, ex, errbuf, follow);
    // A caller that asked for the redirect itself gets it as the answer.
    if (!request.followRedirects) out.redirect.clear();
  }
  // Do not leave pointers to this call's locals in the shared handle.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

void setHttpTimeout(long seconds) { gTimeoutSeconds = seconds; }
void setHttpRetryDelay(long milliseconds) { gRetryDelayMs = milliseconds; }
void setTransferProgress(TransferProgress progress) { gProgress = std::move(progress); }

void quietTransfers() { tQuiet = true; }

HttpResponse httpSend(const HttpRequest& request, const BodySink* sink) {
  constexpr long kLongestWait = 10;  // seconds; a longer wait fails at once
  const bool repeatable = request.repeatable || onlyReads(request.method);
  std::string url = request.url;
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
    Attempt a = sendOnce(request, url, sink, &notice);
    HttpResponse& r = a.response;
    r.attempts = attempts;

    if (!a.redirect.empty()) {
      // Only a request that reads may be sent anywhere; one that writes stays
      // with the server it was meant for.
      if (originOf(a.redirect) != originOf(url)) {
        r.ok = false;
        r.error = "the server redirected the " + request.method + " request to " + originOf(a.redirect) +
                  ", another site; it was not sent there";
        return r;
      }
      if (++hops > 10) {
        r.ok = false;
        r.error = "more than 10 redirects";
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
    if (!r.ok) {
      retry = a.rc == CURLE_COULDNT_CONNECT || (repeatable && transient(a.rc));
    } else if (isRateLimit(r)) {
      // Refused before it was carried out: safe to repeat whatever it was.
      std::optional<long> asked = askedWait(r);
      wait = asked.value_or(0);
      if (wait > kLongestWait) {
        r.retryAdvice = "the server asks to wait until " + localClock(wait) + "; try again then";
        return r;
      }
      waitMs = std::max(delay, wait * 1000);
      retry = true;
    } else if (repeatable && (r.status == 502 || r.status == 503 || r.status == 504)) {
      if (std::optional<long> asked = askedWait(r)) {
        if (*asked > kLongestWait) {
          r.retryAdvice = "the server asks to wait until " + localClock(*asked) + "; try again then";
          return r;
        }
        waitMs = std::max(delay, *asked * 1000);
      }
      retry = true;
    }
    if (!retry || attempts >= kAttempts) return r;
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
