#include "remote/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped.h"
#include "support/http_server.h"
#include "support/tcp_proxy.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::HttpServer;
using test::RecordedRequest;
using test::Reply;
using test::ScopedEnv;

// The location may be a bare path or a whole URL. The status is 302 unless the test overwrites it;
// tests that redirect writes set 307 or 308, which keep the method and the body.
Reply redirectTo(const std::string& location) {
  Reply r;
  r.status = 302;
  r.headers = {{"Location", location}};
  return r;
}

// The token rides on every request built here, so the redirect tests can see where it travels and
// the failure test can look for it in the error text. The last initializer leaves the body unset,
// which is not the same as an empty one.
HttpRequest get(const std::string& url) { return HttpRequest{"GET", url, {{"Authorization", "Bearer sekrit"}}, {}}; }

// No proxy from the machine running the tests may get in the way.
struct NoProxies {
  // Environment names are case-sensitive, so both spellings of each variable have to be cleared.
  ScopedEnv a{"http_proxy", std::nullopt}, b{"HTTP_PROXY", std::nullopt}, c{"https_proxy", std::nullopt},
      d{"HTTPS_PROXY", std::nullopt}, e{"no_proxy", std::nullopt}, f{"NO_PROXY", std::nullopt},
      g{"ALL_PROXY", std::nullopt}, h{"all_proxy", std::nullopt};
};

class Http : public ::testing::Test {
 protected:
  // Declared before http_, so it is built first and destroyed last: the proxy variables are
  // already gone when ScopedHttp starts.
  NoProxies noProxies;
  test::ScopedHttp http_{30, 10};
};

TEST_F(Http, AuthorizationFollowsRedirectsOnlyWithinTheOrigin) {
  HttpServer other([](const RecordedRequest&) { return Reply::text(200, "other"); });
  std::string otherOrigin = other.origin();
  // The port is known only once the server exists, yet the handler needs it for /host. It is
  // captured by reference and filled in after construction, before the first request.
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
  // Index 1 is the request after the redirect; index 0 is the one that was answered with 302.
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer sekrit");

  HttpResponse toPort = httpSend(get(server.origin() + "/port"));
  ASSERT_TRUE(toPort.ok) << toPort.error;
  EXPECT_EQ(toPort.body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  // The two servers share a host and differ only in port, and that is enough to make another
  // origin.
  EXPECT_FALSE(other.requests()[0].header("Authorization"));

  // By now the server has recorded three requests, two for /same and one for /port. Without
  // clearing, the size check and index 1 below would refer to those.
  server.clearRequests();
  HttpResponse toHost = httpSend(get(server.origin() + "/host"));
  ASSERT_TRUE(toHost.ok) << toHost.error;
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The Host header proves that the second request really went to the name localhost. It is the
  // same server and port as before, but the changed host name alone must drop the token.
  EXPECT_EQ(reqs[1].header("Host"), "localhost:" + std::to_string(port));
  EXPECT_FALSE(reqs[1].header("Authorization"));
}

TEST(MovedLike, MovesTheFrontThatTheRedirectMoved) {
  struct Case {
    std::string url, from, to;
    std::optional<std::string> moved;
  };
  const std::vector<Case> cases = {
      {"http://h/old/Koofr/notes/b.md", "http://h/old/Koofr/notes/a.md", "http://h/dav/Koofr/notes/a.md",
       "http://h/dav/Koofr/notes/b.md"},
      // The kept end is whole segments: "old" and "dav" share no letter at the end,
      // "kold" and "old" share "old", which is not a segment of its own.
      {"http://h/kold/n/x%20y.md", "http://h/kold/n/a.md", "http://h/old/n/a.md", "http://h/old/n/x%20y.md"},
      {"http://h/notes/b.md", "http://h/notes/a.md", "https://h/notes/a.md", "https://h/notes/b.md"},
      {"http://h/a/b.md", "http://h/a/b.md", "http://h/a/b.md", "http://h/a/b.md"},
      // Moved somewhere that says nothing about the destination.
      {"http://h/notes/b.md", "http://h/notes/a.md", "http://h/login", std::nullopt},
      {"http://other/notes/b.md", "http://h/old/notes/a.md", "http://h/new/notes/a.md", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(movedLike(c.url, c.from, c.to), c.moved) << c.url << " " << c.to;
}

TEST_F(Http, AMoveThatIsRedirectedTakesItsDestinationAlong) {
  HttpServer server([](const RecordedRequest& r) {
    if (r.target.starts_with("/old/")) {
      Reply moved;
      moved.status = 308;
      // substr(4) cuts off "/old" and keeps the slash: /old/a.md becomes /dav/a.md. The path
      // away.md goes to /login instead, which shares no tail with the source and so gives no clue
      // to the new destination.
      moved.headers = {{"Location", r.target == "/old/away.md" ? "/login" : "/dav" + r.target.substr(4)}};
      return moved;
    }
    return Reply::text(201, "");
  });
  HttpRequest move{"MOVE", server.origin() + "/old/a.md", {{"Destination", server.origin() + "/old/b%20c.md"}}};
  HttpResponse r = httpSend(move);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 201);
  // The response reports the address that finally answered, not the one asked for.
  EXPECT_EQ(r.url, server.origin() + "/dav/a.md");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/dav/a.md");
  EXPECT_EQ(reqs[1].header("Destination"), server.origin() + "/dav/b%20c.md");

  server.clearRequests();
  // Only the source changes; the Destination header from the first round stays in the request.
  // Since it cannot be carried over to /login, the move must stop after the first request.
  move.url = server.origin() + "/old/away.md";
  r = httpSend(move);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("was not sent there"), std::string::npos) << r.error;
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Http, BasicCredentialsGoWithTheFirstRequest) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(200, "ok"); });
  HttpRequest request{"GET", server.origin() + "/x"};
  request.auth = {HttpAuth::Basic, "u", "p w"};
  HttpResponse r = httpSend(request);
  ASSERT_TRUE(r.ok) << r.error;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // This is the Base64 form of "u:p w", so the space in the password is encoded as it stands. A
  // single recorded request shows that no 401 challenge was needed to bring the credentials out.
  EXPECT_EQ(reqs[0].header("Authorization"), "Basic dTpwIHc=");
}

