#include "remote/http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::HttpServer;
using test::RecordedRequest;
using test::Reply;
using test::ScopedEnv;

Reply redirectTo(const std::string& location) {
  Reply r;
  r.status = 302;
  r.headers = {{"Location", location}};
  return r;
}

HttpRequest get(const std::string& url) { return HttpRequest{"GET", url, {{"Authorization", "Bearer sekrit"}}, {}}; }

// No proxy from the machine running the tests may get in the way.
struct NoProxies {
  ScopedEnv a{"http_proxy", std::nullopt}, b{"HTTP_PROXY", std::nullopt}, c{"https_proxy", std::nullopt},
      d{"HTTPS_PROXY", std::nullopt}, e{"no_proxy", std::nullopt}, f{"NO_PROXY", std::nullopt},
      g{"ALL_PROXY", std::nullopt}, h{"all_proxy", std::nullopt};
};

class Http : public ::testing::Test {
 protected:
  void TearDown() override { setHttpTimeout(30); }
  NoProxies noProxies;
};

TEST_F(Http, AuthorizationFollowsRedirectsOnlyWithinTheOrigin) {
  HttpServer other([](const RecordedRequest&) { return Reply::text(200, "other"); });
  std::string otherOrigin = other.origin();
  int port = 0;
  HttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/same") return redirectTo("/final");
    if (r.target == "/port") return redirectTo(otherOrigin + "/final");
    if (r.target == "/host") return redirectTo("http://localhost:" + std::to_string(port) + "/final");
    return Reply::text(200, "final");
  });
  port = server.port();

  HttpResponse same = httpSend(get(server.origin() + "/same"));
  ASSERT_TRUE(same.ok) << same.error;
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, "final");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer sekrit");

  HttpResponse toPort = httpSend(get(server.origin() + "/port"));
  ASSERT_TRUE(toPort.ok) << toPort.error;
  EXPECT_EQ(toPort.body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization"));

  server.clearRequests();
  HttpResponse toHost = httpSend(get(server.origin() + "/host"));
  ASSERT_TRUE(toHost.ok) << toHost.error;
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Host"), "localhost:" + std::to_string(port));
  EXPECT_FALSE(reqs[1].header("Authorization"));
}

TEST_F(Http, RedirectsStayOnTheWeb) {
  HttpServer other([](const RecordedRequest&) { return Reply::text(200, "other"); });
  std::string ftp = "ftp://127.0.0.1:" + std::to_string(other.port()) + "/x";
  HttpServer server([&](const RecordedRequest&) { return redirectTo(ftp); });
  HttpResponse response = httpSend(get(server.origin() + "/r"));
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(other.connections(), 0);
}

TEST_F(Http, FollowsAtMostTenRedirects) {
  HttpServer server([](const RecordedRequest& r) {
    int left = std::stoi(r.target.substr(1));
    if (left == 0) return Reply::text(200, "landed");
    return redirectTo("/" + std::to_string(left - 1));
  });
  HttpResponse ten = httpSend(get(server.origin() + "/10"));
  EXPECT_TRUE(ten.ok) << ten.error;
  EXPECT_EQ(ten.body, "landed");
  EXPECT_EQ(describe(ten), "HTTP 200 OK");

  HttpResponse eleven = httpSend(get(server.origin() + "/11"));
  EXPECT_FALSE(eleven.ok);
  EXPECT_FALSE(describe(eleven).empty());
}

TEST_F(Http, TimeLimitCoversTheBody) {
  HttpServer server([](const RecordedRequest&) {
    Reply r = Reply::text(200, std::string(100, 'x'));
    r.stallAfter = 10;
    r.stallMs = 4000;
    return r;
  });
  setHttpTimeout(1);
  auto start = std::chrono::steady_clock::now();
  HttpResponse response = httpSend(get(server.origin() + "/slow"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(response.ok);
  EXPECT_FALSE(response.error.empty());
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST_F(Http, ReusesOneConnection) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(200, "ok"); });
  for (int i = 0; i < 5; ++i) {
    HttpRequest put{"PUT", server.origin() + "/n" + std::to_string(i), {}, std::string("body")};
    ASSERT_TRUE(httpSend(i % 2 ? put : get(server.origin() + "/g")).ok);
  }
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(Http, SendsTheTargetExactlyAsBuilt) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(404, "no"); });
  const char* targets[] = {"/a%2Fb/./c/../d%20e", "/x%2fy?q=%41&r=/./", "/contents//a.md", "/%C3%BC.md"};
  for (const char* target : targets) {
    HttpResponse response = httpSend(get(server.origin() + target));
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(describe(response), "HTTP 404 Not Found");
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), std::size(targets));
  for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].target, targets[i]);
}

