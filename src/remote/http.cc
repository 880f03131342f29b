#include "remote/http.h"

#include <curl/curl.h>
#include <stdlib.h>

#include <cctype>

namespace jt {
namespace {

long gTimeoutSeconds = 30;

struct CurlHandle {
  CURL* curl = nullptr;
  CurlHandle() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl = curl_easy_init();
  }
  ~CurlHandle() {
    if (curl) curl_easy_cleanup(curl);
    curl_global_cleanup();
  }
};

// Created on the first request only: commands that send nothing never pay for
// curl or TLS start-up. Kept for the whole run so its connection is reused.
CURL* sharedHandle() {
  static CurlHandle handle;
  return handle.curl;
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
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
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
  CURL* curl = sharedHandle();
  if (!curl) {
    response.error = "cannot start the HTTP client";
    return response;
  }
  // reset keeps the connection cache, so the next request reuses the connection.
  curl_easy_reset(curl);

  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange ex{&sink, curl, &response};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, gTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // A redirect may only lead to another web address, never to FTP and the like.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect keeps the method and body of the original request.
  curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (const char* dir = getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
  // libcurl reads only the lower-case http_proxy (a CGI precaution); a user's
  // HTTP_PROXY is meant all the same. no_proxy still applies to it.
  if (request.url.starts_with("http://") && !getenv("http_proxy")) {
    if (const char* proxy = getenv("HTTP_PROXY"); proxy && *proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
  }

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }

  curl_slist* headers = nullptr;
  for (const auto& [key, value] : request.headers) {
    std::string line = key + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // Only the headers the engines name: no Accept, no Expect, and no form
  // Content-Type that libcurl would add to a request with a body.
  if (!hasHeader(request, "Accept")) headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  if (request.body && !hasHeader(request, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc == CURLE_OK) {
    response.ok = true;
  } else {
    response.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    while (!response.error.empty() && response.error.back() == '\n') response.error.pop_back();
  }
  // Do not leave pointers to this call's locals in the shared handle.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return response;
}

std::string describe(const HttpResponse& response) {
  if (!response.ok) return response.error.empty() ? std::string("no answer") : response.error;
  std::string text = "HTTP " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + response.reason;
  return text;
}

}  // namespace jt