TEST_F(Http, RedirectsStayOnTheWeb) {
  HttpServer other([](const RecordedRequest&) { return Reply::text(200, "other"); });
  // The ftp address points at a port that is really listening, so an attempt to follow it would
  // show up in the connection count.
  std::string ftp = "ftp://127.0.0.1:" + std::to_string(other.port()) + "/x";
  HttpServer server([&](const RecordedRequest&) { return redirectTo(ftp); });
  HttpResponse response = httpSend(get(server.origin() + "/r"));
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(other.connections(), 0);
}

TEST_F(Http, FollowsAtMostTenRedirects) {
  HttpServer server([](const RecordedRequest& r) {
    // The path is a countdown of redirects still to come: /10 leads to /9 and so on down to /0,
    // which is ten redirects and eleven requests. Starting at /11 needs one redirect more than is
    // allowed.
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

// The limit holds for each attempt, body included; a read is tried three
// times, a write that may have been carried out only once. libcurl checks the
// speed once a second, so an attempt with a 1 s limit may take up to 2 s; the
// stall is long enough that waiting it out would be far beyond the bounds.
TEST_F(Http, TimeLimitCoversTheBodyOfEachAttempt) {
  HttpServer server([](const RecordedRequest&) {
    Reply r = Reply::text(200, std::string(100, 'x'));
    // The headers and ten of the hundred body bytes arrive before the silence, so a limit that
    // covered only the wait for the first byte would miss it.
    r.stallAfter = 10;
    r.stallMs = 8000;
    return r;
  });
  setHttpTimeout(1);
  auto start = std::chrono::steady_clock::now();
  HttpResponse response = httpSend(get(server.origin() + "/slow"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.attempts, 3);
  EXPECT_TRUE(describe(response).ends_with(", after 3 attempts")) << describe(response);
  // The bound of 7.5 s for all three attempts lies below the 8 s of a single stall, so it cannot
  // be met by waiting one out.
  EXPECT_LT(elapsed, std::chrono::milliseconds(3 * 2500));

  server.clearRequests();
  start = std::chrono::steady_clock::now();
  response = httpSend(HttpRequest{"PUT", server.origin() + "/slow", {}, std::string("body")});
  elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(response.ok);
  // The server received this write and may have acted on it, so a timeout must not send it again.
  EXPECT_EQ(response.attempts, 1);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
}

// No limit on the whole transfer: a note on a slow link takes as long as it
// takes, both ways, while the bytes keep moving; a link that moves less than
// 1 KB a second for the limit's time fails. (The limit is 30 s in the
// program, 1 s here, and the relay passes 1 MB/s.)
TEST_F(Http, OnlySilenceEndsATransfer) {
  const std::string big(size_t{3} << 20, 'b');
  HttpServer server([&](const RecordedRequest& r) {
    // The server compares the whole upload. A damaged or shortened body gets 400, which would
    // still count as ok on the client, so the status is checked separately below.
    if (r.method == "PUT") return Reply::text(r.body == big ? 201 : 400, "");
    return Reply::text(200, big);
  });
  setHttpTimeout(1);
  struct Case {
    const char* what;
    long rate;
    bool ok;
  } cases[] = {{"1 MB/s", 1 << 20, true}, {"300 B/s", 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh relay for each case gives each its own rate and its own connection.
    test::TcpProxy relay(server.port());
    relay.setRate(c.rate);
    auto start = std::chrono::steady_clock::now();
    HttpResponse down = httpSend(get(relay.through(server.origin()) + "/big"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(down.ok, c.ok) << describe(down);
    if (c.ok) {
      EXPECT_EQ(down.body.size(), big.size());
      // 3 MB at 1 MB/s takes about three seconds, well over the 1 s limit. The lower bound makes
      // sure that the relay really slowed the transfer, or success would prove nothing.
      EXPECT_GT(took, std::chrono::milliseconds(2000));
      HttpResponse up = httpSend(HttpRequest{"PUT", relay.through(server.origin()) + "/big", {}, big});
      EXPECT_TRUE(up.ok) << describe(up);
      EXPECT_EQ(up.status, 201);
    } else {
      EXPECT_EQ(down.attempts, 3);
      // At 300 bytes a second the whole body would take almost three hours. Three attempts of at
      // most about 2 s each fit under nine seconds.
      EXPECT_LT(took, std::chrono::seconds(3 * 3));
    }
  }
}

TEST_F(Http, ReusesOneConnection) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(200, "ok"); });
  for (int i = 0; i < 5; ++i) {
    HttpRequest put{"PUT", server.origin() + "/n" + std::to_string(i), {}, std::string("body")};
    // Reads and writes alternate (three GETs, two PUTs), so the connection has to survive a change
    // of method as well as repeated use.
    ASSERT_TRUE(httpSend(i % 2 ? put : get(server.origin() + "/g")).ok);
  }
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(Http, SendsTheTargetExactlyAsBuilt) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(404, "no"); });
  // These hold what a URL library likes to tidy up: dot segments, doubled slashes, escapes in
  // lower case and escapes of plain letters such as %41. A server may tell such spellings apart,
  // so they must arrive byte for byte.
  const char* targets[] = {"/a%2Fb/./c/../d%20e", "/x%2fy?q=%41&r=/./", "/contents//a.md", "/%C3%BC.md"};
  for (const char* target : targets) {
    HttpResponse response = httpSend(get(server.origin() + target));
    // ok means that an answer arrived, whatever its status; callers have to look at the status as
    // well.
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(describe(response), "HTTP 404 Not Found");
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), std::size(targets));
  for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].target, targets[i]);
}

