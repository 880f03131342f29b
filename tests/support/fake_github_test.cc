// The fake must answer like the service, or the engine tests prove nothing.
#include "support/fake_github.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "remote/http.h"

namespace jt::test {
namespace {

using nlohmann::json;

class FakeGitHubApi : public ::testing::Test {
 protected:
  HttpResponse send(const std::string& method, const std::string& rel, std::optional<std::string> body = {},
                    const std::string& token = "test-token") {
    return httpSend(HttpRequest{method, gh.api() + rel, {{"Authorization", "Bearer " + token}}, std::move(body)});
  }
  static json parse(const HttpResponse& r) { return json::parse(r.body); }

  FakeGitHub gh;
};

TEST_F(FakeGitHubApi, FileAnswerCarriesWrappedBase64AndTheBlobSha) {
  std::string text(100, 'a');
  gh.putFile("work/plan a.md", text);
  HttpResponse r = send("GET", "/work%2Fplan%20a.md");
  ASSERT_EQ(r.status, 200);
  json j = parse(r);
  EXPECT_EQ(j["name"], "plan a.md");
  EXPECT_EQ(j["path"], "work/plan a.md");
  EXPECT_EQ(j["type"], "file");
  EXPECT_EQ(j["encoding"], "base64");
  EXPECT_EQ(j["size"], 100);
  EXPECT_EQ(j["sha"], FakeGitHub::blobSha(text));
  std::string content = j["content"];
  EXPECT_EQ(content.find('\n'), 60u);
  EXPECT_EQ(content.back(), '\n');
  EXPECT_EQ(FakeGitHub::blobSha("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST_F(FakeGitHubApi, DirectoriesListTheirEntries) {
  EXPECT_EQ(parse(send("GET", ""))["message"], "This repository is empty.");
  gh.putFile("a.md", "1");
  gh.putFile("sub/b.md", "2");
  gh.putFile("sub/deeper/c.md", "3");
  json root = parse(send("GET", ""));
  ASSERT_TRUE(root.is_array());
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0]["name"], "a.md");
  EXPECT_EQ(root[0]["type"], "file");
  EXPECT_EQ(root[1]["name"], "sub");
  EXPECT_EQ(root[1]["type"], "dir");
  json sub = parse(send("GET", "/sub"));
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0]["path"], "sub/b.md");
  EXPECT_EQ(sub[1]["type"], "dir");
  HttpResponse missing = send("GET", "/nope.md");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(parse(missing)["message"], "Not Found");
}

TEST_F(FakeGitHubApi, UpdatesAndDeletesNeedTheCurrentSha) {
  struct Step {
    const char* method;
    std::string body;
    int status;
    std::string message;  // expected "message" of an error answer
  };
  std::string sha1 = FakeGitHub::blobSha("v1");
  Step steps[] = {
      {"PUT", R"({"content":"djE=","message":"create"})", 201, ""},
      {"PUT", R"({"content":"djI=","message":"no sha"})", 422, "Invalid request.\n\n\"sha\" wasn't supplied."},
      {"PUT", R"({"content":"djI=","message":"stale","sha":"0000"})", 409, "n.md does not match 0000"},
      {"PUT", R"({"content":"djI=","sha":")" + sha1 + R"("})", 422, "Invalid request.\n\n\"message\" wasn't supplied."},
      {"PUT", R"({"content":"djI=","message":"update","sha":")" + sha1 + R"("})", 200, ""},
      {"DELETE", R"({"message":"no sha"})", 422, "Invalid request.\n\n\"sha\" wasn't supplied."},
      {"DELETE", R"({"message":"stale","sha":")" + sha1 + R"("})", 409, "n.md does not match " + sha1},
      {"DELETE", R"({"message":"bye","sha":")" + FakeGitHub::blobSha("v2") + R"("})", 200, ""},
      {"DELETE", R"({"message":"again","sha":"x"})", 404, "Not Found"},
      {"PUT", "not json", 400, "Problems parsing JSON"},
  };
  for (const auto& step : steps) {
    HttpResponse r = send(step.method, "/n.md", step.body);
    EXPECT_EQ(r.status, step.status) << step.body;
    if (!step.message.empty()) {
      EXPECT_EQ(parse(r)["message"], step.message) << step.body;
    }
    if (step.status == 200 && std::string(step.method) == "PUT") {
      EXPECT_EQ(gh.file("n.md"), "v2");
    }
  }
  EXPECT_FALSE(gh.file("n.md"));
}

TEST_F(FakeGitHubApi, WrongTokenAndInjectedFaults) {
  gh.putFile("a.md", "x");
  HttpResponse r = send("GET", "/a.md", {}, "wrong");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(parse(r)["message"], "Bad credentials");

  gh.forceReply("PUT", 403, R"({"message":"Resource not accessible by personal access token"})");
  EXPECT_EQ(send("PUT", "/a.md", R"({"content":"","message":"m"})").status, 403);
  EXPECT_EQ(send("GET", "/a.md").status, 200);
  gh.clearOverride();
  EXPECT_EQ(gh.file("a.md"), "x");
  EXPECT_EQ(gh.requests().size(), 3u);
  EXPECT_EQ(gh.requests()[1].method, "PUT");

  gh.stop();
  EXPECT_FALSE(send("GET", "/a.md").ok);
}

}  // namespace
}  // namespace jt::test