TEST_F(Http, TheReasonPhraseIsDescribedEscaped) {
  HttpServer server([](const RecordedRequest&) {
    Reply r = Reply::text(503, "down");
    r.reason = "Unavailable\x1b]0;pwned\x07 \xe2\x80\xae\xff" + std::string(400, 'x');
    return r;
  });
  std::string text = describe(httpSend(get(server.origin() + "/")));
  EXPECT_TRUE(text.starts_with("HTTP 503 Unavailable\\x1b]0;pwned\\x07 \\u202e\\xffxxx")) << text;
  EXPECT_TRUE(text.ends_with("x...")) << text;
  EXPECT_LT(text.size(), 320u);
}

TEST_F(Http, AddsNoHeadersOfItsOwnChoosing) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(201, "stored"); });
  std::string big(2 * 1024 * 1024 + 3, 'b');
  ASSERT_TRUE(httpSend(HttpRequest{"GET", server.origin() + "/g", {}, {}}).ok);
  ASSERT_TRUE(httpSend(HttpRequest{"PUT", server.origin() + "/p", {{"X-One", "1"}, {"X-Two", "2"}}, big}).ok);
  ASSERT_TRUE(httpSend(HttpRequest{"DELETE", server.origin() + "/d", {{"Content-Type", "application/json"}}, "{}"}).ok);
  ASSERT_TRUE(httpSend(HttpRequest{"PUT", server.origin() + "/e", {}, std::string()}).ok);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) {
    EXPECT_FALSE(r.header("Accept")) << r.target;
    EXPECT_FALSE(r.header("Expect")) << r.target;
    EXPECT_FALSE(r.header("Cookie")) << r.target;
  }
  EXPECT_FALSE(reqs[0].header("Content-Type"));
  EXPECT_FALSE(reqs[0].header("Content-Length"));
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_FALSE(reqs[1].header("Content-Type"));
  EXPECT_EQ(reqs[1].body, big);
  auto names = reqs[1].headerNames();
  auto one = std::find(names.begin(), names.end(), "X-One");
  ASSERT_NE(one, names.end());
  EXPECT_EQ(*(one + 1), "X-Two");
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[2].body, "{}");
  EXPECT_EQ(reqs[3].header("Content-Length"), "0");
}

TEST_F(Http, UpperCaseProxyVariableIsHonouredAndNoProxyRespected) {
  HttpServer proxy([](const RecordedRequest&) { return Reply::text(200, "via proxy"); });
  HttpServer target([](const RecordedRequest&) { return Reply::text(200, "direct"); });
  ScopedEnv useProxy("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));

  HttpResponse viaProxy = httpSend(get(target.origin() + "/x%2Fy"));
  ASSERT_TRUE(viaProxy.ok) << viaProxy.error;
  EXPECT_EQ(viaProxy.body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, target.origin() + "/x%2Fy");
  EXPECT_TRUE(target.requests().empty());

  ScopedEnv bypass("NO_PROXY", "127.0.0.1");
  HttpResponse direct = httpSend(get(target.origin() + "/x"));
  ASSERT_TRUE(direct.ok) << direct.error;
  EXPECT_EQ(direct.body, "direct");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(Http, TlsNeedsATrustedCertificate) {
  test::TempDir dir;
  HttpServer server([](const RecordedRequest& r) { return Reply::text(200, "secure " + r.target); },
                    test::makeTestCertificate(dir.path()));
  test::writeFile(dir / "none.pem", "");
  {
    ScopedEnv untrusted("SSL_CERT_FILE", dir / "none.pem");
    HttpResponse refused = httpSend(get(server.origin() + "/a"));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(server.requests().empty());
  }
  ScopedEnv trusted("SSL_CERT_FILE", dir / "cert.pem");
  for (std::string host : {"127.0.0.1", "localhost"}) {
    HttpResponse response = httpSend(get("https://" + host + ":" + std::to_string(server.port()) + "/a%2Fb"));
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.body, "secure /a%2Fb");
  }
}

TEST_F(Http, BodySinkTakesTheBodyAndCanStopIt) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(200, std::string(300000, 'y')); });
  std::string got;
  long seen = 0;
  HttpResponse whole = httpSend(get(server.origin() + "/b"), [&](long status, std::string_view chunk) {
    seen = status;
    got.append(chunk);
    return true;
  });
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(seen, 200);
  EXPECT_EQ(got.size(), 300000u);
  EXPECT_TRUE(whole.body.empty());

  HttpResponse stopped = httpSend(get(server.origin() + "/b"), [](long, std::string_view) { return false; });
  EXPECT_FALSE(stopped.ok);
}

TEST_F(Http, UnreachableServerIsATransportFailure) {
  int port = test::freePort();
  HttpResponse response = httpSend(get("http://127.0.0.1:" + std::to_string(port) + "/x"));
  EXPECT_FALSE(response.ok);
  EXPECT_FALSE(describe(response).empty());
  EXPECT_EQ(describe(response).find("sekrit"), std::string::npos);
  HttpResponse malformed = httpSend(get("ht!tp:/bad url"));
  EXPECT_FALSE(malformed.ok);
}

}  // namespace
}  // namespace jt