TEST_F(Http, TheReasonPhraseIsDescribedEscaped) {
  HttpServer server([](const RecordedRequest&) {
    Reply r = Reply::text(500, "down");
    // One sample of each kind: ESC and BEL control characters, the bidirectional override U+202E
    // in UTF-8, and the byte 0xFF, which cannot occur in UTF-8. The run of x then forces the text
    // to be cut.
    r.reason = "Unavailable\x1b]0;pwned\x07 \xe2\x80\xae\xff" + std::string(400, 'x');
    return r;
  });
  std::string text = describe(httpSend(get(server.origin() + "/")));
  EXPECT_TRUE(text.starts_with("HTTP 500 Unavailable\\x1b]0;pwned\\x07 \\u202e\\xffxxx")) << text;
  EXPECT_TRUE(text.ends_with("x...")) << text;
  EXPECT_LT(text.size(), 320u);
}

// Secrets are masked before the text is cut: never half a secret at the end.
TEST_F(Http, SecretsAreMaskedBeforeTheReasonIsCut) {
  HttpServer server([](const RecordedRequest&) {
    Reply r = Reply::text(500, "down");
    // The 283 x's and the space put the secret at index 284 of the reason. The nine characters of
    // "HTTP 500 " in front move it to 293 in the description.
    r.reason = std::string(283, 'x') + " hunter2sekrit";
    return r;
  });
  HttpResponse r = httpSend(get(server.origin() + "/"));
  // Without a list of secrets the word stays visible, which shows that it lies before the cut and
  // that the masking below has something to do.
  EXPECT_EQ(describe(r).find("hunter"), std::string("HTTP 500 ").size() + 284) << describe(r);
  std::string masked = describe(r, {"hunter2sekrit"});
  EXPECT_EQ(masked.find("hunt"), std::string::npos) << masked;
  EXPECT_TRUE(masked.ends_with(" ***")) << masked;
}

