#include "remote/http.h"

// The function pointers below are called with the right types already.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cctype>
#include <type_traits>

#include "support/escape.h"

namespace jt {
namespace {

long gTimeoutSeconds = 30;

// libcurl and the thirty-odd libraries behind it (TLS, HTTP/2, Kerberos,
// LDAP...) are loaded on the first request, not when the program starts: help,
// clear, usage lines and every command that sends nothing start without them.
struct CurlApi {
  std::string error;  ///< why libcurl is unusable; empty when loaded
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_global_cleanup) global_cleanup = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

CurlApi loadCurl() {
  CurlApi api;
  // The soname of the OpenSSL build, the one the package depends on. It stays
  // loaded for the rest of the run.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    api.error = std::string("cannot load libcurl: ") + (why ? why : "unknown error");
    return api;
  }
  bool ok = true;
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    ok = ok && fn != nullptr;
  };
  bind(api.global_init, "curl_global_init");
  bind(api.global_cleanup, "curl_global_cleanup");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_reset, "curl_easy_reset");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  if (!ok) api.error = "the installed libcurl lacks a function jt needs";
  return api;
}

const CurlApi& curl() {
  static const CurlApi api = loadCurl();
  return api;
}

struct CurlHandle {
  CURL* handle = nullptr;
  CurlHandle() {
    if (!curl().error.empty()) return;
    curl().global_init(CURL_GLOBAL_DEFAULT);
    handle = curl().easy_init();
  }
  ~CurlHandle() {
    if (!handle) return;
    curl().easy_cleanup(handle);
    curl().global_cleanup();
  }
};

// Created on the first request only: commands that send nothing never pay for
// curl or TLS start-up. Kept for the whole run so its connection is reused.
CURL* sharedHandle() {
  static CurlHandle handle;
  return handle.handle;
}

struct Exchange {
  const BodySink* sink = nullptr;
  CURL* curl = nullptr;
  HttpResponse* response = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (ex->sink && *ex->sink) {
    long status = 0;
    curl().easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!(*ex->sink)(status, std::string_view(data, n))) return 0;
  } else {
    ex->response->body.append(data, n);
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Each response of a redirect chain starts with its status line; the last wins.
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    size_t sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    std::string reason;
    if (sp2 != std::string_view::npos) {
      reason = std::string(line.substr(sp2 + 1));
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    }
    ex->response->reason = reason;
  }
  return n;
}

bool hasHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

}  // namespace

void setHttpTimeout(long seconds) { gTimeoutSeconds = seconds; }

HttpResponse httpSend(const HttpRequest& request, const BodySink& sink) {
  HttpResponse response;
  CURL* handle = sharedHandle();
  if (!handle) {
    response.error = curl().error.empty() ? "cannot start the HTTP client" : curl().error;
    return response;
  }
  // reset keeps the connection cache, so the next request reuses the connection.
  curl().easy_reset(handle);

  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange ex{&sink, handle, &response};

  curl().easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(handle, CURLOPT_TIMEOUT, gTimeoutSeconds);
  curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl().easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // A redirect may only lead to another web address, never to FTP and the like.
  curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect keeps the method and body of the original request.
  curl().easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, errbuf);
  curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl().easy_setopt(handle, CURLOPT_WRITEDATA, &ex);
  curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl().easy_setopt(handle, CURLOPT_HEADERDATA, &ex);
  curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = getenv("SSL_CERT_FILE"); file && *file) curl().easy_setopt(handle, CURLOPT_CAINFO, file);
  if (const char* dir = getenv("SSL_CERT_DIR"); dir && *dir) curl().easy_setopt(handle, CURLOPT_CAPATH, dir);
  // libcurl reads only the lower-case http_proxy (a CGI precaution); a user's
  // HTTP_PROXY is meant all the same. no_proxy still applies to it.
  if (const char* lower = getenv("http_proxy"); request.url.starts_with("http://") && !(lower && *lower)) {
    if (const char* proxy = getenv("HTTP_PROXY"); proxy && *proxy) curl().easy_setopt(handle, CURLOPT_PROXY, proxy);
  }

  if (request.method == "GET") {
    curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl().easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
  }

  curl_slist* headers = nullptr;
  for (const auto& [key, value] : request.headers) {
    std::string line = key + ": " + value;
    headers = curl().slist_append(headers, line.c_str());
  }
  // Only the headers the engines name: no Accept, no Expect, and no form
  // Content-Type that libcurl would add to a request with a body.
  if (!hasHeader(request, "Accept")) headers = curl().slist_append(headers, "Accept:");
  headers = curl().slist_append(headers, "Expect:");
  if (request.body && !hasHeader(request, "Content-Type")) headers = curl().slist_append(headers, "Content-Type:");
  curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl().easy_perform(handle);
  curl().slist_free_all(headers);
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc == CURLE_OK) {
    response.ok = true;
  } else {
    response.error = errbuf[0] ? errbuf : curl().easy_strerror(rc);
    while (!response.error.empty() && response.error.back() == '\n') response.error.pop_back();
  }
  // Do not leave pointers to this call's locals in the shared handle.
  curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  return response;
}

// Both the reason phrase and a transport error (which may quote what the
// server sent) come from outside and end up on the terminal.
std::string describe(const HttpResponse& response) {
  if (!response.ok) return response.error.empty() ? std::string("no answer") : escapeForTerminal(response.error);
  std::string text = "HTTP " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + escapeForTerminal(response.reason);
  return text;
}

}  // namespace jt
