// The fake's answers about links, submodules, refusals and rate limits, held
// against GitHub's own description of the operations (an extract of its
// OpenAPI document, vendored as a fixture).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "remote/http.h"
#include "support/build_paths.h"
#include "support/fake_github.h"

namespace jt::test {
namespace fake_answers {

using nlohmann::json;

// Stands in the first test for the commit that the submodule is seeded with and that must come
// back unchanged as its "sha".
const std::string kCommit = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// The path is built from kSourceDir, so the working directory does not matter. A file that cannot
// be opened leaves nothing to parse and json::parse throws, so a test cannot pass against an empty
// description.
json describedOperations() {
  std::ifstream in(std::string(kSourceDir) + "/tests/fixtures/github_contents_openapi.json");
  return json::parse(in);
}

/// Why `value` does not fit `schema` (the parts of JSON Schema the extract
/// uses), or "" when it does.
std::string misfit(const json& value, const json& schema, const std::string& at = "$") {
  // This has to come before the type check, which would refuse null for a nullable string. Without
  // "nullable" a null runs on and yields, for example, "$: not string: null".
  if (value.is_null() && schema.value("nullable", false)) return {};
  // The first choice that fits settles the matter, and keywords beside "oneOf" are not looked at.
  // The reasons why single choices failed are dropped, so the message names only the place.
  if (schema.contains("oneOf")) {
    for (const json& choice : schema["oneOf"])
      if (misfit(value, choice, at).empty()) return {};
    return at + ": fits none of oneOf";
  }
  // A schema without "type" takes any value here, while a type name outside this list fits nothing
  // and is reported. "integer" wants a number parsed as an integer, so 3.0 fails it but passes as
  // "number".
  std::string type = schema.value("type", "");
  bool fits = type.empty() || (type == "object" && value.is_object()) || (type == "array" && value.is_array()) ||
              (type == "string" && value.is_string()) || (type == "integer" && value.is_number_integer()) ||
              (type == "number" && value.is_number()) || (type == "boolean" && value.is_boolean());
  if (!fits) return at + ": not " + type + ": " + value.dump();
  if (schema.contains("enum") && std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
    return at + ": " + value.dump() + " is not among " + schema["enum"].dump();
  if (value.is_object()) {
    // Both fall back to empty containers, so a schema that names neither asks nothing of the
    // object. Members of the value that the schema does not describe go unreported.
    const json required = schema.value("required", json::array());
    const json properties = schema.value("properties", json::object());
    for (const json& name : required)
      if (!value.contains(name.get<std::string>())) return at + ": lacks " + name.get<std::string>();
    // An absent property is skipped, since a required one was already reported above. The
    // recursion extends the path, so a message can point at "$.content.sha", and the first misfit
    // ends the search.
    for (const auto& [name, sub] : properties.items())
      if (value.contains(name))
        if (std::string why = misfit(value[name], sub, at + "." + name); !why.empty()) return why;
  }
  if (value.is_array() && schema.contains("items"))
    for (size_t i = 0; i < value.size(); ++i)
      if (std::string why = misfit(value[i], schema["items"], at + "[" + std::to_string(i) + "]"); !why.empty())
        return why;
  return {};
}

// All cases run in table order against one fake, so a write made by one case is what the later
// ones find.
TEST(FakeGitHubAnswers, FitGitHubsOpenApiDescription) {
  const json described = describedOperations();
  const json& paths = described["paths"];
  FakeGitHub gh;
  gh.putFile("a.md", "alpha\n");
  gh.putFile("sub/b.md", "beta\n");
  // Relative to docs/, the target leads to a.md in this repository. The next link's absolute
  // target leads out of it, so the two get different answers.
  gh.putLink("docs/l.md", "../a.md");
  gh.putLink("loose.md", "/etc/motd");
  gh.putSubmodule("vendor", kCommit, "https://example.com/vendor.git");
  const std::string contents = "/repos/{owner}/{repo}/contents/{path}";
  const std::string trees = "/repos/{owner}/{repo}/git/trees/{tree_sha}";
  const std::string repository = "/repos/{owner}/{repo}";
  // The id of a.md as seeded. It is current until the "update" case rewrites the file, and stale
  // from then on.
  const std::string sha = FakeGitHub::blobSha("alpha\n");
  // `content` must already be base64, which needs no escaping inside the JSON string: "Yw==" is
  // "c" and "YQ==" is "a". Without `sha` the field is left out altogether, as a create needs;
  // put("YQ==") gives {"message":"m","content":"YQ=="}.
  auto put = [](const std::string& content, const std::string& sha = "") {
    std::string body = R"({"message":"m","content":")" + content + "\"";
    return body + (sha.empty() ? "" : R"(,"sha":")" + sha + "\"") + "}";
  };
  struct Case {
    std::string name;
    std::string operation;  // its path in the description
    std::string method;
    std::string rel;        // below the repository
    std::string body;
    // Injects a fault just before the request; nullptr lets the repository answer for itself. Thus
    // "too large" sends a single byte and has the refusal injected instead of uploading over 100
    // MB.
    std::function<void(FakeGitHub&)> arm;
    int status;
    // Called for every case once status and schema have been checked, so unlike `arm` it must be
    // set.
    std::function<void(const json&, const HttpResponse&)> check;
  };
  // The returned lambda copies `t`, because it runs long after the temporary string passed in is
  // gone. `says` does the same with `part`.
  auto type = [](const std::string& t) {
    return [t](const json& j, const HttpResponse&) { EXPECT_EQ(j["type"], t) << j.dump(); };
  };
  auto says = [](const std::string& part) {
    return [part](const json& j, const HttpResponse&) {
      EXPECT_NE(j["message"].get<std::string>().find(part), std::string::npos) << j.dump();
    };
  };
  // The order of the writes matters. "update" turns a.md from "alpha\n" into "a", so "stale sha"
  // can send the very same body and get 409. "lost race" then sends the id of "a", which is
  // current, so only the injected refusal explains its 409.
  const Case cases[] = {
      {"a file", contents, "GET", "/contents/a.md", "", nullptr, 200, type("file")},
      {"a folder", contents, "GET", "/contents/sub", "", nullptr, 200,
       [](const json& j, const HttpResponse&) { EXPECT_TRUE(j.is_array()); }},
      {"a link to a file is that file", contents, "GET", "/contents/docs/l.md", "", nullptr, 200,
       [](const json& j, const HttpResponse&) {
         // The answer carries the path of the target, not docs/l.md, which was asked for.
         EXPECT_EQ(j["type"], "file");
         EXPECT_EQ(j["path"], "a.md");
       }},
      {"a link elsewhere", contents, "GET", "/contents/loose.md", "", nullptr, 200,
       [](const json& j, const HttpResponse&) {
         EXPECT_EQ(j["type"], "symlink");
         EXPECT_EQ(j["target"], "/etc/motd");
         // A link is stored as a blob holding its target, so its id is the hash of the target
         // text.
         EXPECT_EQ(j["sha"], FakeGitHub::blobSha("/etc/motd"));
       }},
      {"a submodule", contents, "GET", "/contents/vendor", "", nullptr, 200,
       [](const json& j, const HttpResponse&) {
         EXPECT_EQ(j["type"], "submodule");
         EXPECT_EQ(j["sha"], kCommit);
         EXPECT_EQ(j["submodule_git_url"], "https://example.com/vendor.git");
       }},
      {"not there", contents, "GET", "/contents/nope.md", "", nullptr, 404, says("Not Found")},
      {"fine-grained token", contents, "GET", "/contents/a.md", "",
       [](FakeGitHub& g) { g.refuseNext(1, Refusal::FineGrained); }, 403,
       says("Resource not accessible by personal access token")},
      {"single sign-on", contents, "GET", "/contents/a.md", "", [](FakeGitHub& g) { g.refuseNext(1, Refusal::Sso); },
       403,
       [](const json& j, const HttpResponse& r) {
         // Only the start of the header is compared; "octo" in it is the default owner from
         // FakeGitHubOptions.
         EXPECT_NE(j["message"].get<std::string>().find("SAML enforcement"), std::string::npos);
         EXPECT_TRUE(
             r.header("X-GitHub-SSO").value_or("").starts_with("required; url=https://github.com/orgs/octo/sso?"));
       }},
      {"secondary limit", contents, "GET", "/contents/a.md", "",
       [](FakeGitHub& g) { g.rateLimitNext(1, RateLimit::Secondary, 403, 30); }, 403,
       [](const json& j, const HttpResponse& r) {
         EXPECT_NE(j["message"].get<std::string>().find("secondary rate limit"), std::string::npos);
         EXPECT_EQ(r.header("retry-after"), "30");
       }},
      {"create", contents, "PUT", "/contents/c.md", put("Yw=="), nullptr, 201,
       [](const json& j, const HttpResponse&) { EXPECT_EQ(j["content"]["path"], "c.md"); }},
      {"update", contents, "PUT", "/contents/a.md", put("YQ==", sha), nullptr, 200,
       [](const json& j, const HttpResponse&) { EXPECT_EQ(j["content"]["sha"], FakeGitHub::blobSha("a")); }},
      {"stale sha", contents, "PUT", "/contents/a.md", put("YQ==", sha), nullptr, 409, says("does not match")},
      {"lost race for the branch", contents, "PUT", "/contents/a.md", put("YQ==", FakeGitHub::blobSha("a")),
       [](FakeGitHub& g) { g.refuseNext(1, Refusal::BranchMoved, "PUT"); }, 409, says(" but expected ")},
      {"too large", contents, "PUT", "/contents/big.md", put("YQ=="),
       [](FakeGitHub& g) { g.refuseNext(1, Refusal::TooLarge, "PUT"); }, 422,
       [](const json& j, const HttpResponse&) { EXPECT_EQ(j["errors"][0]["code"], "too_large"); }},
      {"a submodule is no file to write", contents, "PUT", "/contents/vendor", put("YQ=="), nullptr, 422,
       says("vendor is a submodule")},
      {"tree with a link and a submodule", trees, "GET", "/git/trees/main?recursive=1", "", nullptr, 200,
       [](const json& j, const HttpResponse&) {
         // Maps each path to "mode type". A path missing from the answer reads as "" through
         // operator[], so its expectation fails with a clear message.
         std::map<std::string, std::string> kinds;
         for (const json& e : j["tree"])
           kinds[e["path"]] = e["mode"].get<std::string>() + " " + e["type"].get<std::string>();
         EXPECT_EQ(kinds["docs/l.md"], "120000 blob");
         EXPECT_EQ(kinds["loose.md"], "120000 blob");
         EXPECT_EQ(kinds["vendor"], "160000 commit");
         EXPECT_EQ(kinds["a.md"], "100644 blob");
       }},
      {"no such tree", trees, "GET", "/git/trees/nope", "", nullptr, 404, says("Not Found")},
      {"the repository", repository, "GET", "", "", nullptr, 200,
       [](const json& j, const HttpResponse&) { EXPECT_EQ(j["default_branch"], "main"); }},
      {"no repository", repository, "GET", "", "", [](FakeGitHub& g) { g.refuseNext(1, Refusal::NoRepository); }, 404,
       says("Not Found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An injected refusal waits for the next matching request. Each case sends exactly one, so
    // nothing queued here is left over for the next case.
    if (c.arm) c.arm(gh);
    HttpRequest request{c.method, gh.repoUrl() + c.rel, {{"Authorization", "Bearer test-token"}}};
    if (!c.body.empty()) request.body = c.body;
    HttpResponse r = httpSend(request);
    // A failed ASSERT leaves the whole test, not just this case, so later cases never run on a
    // state they do not expect.
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.status, c.status) << r.body;
    // The table holds only GET and PUT, so anything but GET is looked up as "put". `paths` is
    // const, where [] must not meet a missing key: `operation` has to be spelt as in the
    // description, and the status is checked with contains() first.
    const json& responses = paths[c.operation][c.method == "GET" ? "get" : "put"]["responses"];
    ASSERT_TRUE(responses.contains(std::to_string(r.status))) << "undocumented status " << r.status;
    const json& response = responses[std::to_string(r.status)];
    json body = json::parse(r.body);
    ASSERT_TRUE(response.contains("content"));
    EXPECT_EQ(misfit(body, response["content"]["application/json"]["schema"]), "") << body.dump();
    c.check(body, r);
  }
}

// GitHub documents no 429 for these operations, but sends one (and a 403)
// for its secondary limit, as for every endpoint: a Basic Error, as the
// description gives it for the endpoints that do list a 429; its quota
// headers are the integers the description names (spelt "x-rate-limit-*"
// there, "x-ratelimit-*" on the wire).
TEST(FakeGitHubAnswers, RateLimitsAreBasicErrorsWithTheQuotaHeaders) {
  const json described = describedOperations();
  const json& components = described["components"];
  struct Case {
    std::string name;
    std::function<void(FakeGitHub&)> arm;
    int status;
    bool retryAfter;
    // For the secondary limits the quota is not used up, which is how a client tells them from the
    // primary one.
    std::string remaining;  // "" for any but "0"
  };
  const Case cases[] = {
      {"secondary 429 without retry-after", [](FakeGitHub& g) { g.rateLimitNext(1, RateLimit::SecondaryNoWait, 429); },
       429, false, ""},
      {"secondary 403 with retry-after", [](FakeGitHub& g) { g.rateLimitNext(1, RateLimit::Secondary, 403, 60); }, 403,
       true, ""},
      {"primary", [](FakeGitHub& g) { g.rateLimitNext(1, RateLimit::Primary, 429); }, 429, false, "0"},
      {"quota spent", [](FakeGitHub& g) { g.spendQuota(0, 60); }, 403, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, so that a spent quota or a changed file cannot affect the next
    // one.
    FakeGitHub gh;
    gh.putFile("a.md", "a");
    c.arm(gh);
    // Without the refusal this write would succeed: the sha is that of the stored "a", and "Yg=="
    // is "b". That gives the final look at the file its meaning.
    HttpRequest request{"PUT", gh.api() + "/a.md", {{"Authorization", "Bearer test-token"}},
                        std::string(R"({"message":"m","content":"Yg==","sha":")") + FakeGitHub::blobSha("a") + "\"}"};
    HttpResponse r = httpSend(request);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(misfit(json::parse(r.body), components["schemas"]["basic-error"]), "");
    EXPECT_EQ(r.header("retry-after").has_value(), c.retryAfter);
    for (const auto& [name, header] : components["headers"].items()) {
      // Turns the described spelling into the one sent: "x-rate-limit-remaining" loses its first
      // 13 characters and becomes "x-ratelimit-remaining".
      std::string wire = "x-ratelimit-" + name.substr(std::string("x-rate-limit-").size());
      std::optional<std::string> value = r.header(wire);
      ASSERT_TRUE(value) << wire;
      EXPECT_EQ(header["schema"]["type"], "integer");
      EXPECT_EQ(value->find_first_not_of("0123456789"), std::string::npos) << wire << ": " << *value;
    }
    if (c.remaining == "0") {
      EXPECT_EQ(r.header("x-ratelimit-remaining"), "0");
    } else {
      EXPECT_NE(r.header("x-ratelimit-remaining"), "0");
    }
    EXPECT_EQ(gh.file("a.md"), "a");  // refused, so nothing changed
  }
}

// GitHub Enterprise Server serves the API below the path its description
// names for its servers.
TEST(FakeGitHubAnswers, EnterpriseServesBelowTheDescribedPath) {
  const json described = describedOperations();
  std::string server = described["servers"][0]["url"];
  // The expected URL below is cut out of this string, so its form is pinned first.
  ASSERT_EQ(server, "{protocol}://{hostname}/api/v3");
  FakeGitHub gh({.enterprise = true});
  gh.putFile("a.md", "a");
  // The search skips the brace after "protocol", which is followed by ":", and finds the one after
  // "hostname". Adding 1 steps over it, leaving "/api/v3" to append to the fake's origin.
  std::string base = gh.origin() + server.substr(server.find("}/api") + 1);
  EXPECT_EQ(gh.repoUrl(), base + "/repos/octo/notes");
  EXPECT_EQ(gh.api(), base + "/repos/octo/notes/contents");
  HttpRequest below{"GET", gh.api() + "/a.md", {{"Authorization", "Bearer test-token"}}};
  EXPECT_EQ(httpSend(below).status, 200);
  // The same file and token without the prefix: the 404 shows that `enterprise` moves the API
  // instead of serving it at both paths.
  HttpRequest bare{"GET", gh.origin() + "/repos/octo/notes/contents/a.md", {{"Authorization", "Bearer test-token"}}};
  EXPECT_EQ(httpSend(bare).status, 404);
}

}  // namespace fake_answers
}  // namespace jt::test