TEST_F(Http, AddsNoHeadersOfItsOwnChoosing) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(201, "stored"); });
  // The size matters: for large uploads libcurl adds "Expect: 100-continue" on its own unless told
  // not to.
  std::string big(2 * 1024 * 1024 + 3, 'b');
  ASSERT_TRUE(httpSend(HttpRequest{"GET", server.origin() + "/g", {}, {}}).ok);
  ASSERT_TRUE(httpSend(HttpRequest{"PUT", server.origin() + "/p", {{"X-One", "1"}, {"X-Two", "2"}}, big}).ok);
  ASSERT_TRUE(httpSend(HttpRequest{"DELETE", server.origin() + "/d", {{"Content-Type", "application/json"}}, "{}"}).ok);
  // An empty body is still a body: it must be sent with Content-Length 0, while the GET above,
  // whose body is unset, must carry no length at all.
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
  // Headers given by the caller keep their order.
  EXPECT_EQ(*(one + 1), "X-Two");
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[2].body, "{}");
  EXPECT_EQ(reqs[3].header("Content-Length"), "0");
}

TEST_F(Http, UpperCaseProxyVariableIsHonouredAndNoProxyRespected) {
  HttpServer proxy([](const RecordedRequest&) { return Reply::text(200, "via proxy"); });
  HttpServer target([](const RecordedRequest&) { return Reply::text(200, "direct"); });
  // For plain http libcurl itself reads only the lower-case http_proxy, so the upper-case name has
  // to be handled on top of it.
  ScopedEnv useProxy("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));

  HttpResponse viaProxy = httpSend(get(target.origin() + "/x%2Fy"));
  ASSERT_TRUE(viaProxy.ok) << viaProxy.error;
  EXPECT_EQ(viaProxy.body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy is sent the whole URL as its target, and the escaped slash must survive there too.
  EXPECT_EQ(proxy.requests()[0].target, target.origin() + "/x%2Fy");
  EXPECT_TRUE(target.requests().empty());

  // HTTP_PROXY is still set here, so only NO_PROXY can make the request go direct. The proxy's
  // count stays at one.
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
  // An empty file names no authority at all, so no certificate can be verified against it.
  test::writeFile(dir / "none.pem", "");
  // It would name the certificate authorities before SSL_CERT_FILE does.
  ScopedEnv noBundle("CURL_CA_BUNDLE", std::nullopt);
  {
    ScopedEnv untrusted("SSL_CERT_FILE", dir / "none.pem");
    HttpResponse refused = httpSend(get(server.origin() + "/a"));
    EXPECT_FALSE(refused.ok);
    // The handshake fails before any HTTP is written, so neither path nor token reaches the
    // server.
    EXPECT_TRUE(server.requests().empty());
  }
  // The variable changes while the program runs, and the next request must go by the new value.
  ScopedEnv trusted("SSL_CERT_FILE", dir / "cert.pem");
  // The certificate has to match the host as well as chain to the file, so both the address and
  // the name are tried.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    HttpResponse response = httpSend(get("https://" + host + ":" + std::to_string(server.port()) + "/a%2Fb"));
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.body, "secure /a%2Fb");
  }
}

TEST_F(Http, BodySinkTakesTheBodyItAsksForAndCanStopIt) {
  HttpServer server([](const RecordedRequest& r) {
    if (r.target == "/missing") return Reply::json(404, R"({"message":"Not Found"})");
    Reply reply = Reply::text(200, std::string(300000, 'y'));
    reply.headers.push_back({"ETag", "\"v1\""});
    return reply;
  });
  std::string got;
  long seen = 0;
  std::string etag;
  BodySink sink;
  sink.begin = [&](const HttpResponse& head) {
    seen = head.status;
    etag = head.header("etag").value_or("");
    // begin sees the headers before any body arrives. It starts the buffer afresh, so nothing from
    // an earlier answer is left in front of the new one.
    got.clear();
    return head.status == 200;
  };
  sink.write = [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  };
  HttpResponse whole = httpSend(get(server.origin() + "/b"), &sink);
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(seen, 200);
  EXPECT_EQ(etag, "\"v1\"");
  EXPECT_EQ(got.size(), 300000u);
  EXPECT_TRUE(whole.body.empty());

  // An answer the sink does not take stays in the response.
  HttpResponse missing = httpSend(get(server.origin() + "/missing"), &sink);
  // begin is called for the 404 too and turns it down by returning false. The error message
  // therefore ends up in body, where the caller can read it.
  EXPECT_EQ(seen, 404);
  EXPECT_EQ(missing.body, R"({"message":"Not Found"})");

  BodySink refusing;
  refusing.begin = [](const HttpResponse&) { return true; };
  // Returning false from write breaks off the transfer, and that counts as failure although the
  // server answered 200.
  refusing.write = [](std::string_view) { return false; };
  HttpResponse stopped = httpSend(get(server.origin() + "/b"), &refusing);
  EXPECT_FALSE(stopped.ok);
}

// A request that reads, or one marked safe to repeat, gets two more tries
// after a failure that one more try may cure; any other is sent once.
TEST_F(Http, RetriesWhatIsSafeToRepeat) {
  int failures = 0;
  int status = 503;
  HttpServer server([&](const RecordedRequest&) {
    // Fails as many requests as the case asks for, then answers normally. The counter is set anew
    // for each case because one may leave some over: nine failures minus three attempts leaves
    // six.
    if (failures > 0) {
      --failures;
      return Reply::text(status, "busy");
    }
    return Reply::text(200, "fine");
  });
  // The 503 cases differ in whether the request may be repeated: GET and PROPFIND read, the plain
  // PUT does not, and the guarded PUT sets repeatable as its last initializer. The GET with 500
  // shows that the status counts too, since it is not tried again.
  struct Case {
    std::string what;
    HttpRequest request;
    int failures, status;
    bool ok;
    int attempts;
  } cases[] = {
      {"GET, 503 once", get(server.origin() + "/a"), 1, 503, true, 2},
      {"GET, 502 twice", get(server.origin() + "/a"), 2, 502, true, 3},
      {"GET, 504 every time", get(server.origin() + "/a"), 9, 504, false, 3},
      {"PROPFIND, 503 once", {"PROPFIND", server.origin() + "/a"}, 1, 503, true, 2},
      {"PUT, 503 once", {"PUT", server.origin() + "/a", {}, std::string("x")}, 1, 503, false, 1},
      {"guarded PUT, 503 once", {"PUT", server.origin() + "/a", {}, std::string("x"), nullptr, true}, 1, 503, true, 2},
      {"GET, 500 once", get(server.origin() + "/a"), 1, 500, false, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    failures = c.failures;
    status = c.status;
    server.clearRequests();
    HttpResponse r = httpSend(c.request);
    // ok alone would also accept an error status, so 200 is required with it.
    EXPECT_EQ(r.ok && r.status == 200, c.ok);
    EXPECT_EQ(r.attempts, c.attempts);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(c.attempts));
    if (c.attempts == 3 && !c.ok) {
      EXPECT_EQ(describe(r), "HTTP " + std::to_string(c.status) + " " +
                                 (c.status == 504 ? "Status" : "") + ", after 3 attempts");
    }
  }
}

TEST_F(Http, DroppedConnectionIsRetried) {
  HttpServer server([](const RecordedRequest&) { return Reply::text(200, "fine"); });
  test::TcpProxy relay(server.port());
  // The relay drops the first connection and lets the next through, which gives two attempts and
  // two connections.
  relay.dropConnections(1);
  HttpResponse r = httpSend(get(relay.through(server.origin()) + "/a"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, "fine");
  EXPECT_EQ(r.attempts, 2);
  EXPECT_EQ(relay.connections(), 2);

  // Nothing was sent on a refused connection: even a write is tried again.
  test::ClosedPort closed;
  HttpResponse refused = httpSend(HttpRequest{"PUT", "http://127.0.0.1:" + std::to_string(closed.port()) + "/x", {},
                                              std::string("body")});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.attempts, 3);
}

// A server that asks for a wait is waited for, up to ten seconds; a longer
// wait (an exhausted rate limit) fails at once, saying when to try again.
TEST_F(Http, RateLimitsAreWaitedForOrExplained) {
  // The handler reads these three on each request, so a round is set up by changing them between
  // calls to httpSend.
  int refusals = 1;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 429;
  HttpServer server([&](const RecordedRequest&) {
    if (refusals > 0) {
      --refusals;
      Reply r = Reply::json(status, R"({"message":"API rate limit exceeded"})");
      r.headers = headers;
      return r;
    }
    return Reply::text(200, "fine");
  });
  // Even a PUT that is not marked repeatable is sent again here, because the server refused it
  // with 429 and named a wait.
  headers = {{"Retry-After", "1"}};
  auto start = std::chrono::steady_clock::now();
  HttpResponse waited = httpSend(HttpRequest{"PUT", server.origin() + "/a", {}, std::string("x")});
  EXPECT_TRUE(waited.ok && waited.status == 200) << describe(waited);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  // This header holds a point in time in seconds since 1970, unlike Retry-After, which holds a
  // number of seconds from now. Both rounds ask for about an hour, far above the ten seconds that
  // are waited.
  const std::string reset = std::to_string(time(nullptr) + 3600);
  // The type is spelled out on the first element because auto cannot be deduced from nested braces
  // alone.
  for (auto h : {std::vector<std::pair<std::string, std::string>>{{"Retry-After", "3600"}},
                 {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", reset}}}) {
    refusals = 1;
    status = 403;
    headers = h;
    server.clearRequests();
    start = std::chrono::steady_clock::now();
    HttpResponse r = httpSend(get(server.origin() + "/a"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_NE(describe(r).find("; the server asks to wait until "), std::string::npos) << describe(r);
    EXPECT_TRUE(describe(r).ends_with("; try again then")) << describe(r);
  }
}

// Reads may follow a redirect anywhere on the web (never from https down to
// http); a write stays with the server it was meant for.
TEST_F(Http, WritesAreNeverRedirectedToAnotherSite) {
  HttpServer other([](const RecordedRequest&) { return Reply::text(201, "stored elsewhere"); });
  HttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/elsewhere") {
      Reply moved = redirectTo(other.origin() + "/x");
      // With 307 the method and body would have to be repeated at the new address, so following it
      // would store the data on the other server.
      moved.status = 307;
      return moved;
    }
    if (r.target == "/here") {
      Reply moved = redirectTo("/final");
      moved.status = 308;
      return moved;
    }
    return Reply::text(201, "stored " + r.target + " " + r.body);
  });
  for (const char* method : {"PUT", "DELETE", "MOVE", "MKCOL"}) {
    SCOPED_TRACE(method);
    HttpResponse r = httpSend(HttpRequest{method, server.origin() + "/elsewhere", {}, std::string("body")});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string("the server redirected the ") + method + " request to " + other.origin() +
                           ", another site; it was not sent there");
    // Not even a connection may be opened. This check has to come before the read below, which
    // does connect to that server.
    EXPECT_EQ(other.connections(), 0);
  }
  HttpResponse same = httpSend(HttpRequest{"PUT", server.origin() + "/here", {}, std::string("body")});
  ASSERT_TRUE(same.ok) << same.error;
  EXPECT_EQ(same.body, "stored /final body");
  // The same redirect that stopped the writes is followed for a read.
  HttpResponse read = httpSend(get(server.origin() + "/elsewhere"));
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.body, "stored elsewhere");

  test::TempDir dir;
  HttpServer secure([&](const RecordedRequest&) { return redirectTo(other.origin() + "/plain"); },
                    test::makeTestCertificate(dir.path()));
  ScopedEnv trusted("SSL_CERT_FILE", dir / "cert.pem");
  HttpResponse down = httpSend(get(secure.origin() + "/a"));
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(other.requests().size(), 1u);  // only the plain read above
}

// A streamed body goes out with its exact length, again after a retry.
TEST_F(Http, StreamedBodyIsSentWholeAndAgainAfterARetry) {
  int busy = 1;
  HttpServer server([&](const RecordedRequest& r) {
    if (busy-- > 0) return Reply::text(503, "busy");
    return Reply::text(201, std::to_string(r.body.size()) + ":" + r.body.substr(0, 8));
  });
  std::string content(300000, 'z');
  // Marks the beginning of the body, so a second attempt that started somewhere in the middle
  // would show in the answer.
  content.replace(0, 8, "abcdefgh");
  size_t pos = 0;
  int rewinds = 0;
  BodySource source;
  source.size = content.size();
  source.read = [&](char* buf, size_t max) -> long {
    // At the end of the content n is 0, which tells the reader that the body is finished.
    size_t n = std::min(max, content.size() - pos);
    content.copy(buf, n, pos);
    pos += n;
    return static_cast<long>(n);
  };
  source.rewind = [&] {
    pos = 0;
    ++rewinds;
    return true;
  };
  HttpRequest put{"PUT", server.origin() + "/big"};
  put.source = &source;
  // Without this the 503 would be final, since a PUT is otherwise sent once. The request holds
  // only a pointer to source, which must stay alive until httpSend returns.
  put.repeatable = true;
  HttpResponse r = httpSend(put);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "300000:abcdefgh");
  // The source is rewound once, before the second attempt, and not before the first.
  EXPECT_EQ(rewinds, 1);
  EXPECT_EQ(server.requests().back().header("Content-Length"), "300000");
}

TEST_F(Http, AnswersReadWholeAreCapped) {
  // Ten bytes over the cap are enough to make the answer fail instead of being handed over cut
  // short.
  HttpServer server([](const RecordedRequest&) { return Reply::text(200, std::string(kMaxAnswerBytes + 10, 'j')); });
  HttpResponse r = httpSend(get(server.origin() + "/huge"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the answer is larger than 16 MB");
  EXPECT_TRUE(r.body.size() <= kMaxAnswerBytes);
  // The memory it took stops at the cap too: never doubled past it.
  EXPECT_LE(r.body.capacity(), kMaxAnswerBytes);
}

TEST_F(Http, UnreachableServerIsATransportFailure) {
  test::ClosedPort closed;
  HttpResponse response = httpSend(get("http://127.0.0.1:" + std::to_string(closed.port()) + "/x"));
  EXPECT_FALSE(response.ok);
  EXPECT_FALSE(describe(response).empty());
  EXPECT_EQ(describe(response).find("sekrit"), std::string::npos);
  // An address that cannot be parsed comes back as an ordinary failed response, so callers need no
  // separate error path.
  HttpResponse malformed = httpSend(get("ht!tp:/bad url"));
  EXPECT_FALSE(malformed.ok);
}

// A server whose listen queue is full drops the connection request, as a
// host that does not answer would: each try gives up connecting after 10 s,
// not after the whole time limit of the exchange.
TEST_F(Http, ConnectingGivesUpAfterTenSeconds) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The zeroed port lets the system choose a free one; getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Never accepted: these fill the queue, so later requests are dropped.
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, so that connect returns at once even when the queue has no room left and the
    // connection stays pending.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // Set far above ten seconds, so that ending before 20 s can only be due to the separate limit on
  // connecting.
  setHttpTimeout(60);
  // A write is tried once: one wait to measure.
  HttpRequest put{"PUT", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x", {}, std::string("x")};
  auto start = std::chrono::steady_clock::now();
  HttpResponse response = httpSend(put);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(response.ok);
  // A refused connection is tried three times even for a write, but a connection that times out is
  // not.
  EXPECT_EQ(response.attempts, 1);
  EXPECT_GE(seconds, 9.5) << describe(response);
  EXPECT_LT(seconds, 20) << describe(response);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

// A deadline bounds what a person waits on: a body that stops, and tries
// that would begin after it, give up; a body that keeps moving goes on.
TEST_F(Http, ADeadlineEndsSilenceAndRetriesButNotAMovingBody) {
  const std::string big(size_t{3} << 20, 'b');
  HttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/busy") return Reply::text(503, "busy");
    if (r.target == "/big") return Reply::text(200, big);
    Reply stalled = Reply::text(200, std::string(100, 'x'));
    stalled.stallAfter = 10;
    stalled.stallMs = 8000;
    return stalled;
  });
  test::TcpProxy relay(server.port());
  relay.setRate(1 << 20);
  const std::string host = server.origin().substr(std::string("http://").size());
  struct Case {
    std::string what;
    std::string url;
    bool ok;
    int attempts;
    bool reached, stalled;
    std::string error;
  } cases[] = {
      {"a body that stalls", server.origin() + "/stalled", false, 1, true, true,
       "the answer from " + host + " stalled past the 1 second allowed"},
      {"a server that stays busy", server.origin() + "/busy", true, 2, false, false, ""},
      {"a body that keeps moving for 3 s", relay.through(server.origin()) + "/big", true, 1, false, false, ""},
  };
  test::ScopedHttp slowRetries{30, 600};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpDeadline deadline(std::chrono::seconds(1));
    auto start = std::chrono::steady_clock::now();
    HttpResponse response = httpSend(get(c.url));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(response.ok, c.ok) << describe(response);
    EXPECT_EQ(response.attempts, c.attempts);
    EXPECT_EQ(deadline.reached(), c.reached);
    EXPECT_EQ(deadline.stalled(), c.stalled);
    EXPECT_EQ(response.error, c.error);
    if (c.ok && response.status == 200) {
      EXPECT_EQ(response.body.size(), big.size());
      EXPECT_GT(took, std::chrono::milliseconds(2000));
    } else {
      EXPECT_LT(took, std::chrono::milliseconds(4000));
    }
  }
  // Once it is past, nothing more is sent.
  server.clearRequests();
  HttpDeadline spent(std::chrono::milliseconds(0));
  HttpResponse late = httpSend(get(server.origin() + "/big"));
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "no answer from " + host + " within 0 ms");
  EXPECT_TRUE(spent.reached());
  EXPECT_FALSE(spent.stalled());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace jt
