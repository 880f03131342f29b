// The fake must answer like the service, or the engine tests prove nothing.
#include "support/fake_github.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "remote/http.h"
#include "support/digest.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

namespace jt::test {
namespace {

using nlohmann::json;

// Talks to the fake over real HTTP through httpSend, the client of remote/http.h. GoogleTest
// builds a new fixture object for each test, so every test starts with its own fake and an empty
// request log.
class FakeGitHubApi : public ::testing::Test {
 protected:
  HttpResponse send(const std::string& method, const std::string& rel, std::optional<std::string> body = {},
                    const std::string& token = "test-token") {
    // `rel` is appended to the contents address as it stands, so callers write the leading slash
    // and the percent-encoding themselves. The default token is the one a fake accepts when its
    // options name no other.
    return httpSend(HttpRequest{method, gh.api() + rel, {{"Authorization", "Bearer " + token}}, std::move(body)});
  }
  // Throws on a body that is not JSON, which GoogleTest reports as a failure of the running test.
  static json parse(const HttpResponse& r) { return json::parse(r.body); }

  FakeGitHub gh;
};

TEST_F(FakeGitHubApi, FileAnswerCarriesWrappedBase64AndTheBlobSha) {
  // 100 bytes encode to 136 base64 characters, wrapped into lines of 60, 60 and 16. Hence the
  // first newline is at index 60 and another one ends the text.
  std::string text(100, 'a');
  gh.putFile("work/plan a.md", text);
  // The folder's slash is sent as %2F and the blank as %20; the fake must decode both to find the
  // file.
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
  // An id git itself gives this text. It ties blobSha to git's format, which the comparison above
  // cannot do, since there both sides come from the fake.
  EXPECT_EQ(FakeGitHub::blobSha("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST_F(FakeGitHubApi, DirectoriesListTheirEntries) {
  // Has to be asked before the first putFile, while the repository holds nothing.
  EXPECT_EQ(parse(send("GET", ""))["message"], "This repository is empty.");
  gh.putFile("a.md", "1");
  gh.putFile("sub/b.md", "2");
  gh.putFile("sub/deeper/c.md", "3");
  json root = parse(send("GET", ""));
  ASSERT_TRUE(root.is_array());
  // Three files are stored but the root lists two entries: a listing holds direct children only,
  // and everything under "sub" shows up as that one folder.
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
  // The steps run in order on the single file n.md, and each relies on what the one before left.
  // sha1 is the right id until the update succeeds; after that the same id is stale, so the delete
  // that sends it gets 409 and only the id of "v2" is accepted.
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
    // An empty message marks a step that succeeds, whose body is not looked at here.
    if (!step.message.empty()) {
      EXPECT_EQ(parse(r)["message"], step.message) << step.body;
    }
    if (step.status == 200 && std::string(step.method) == "PUT") {
      // The refused updates before this one sent the same content, so their 422 and 409 have to be
      // checked by status; this shows what the accepted one stored.
      EXPECT_EQ(gh.file("n.md"), "v2");
    }
  }
  // file() returns an optional, which is empty once the file is deleted.
  EXPECT_FALSE(gh.file("n.md"));
}

TEST_F(FakeGitHubApi, WrongTokenAndInjectedFaults) {
  gh.putFile("a.md", "x");
  HttpResponse r = send("GET", "/a.md", {}, "wrong");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(parse(r)["message"], "Bad credentials");

  // The forced reply is bound to PUT: the GET that follows is answered as usual while the override
  // is still in place.
  gh.forceReply("PUT", 403, R"({"message":"Resource not accessible by personal access token"})");
  EXPECT_EQ(send("PUT", "/a.md", R"({"content":"","message":"m"})").status, 403);
  EXPECT_EQ(send("GET", "/a.md").status, 200);
  gh.clearOverride();
  // The refused PUT carried empty content, so an unchanged "x" shows that a forced reply is given
  // without the write being carried out.
  EXPECT_EQ(gh.file("a.md"), "x");
  // Three requests went over HTTP: the one with the wrong token, the forced PUT and the good GET.
  // Calls such as gh.file() go to the object directly and are not logged.
  EXPECT_EQ(gh.requests().size(), 3u);
  EXPECT_EQ(gh.requests()[1].method, "PUT");

  gh.stop();
  // Without a server there is no HTTP status to compare, so the client's own `ok` tells the
  // failure.
  EXPECT_FALSE(send("GET", "/a.md").ok);
}

// ---- a plain client that sees the answer's headers ----------------------------

struct Answer {
  int status = 0;  ///< 0: no answer
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
  // Exceptions are switched off: a body that is not JSON gives a discarded value, so parsing a raw
  // answer is harmless and is_discarded() can be tested.
  json parsed() const { return json::parse(body, nullptr, false); }
  // The paths of a trees answer in the order they were sent, because the order is part of what the
  // tests compare. An answer without "tree" gives an empty list.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    json j = parsed();
    for (const json& e : j["tree"]) out.push_back(e["path"]);
    return out;
  }
};

// One request in plain values. Tests fill it with designated initializers, which C++20 wants in
// the order the fields are declared here, so moving a field breaks the callers.
struct Call {
  std::string method = "GET";
  std::string target;  ///< from the origin on, sent as written
  std::string body{};
  std::string accept{};
  std::string token = "test-token";  ///< empty: no Authorization header
  std::string ifNoneMatch{};
  /// Takes a GET's body as it arrives instead of Answer::body.
  std::function<bool(const char*, size_t)> receive{};
};

// Builds a new client, and so a new connection, for each call; the server tool's test counts on
// that. Any method other than GET and PUT is sent as DELETE, so a new method needs its own branch
// in the chain below.
Answer call(const std::string& origin, const Call& c) {
  httplib::Client client(origin);
  // The target must reach the server exactly as the test wrote it, or "%2F" would be encoded a
  // second time.
  client.set_url_encode(false);
  // Generous limits, because one test sends and fetches a body of hundreds of megabytes.
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  httplib::Headers headers;
  if (!c.token.empty()) headers.emplace("Authorization", "Bearer " + c.token);
  if (!c.accept.empty()) headers.emplace("Accept", c.accept);
  if (!c.ifNoneMatch.empty()) headers.emplace("If-None-Match", c.ifNoneMatch);
  // The body is handed over in slices, never copied whole.
  auto provide = [&c](size_t offset, size_t length, httplib::DataSink& sink) {
    // httplib asks again with a higher offset until c.body.size() bytes are sent, so a slice of at
    // most 1 MiB per turn is enough. `c` is captured by reference, which holds since the request
    // finishes inside this function.
    return sink.write(c.body.data() + offset, std::min<size_t>(length, 1 << 20));
  };
  // `receive` is looked at for GET alone. When it is set the bytes go to the callback, and
  // Answer::body is left without them.
  httplib::Result r = c.method == "GET" && c.receive ? client.Get(c.target, headers, c.receive)
                      : c.method == "GET"            ? client.Get(c.target, headers)
                      : c.method == "PUT" ? client.Put(c.target, headers, c.body.size(), provide, "application/json")
                                          : client.Delete(c.target, headers, c.body, "application/json");
  Answer a;
  // A failed connection leaves status at 0, so a test that expects a real status fails on it
  // instead of reading an empty result.
  if (!r) return a;
  a.status = r->status;
  a.body = std::move(r->body);
  a.headers = r->headers;
  return a;
}

std::string base64(const std::string& bytes) {
  std::string s = FakeGitHub::wrappedBase64(bytes);
  // wrappedBase64 breaks its text into lines, and a raw newline is not allowed inside a JSON
  // string.
  std::erase(s, '\n');
  return s;
}

// Assembles the JSON by hand. `sha` is left out when empty, as for a new file, and `extra` is
// pasted in before the closing brace, so it must start with a comma, as in `,"branch":"main"`.
// putBody("n") gives {"message":"m","content":"bg=="}. Nothing is escaped, so `sha` and `extra`
// must be valid JSON text already.
std::string putBody(const std::string& content, const std::string& sha = "", const std::string& extra = "") {
  return R"({"message":"m","content":")" + base64(content) + "\"" + (sha.empty() ? "" : R"(,"sha":")" + sha + "\"") +
         extra + "}";
}

/// "/repos/octo/notes" + rel
std::string repo(const std::string& rel = "") { return "/repos/octo/notes" + rel; }

// A fixture whose tree ids were taken from git itself (git write-tree, git ls-tree -r -t).
const char* kRootTree = "4623b66f487b078276bf7513e391fbf5cce0fcab";
// These ids depend on every name and byte below the folder. A change to seedGitFixture needs new
// ids from git for the folder concerned and for each one above it.
const char* kSubTree = "47289f0e6617f04f8b9d790e4e4df6a8d29d9b30";
const char* kDeeperTree = "45aa06985980b82daa6e684c4fb95e39477b1860";
// The id git gives a tree without entries.
const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// The names probe git's sort order, where a folder compares as if its name ended in '/'. As '-' <
// '.' < '/', the order is sub-x.md, sub.md, sub, and a plain sort by name would put "sub" first.
// Each file holds one byte, which the tree test expects as its size.
void seedGitFixture(FakeGitHub& gh) {
  gh.putFile("a.md", "1");
  gh.putFile("sub.md", "x");
  gh.putFile("sub-x.md", "y");
  gh.putFile("sub/b.md", "2");
  gh.putFile("sub/deeper/c.md", "3");
}

TEST(FakeGitHubMedia, AcceptChoosesJsonRawOrObject) {
  FakeGitHub gh;
  // The two sizes sit on either side of the limit: kInlineLimit bytes still come inside the JSON,
  // one byte more does not.
  const std::string edge(FakeGitHub::kInlineLimit, 'e');
  const std::string big(FakeGitHub::kInlineLimit + 1, 'b');
  gh.putFile("small.md", "hello\n");
  gh.putFile("edge.md", edge);
  gh.putFile("big.md", big);
  gh.putFile("sub/x.md", "x");
  enum Expect { Base64, NoContent, Raw, Listing, Object, Error };
  struct Case {
    std::string accept;
    std::string path;
    int status;
    Expect expect;
    std::string contentType;
    std::string token = "test-token";
  };
  const std::string js = "application/json; charset=utf-8";
  // The rows fix what Accept can change. Raw applies to files alone, so a folder asked for as raw
  // is still a JSON listing, and errors stay JSON too. The object form wraps a folder in an object
  // with "entries" but leaves a file as it is. The answer's type drops "+json" yet keeps "v3".
  const Case cases[] = {
      {"", "small.md", 200, Base64, js},
      {"application/json", "small.md", 200, Base64, js},
      {"application/vnd.github+json", "edge.md", 200, Base64, js},  // exactly 1 MiB still inline
      {"application/vnd.github.v3+json", "big.md", 200, NoContent, js},
      {"application/vnd.github.object", "big.md", 200, NoContent, js},
      {"application/vnd.github.raw+json", "small.md", 200, Raw, "application/vnd.github.raw; charset=utf-8"},
      {"application/vnd.github.raw", "big.md", 200, Raw, "application/vnd.github.raw; charset=utf-8"},
      {"application/vnd.github.v3.raw", "edge.md", 200, Raw, "application/vnd.github.v3.raw; charset=utf-8"},
      {"text/html, application/vnd.github.raw+json; q=0.9", "small.md", 200, Raw,
       "application/vnd.github.raw; charset=utf-8"},
      {"application/vnd.github.raw+json", "sub", 200, Listing, js},
      {"application/vnd.github.object+json", "sub", 200, Object, js},
      {"application/vnd.github.raw+json", "nope.md", 404, Error, js},
      {"application/vnd.github.raw+json", "small.md", 401, Error, js, "wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept + " " + c.path);
    Answer a = call(gh.origin(), {.target = repo("/contents/" + c.path), .accept = c.accept, .token = c.token});
    ASSERT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("Content-Type"), c.contentType);
    // Read straight from the fake, not over HTTP. For a folder or an unknown path it is empty, and
    // the branches for those rows do not use it.
    std::string expected = gh.file(c.path).value_or("");
    json j = a.parsed();
    switch (c.expect) {
      case Base64:
      case NoContent:
        EXPECT_EQ(j["type"], "file");
        EXPECT_EQ(j["sha"], FakeGitHub::blobSha(expected));
        EXPECT_EQ(j["size"], expected.size());
        // Past the inline limit the answer still tells the true size and id; "none" with an empty
        // content is the client's sign to fetch the file another way.
        EXPECT_EQ(j["encoding"], c.expect == Base64 ? "base64" : "none");
        EXPECT_EQ(j["content"], c.expect == Base64 ? FakeGitHub::wrappedBase64(expected) : "");
        break;
      case Raw:
        EXPECT_EQ(a.body.size(), expected.size());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a failure, and
        // they can be over a megabyte long.
        EXPECT_TRUE(a.body == expected);
        EXPECT_EQ(a.header("Content-Length"), std::to_string(expected.size()));
        // The raw form has the bare blob id as a strong ETag, so a client can work out the tag
        // from the content it holds.
        EXPECT_EQ(a.header("ETag"), "\"" + FakeGitHub::blobSha(expected) + "\"");
        break;
      case Listing:
        ASSERT_TRUE(j.is_array());
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0]["path"], "sub/x.md");
        break;
      case Object:
        EXPECT_EQ(j["type"], "dir");
        // A folder's "sha" is its git tree id, the same one the trees endpoint accepts.
        EXPECT_EQ(j["sha"], gh.treeSha("sub"));
        ASSERT_EQ(j["entries"].size(), 1u);
        EXPECT_EQ(j["entries"][0]["path"], "sub/x.md");
        break;
      case Error:
        EXPECT_EQ(j["message"], c.status == 404 ? "Not Found" : "Bad credentials");
        break;
    }
  }
}

TEST(FakeGitHubMedia, FilesPastOneHundredMegabytesAreRefused) {
  FakeGitHub gh;
  std::string fifty(50'000'000, '\0');
  // The i / 4096 part makes neighbouring blocks of 4096 bytes differ. With i * 7 alone every such
  // block would be the same, and a block lost and another sent twice would go unnoticed by the
  // hash.
  for (size_t i = 0; i < fifty.size(); ++i) fifty[i] = static_cast<char>(i * 7 + i / 4096);
  // The id is taken now because the next line moves the text away.
  const std::string fiftySha = FakeGitHub::blobSha(fifty);
  gh.putFile("fifty.md", std::move(fifty));
  // One byte more than the limit, the smallest file that has to be refused.
  gh.putFile("over.md", std::string(FakeGitHub::kFileLimit + 1, 'o'));
  struct Case {
    std::string path;
    std::string accept;
    int status;
    std::string encoding;  // of a JSON answer; "raw" for the bytes
  };
  // The 50 MB file is too big for inline content but can still be had raw. Past the file limit,
  // both forms are refused with 403.
  const Case cases[] = {
      {"fifty.md", "", 200, "none"},
      {"fifty.md", "application/vnd.github.raw+json", 200, "raw"},
      {"over.md", "", 403, ""},
      {"over.md", "application/vnd.github.raw+json", 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.accept);
    Answer a = call(gh.origin(), {.target = repo("/contents/" + c.path), .accept = c.accept});
    ASSERT_EQ(a.status, c.status);
    if (c.encoding == "raw") {
      EXPECT_EQ(a.body.size(), 50'000'000u);
      EXPECT_EQ(FakeGitHub::blobSha(a.body), fiftySha);
      // The raw body is not JSON, so the checks below do not apply to it.
      continue;
    }
    json j = a.parsed();
    EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
    if (c.status == 200) {
      EXPECT_EQ(j["encoding"], c.encoding);
      EXPECT_EQ(j["content"], "");
      EXPECT_EQ(j["size"], 50'000'000);
      EXPECT_EQ(j["sha"], fiftySha);
    } else {
      EXPECT_TRUE(j["message"].get<std::string>().starts_with("This API returns blobs up to 100 MB in size."));
      EXPECT_EQ(j["errors"][0]["code"], "too_large");
    }
  }
}

TEST(FakeGitHubWrites, BranchPathAndContentAreChecked) {
  FakeGitHub gh;
  gh.putFile("a.md", "a");
  gh.putFile("sub/b.md", "b");
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string message;                  // of an error
    std::optional<std::string> fileAfter;  // content of `path` afterwards
  };
  const std::string shaA = FakeGitHub::blobSha("a");
  // The rows share one fake, so their order counts: the first two must leave n.md absent, or the
  // third would not get 201. The DELETE on branch "dev" sends the correct id of a.md, so its 404
  // can only come from the branch.
  const Case cases[] = {
      {"PUT", "n.md", R"({"message":"m","content":"@@@@"})", 422, "content is not valid Base64", std::nullopt},
      {"PUT", "n.md", putBody("n", "", R"(,"branch":"other")"), 404, "Branch other not found", std::nullopt},
      {"PUT", "n.md", putBody("n", "", R"(,"branch":"main")"), 201, "", "n"},
      {"PUT", "fresh.md", putBody("f", "0000"), 201, "", "f"},  // a sha for a new file is not checked
      {"PUT", "sub", putBody("s"), 422, "Invalid request.\n\nsub is a directory.", std::nullopt},
      {"PUT", "a.md/x.md", putBody("s"), 422, "Invalid request.\n\na.md is a file.", std::nullopt},
      {"DELETE", "a.md", R"({"message":"m","sha":")" + shaA + R"(","branch":"dev"})", 404, "Branch dev not found",
       std::nullopt},
      {"DELETE", "sub", R"({"message":"m","sha":")" + shaA + R"("})", 404, "Not Found", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    Answer a = call(gh.origin(), {.method = c.method, .target = repo("/contents/" + c.path), .body = c.body});
    EXPECT_EQ(a.status, c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(a.parsed()["message"], c.message);
    }
    // For a PUT the file is compared on success and on refusal alike; nullopt means that there is
    // no file at that path, which also holds for a folder. What the refused deletes left is
    // checked after the loop.
    if (c.method == "PUT") {
      EXPECT_EQ(gh.file(c.path), c.fileAfter);
    }
  }
  EXPECT_EQ(gh.file("a.md"), "a");
  EXPECT_EQ(gh.file("sub/b.md"), "b");
}

/// git's blob id, computed as the bytes stream by.
class BlobHasher {
 public:
  // git hashes a header before the content: "blob", a blank, the size in decimal and a zero byte.
  // The size therefore has to be known at the start, and the bytes given to add() must come to
  // exactly that many, or the id is not git's.
  explicit BlobHasher(size_t size) : ctx_(EVP_MD_CTX_new()) {
    // The zero byte is appended as a string of length 1, since a literal "\0" would be taken as an
    // empty C string.
    std::string head = "blob " + std::to_string(size) + std::string(1, '\0');
    EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx_, head.data(), head.size());
  }
  ~BlobHasher() { EVP_MD_CTX_free(ctx_); }
  // The object owns ctx_ and frees it in the destructor, so a copy would free it twice.
  BlobHasher(const BlobHasher&) = delete;
  BlobHasher& operator=(const BlobHasher&) = delete;
  void add(const char* data, size_t n) {
    EVP_DigestUpdate(ctx_, data, n);
    bytes_ += n;
  }
  size_t bytes() const { return bytes_; }
  // Ends the digest: call it once, after the last add().
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    return hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
  }

 private:
  EVP_MD_CTX* ctx_;
  size_t bytes_ = 0;
};

TEST(FakeGitHubWrites, OneHundredMegabytesUnlessTheLimitsAreLifted) {
  // About 200 MB, a 267 MB request, as a benchmark of a huge note sends it.
  // 753 bytes (a multiple of 3) encode to the same 1004 characters each time,
  // so the request is built without the content in memory.
  std::string period(753, '\0');
  for (size_t i = 0; i < period.size(); ++i) period[i] = static_cast<char>(i * 31 + 7);
  // 753 * 265604 = 199,999,812 bytes of content, which become 265604 * 1004 = 266,666,416
  // characters of base64.
  const size_t repeats = 265604;
  const size_t size = period.size() * repeats;
  BlobHasher hasher(size);
  const std::string block = base64(period);
  std::string body = R"({"message":"huge","content":")";
  // Room for all blocks plus the closing quote and brace, so that the string is not moved to a
  // bigger buffer while it grows.
  body.reserve(body.size() + block.size() * repeats + 2);
  for (size_t i = 0; i < repeats; ++i) {
    body += block;
    // The hash runs over the plain bytes in step with the encoded ones, which gives the expected
    // id without the 200 MB ever being put together.
    hasher.add(period.data(), period.size());
  }
  body += "\"}";
  const std::string sha = hasher.hex();
  struct Case {
    bool limits;
    int status;
  };
  // The same request goes to a fake that keeps the limits and to one without them, so the option
  // alone decides between 422 and 201.
  for (const Case c : {Case{true, 422}, Case{false, 201}}) {
    SCOPED_TRACE(c.limits ? "limits" : "no limits");
    FakeGitHub gh(FakeGitHubOptions{.limits = c.limits, .logBodyLimit = 1 << 20});
    auto start = std::chrono::steady_clock::now();
    // Lent to the request and taken back: one copy of 267 MB costs a second here.
    Call request{.method = "PUT", .target = repo("/contents/huge.md"), .body = std::move(body)};
    Answer put = call(gh.origin(), request);
    // Must come before body.size() is read below and before the next round, both of which need the
    // text back.
    body = std::move(request.body);
    ASSERT_EQ(put.status, c.status);
    RecordedRequest logged = gh.requests().at(0);
    // The body is over logBodyLimit, so the log has its length but not its bytes.
    EXPECT_EQ(logged.bodySize, body.size());
    EXPECT_TRUE(logged.body.empty());
    if (c.limits) {
      EXPECT_EQ(put.parsed()["errors"][0]["code"], "too_large");
      EXPECT_FALSE(gh.file("huge.md"));
      continue;
    }
    EXPECT_EQ(put.parsed()["content"]["sha"], sha);
    EXPECT_EQ(put.parsed()["content"]["size"], size);
    BlobHasher got(size);
    Answer raw = call(gh.origin(), {.target = repo("/contents/huge.md"),
                                    .accept = "application/vnd.github.raw",
                                    .receive = [&](const char* data, size_t n) {
                                      // Hashes each piece as it arrives, so the answer is not held
                                      // in memory a second time. Returning true asks for the next
                                      // piece; false would break off the transfer.
                                      got.add(data, n);
                                      return true;
                                    }});
    ASSERT_EQ(raw.status, 200);
    EXPECT_EQ(raw.header("Content-Length"), std::to_string(size));
    EXPECT_EQ(got.bytes(), size);
    EXPECT_EQ(got.hex(), sha);
    // Linear work: copying 267 MB again and again would take minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

TEST(FakeGitHubRepository, DescribesItselfWithItsDefaultBranch) {
  struct Case {
    FakeGitHubOptions options;
    std::string branch;
    bool isPrivate;
  };
  // The second row changes both options away from their defaults, so a branch name or a visibility
  // that is written into the fake as a constant shows up.
  const Case cases[] = {
      {{}, "main", true},
      {{.defaultBranch = "trunk", .privateRepo = false}, "trunk", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    FakeGitHub gh(c.options);
    gh.putFile("n.md", "n");
    Answer a = call(gh.origin(), {.target = repo()});
    ASSERT_EQ(a.status, 200);
    json j = a.parsed();
    EXPECT_EQ(j["name"], "notes");
    EXPECT_EQ(j["full_name"], "octo/notes");
    EXPECT_EQ(j["owner"]["login"], "octo");
    EXPECT_EQ(j["default_branch"], c.branch);
    EXPECT_EQ(j["private"], c.isPrivate);
    EXPECT_EQ(j["visibility"], c.isPrivate ? "private" : "public");
    EXPECT_EQ(j["url"], gh.repoUrl());
    // The branch is the one the trees endpoint and the contents links name.
    EXPECT_EQ(call(gh.origin(), {.target = repo("/git/trees/" + c.branch)}).status, 200);
    // The other row's branch name must be unknown here, which proves that the fake follows its
    // option and does not accept both names.
    EXPECT_EQ(call(gh.origin(), {.target = repo("/git/trees/") + (c.branch == "main" ? "trunk" : "main")}).status,
              404);
    EXPECT_TRUE(call(gh.origin(), {.target = repo("/contents/n.md")})
                    .parsed()["url"]
                    .get<std::string>()
                    .ends_with("/contents/n.md?ref=" + c.branch));
    // Without a token a private repository does not exist; a public one can be read, not written.
    EXPECT_EQ(call(gh.origin(), {.target = repo(), .token = ""}).status, c.isPrivate ? 404 : 200);
    // The refusal differs with the visibility: a private repository hides behind 404, while a
    // public one admits that it exists and asks for credentials with 401.
    EXPECT_EQ(call(gh.origin(), {.method = "PUT", .target = repo("/contents/x.md"), .body = putBody("x"), .token = ""})
                  .status,
              c.isPrivate ? 404 : 401);
    EXPECT_EQ(call(gh.origin(), {.target = "/repos/octo/other"}).status, 404);
  }
}

TEST(FakeGitHubTrees, ListEveryFolderByBranchTreeOrCommit) {
  FakeGitHub gh;
  seedGitFixture(gh);
  // git's order: "sub" follows "sub.md" because a folder sorts as "sub/", and its contents come
  // right after it.
  const std::vector<std::string> all = {"a.md", "sub-x.md", "sub.md", "sub", "sub/b.md", "sub/deeper", "sub/deeper/c.md"};
  struct Case {
    std::string treeish;
    std::string query;
    int status;
    std::string sha;  // the answer's tree
    std::vector<std::string> paths;
  };
  // A tree can be named by the branch, by its own id or by a commit's id, but neither "HEAD" nor
  // another branch name is known. Paths are relative to the tree asked for: "sub/b.md" under the
  // root is "b.md" under kSubTree. An empty value of "recursive" counts as not given.
  const Case cases[] = {
      {"main", "?recursive=1", 200, kRootTree, all},
      {"main", "", 200, kRootTree, {"a.md", "sub-x.md", "sub.md", "sub"}},
      {"main", "?recursive=0", 200, kRootTree, all},  // any value recurses
      {"main", "?recursive=false", 200, kRootTree, all},
      {"main", "?recursive=", 200, kRootTree, {"a.md", "sub-x.md", "sub.md", "sub"}},
      {kRootTree, "?recursive=1", 200, kRootTree, all},
      {kSubTree, "?recursive=1", 200, kSubTree, {"b.md", "deeper", "deeper/c.md"}},
      {kDeeperTree, "", 200, kDeeperTree, {"c.md"}},
      {gh.headCommit(), "?recursive=1", 200, kRootTree, all},
      {"HEAD", "?recursive=1", 404, "", {}},
      {"master", "", 404, "", {}},
      {"0000000000000000000000000000000000000000", "", 404, "", {}},
  };
  // Keyed by the path from the repository's root, so one table serves answers for every starting
  // tree.
  const std::map<std::string, std::string> ids = {
      {"a.md", "56a6051ca2b02b04ef92d5150c9ef600403cb1de"}, {"sub-x.md", "e25f1814e51579d5f55c0f1fe0135ddb28a47f4a"},
      {"sub.md", "c1b0730e0133447badcfd47fd144e254807b06e1"}, {"sub", kSubTree},
      {"sub/b.md", "d8263ee9860594d2806b0dfd1bfd17528b0ba2a4"}, {"sub/deeper", kDeeperTree},
      {"sub/deeper/c.md", "e440e5c842586965a7fb77deda2eca68612b1f53"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.treeish + c.query);
    Answer a = call(gh.origin(), {.target = repo("/git/trees/" + c.treeish + c.query)});
    ASSERT_EQ(a.status, c.status);
    json j = a.parsed();
    if (c.status != 200) {
      EXPECT_EQ(j["message"], "Not Found");
      continue;
    }
    EXPECT_EQ(j["sha"], c.sha);
    EXPECT_EQ(j["url"], gh.repoUrl() + "/git/trees/" + c.sha);
    EXPECT_EQ(j["truncated"], false);
    EXPECT_EQ(a.paths(), c.paths);
    // Puts back the part of the path that the answer leaves out: "deeper" in kSubTree is looked up
    // as "sub/deeper".
    std::string prefix = c.sha == kSubTree ? "sub/" : c.sha == kDeeperTree ? "sub/deeper/" : "";
    for (const json& e : j["tree"]) {
      std::string full = prefix + e["path"].get<std::string>();
      bool tree = e["type"] == "tree";
      EXPECT_EQ(e["sha"], ids.at(full)) << full;
      EXPECT_EQ(e["mode"], tree ? "040000" : "100644") << full;
      // Only files have a "size"; for a folder the member must be absent, not zero.
      EXPECT_EQ(e.contains("size"), !tree) << full;
      if (!tree) {
        EXPECT_EQ(e["size"], 1) << full;
      }
      EXPECT_EQ(e["url"], gh.repoUrl() + (tree ? "/git/trees/" : "/git/blobs/") + ids.at(full)) << full;
    }
  }
  // A client can walk from the contents listing to a sub-tree by its "sha".
  json root = call(gh.origin(), {.target = repo("/contents/")}).parsed();
  ASSERT_EQ(root.size(), 4u);
  // Index 3 because the contents listing puts the folder after the three files, as the tree does.
  EXPECT_EQ(root[3]["type"], "dir");
  EXPECT_EQ(root[3]["sha"], kSubTree);
  EXPECT_EQ(root[3]["git_url"], gh.repoUrl() + "/git/trees/" + kSubTree);
  EXPECT_EQ(call(gh.origin(), {.target = repo("/contents/sub")}).parsed()[1]["sha"], kDeeperTree);
}

// "Get a blob": any text the repository ever held, by its id, raw or as
// JSON with the content in base64; an id it never held is not found.
TEST(FakeGitHubBlobs, EveryTextEverCommittedByItsId) {
  FakeGitHub gh;
  gh.putFile("a.md", "first\n");
  // Stands between the two writes on purpose: the first text has to be part of the history before
  // the second one replaces it.
  ASSERT_EQ(call(gh.origin(), {.target = repo("/git/trees/main")}).status, 200);  // committed
  gh.putFile("a.md", "second\n");
  const std::string old = FakeGitHub::blobSha("first\n");
  struct Case {
    std::string sha, accept;
    int status;
    // Left empty, it also selects the JSON checks below, which are written for "first\n" alone: 6
    // bytes, 8 base64 characters and a newline. A further row with status 200 and no raw text has
    // to use `old`.
    std::string raw;  ///< the raw body, when asked for
  };
  // The last two rows differ in kind: a well-formed id that was never stored and a text that is no
  // id at all. Both get the same 404.
  const Case cases[] = {
      {old, "application/vnd.github.raw+json", 200, "first\n"},
      {old, "application/vnd.github.raw", 200, "first\n"},
      {FakeGitHub::blobSha("second\n"), "application/vnd.github.raw+json", 200, "second\n"},
      {old, "", 200, ""},
      {FakeGitHub::blobSha("never\n"), "application/vnd.github.raw+json", 404, ""},
      {"not-an-id", "", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sha + " " + c.accept);
    Answer a = call(gh.origin(), {.target = repo("/git/blobs/" + c.sha), .accept = c.accept});
    ASSERT_EQ(a.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(a.parsed()["message"], "Not Found");
      EXPECT_EQ(a.parsed()["documentation_url"], "https://docs.github.com/rest/git/blobs#get-a-blob");
    } else if (!c.raw.empty()) {
      EXPECT_EQ(a.body, c.raw);
      EXPECT_TRUE(a.header("Content-Type").starts_with("application/vnd.github.raw")) << a.header("Content-Type");
    } else {
      json j = a.parsed();
      EXPECT_EQ(j["sha"], c.sha);
      EXPECT_EQ(j["size"], 6);
      EXPECT_EQ(j["encoding"], "base64");
      EXPECT_EQ(j["content"], "Zmlyc3QK\n");
      EXPECT_EQ(j["url"], gh.repoUrl() + "/git/blobs/" + c.sha);
    }
  }
}

TEST(FakeGitHubTrees, TruncatedOnRequest) {
  struct Case {
    size_t cut;
    size_t entries;
    bool truncated;
  };
  // The fixture has 7 entries. A cut of 0 means none, 3 and 6 shorten the list, and 7 equals its
  // length, so nothing is lost and "truncated" stays false.
  for (const Case c : {Case{0, 7, false}, Case{3, 3, true}, Case{6, 6, true}, Case{7, 7, false}}) {
    SCOPED_TRACE(c.cut);
    FakeGitHub gh(FakeGitHubOptions{.truncateTreeAfter = c.cut});
    seedGitFixture(gh);
    json j = call(gh.origin(), {.target = repo("/git/trees/main?recursive=1")}).parsed();
    EXPECT_EQ(j["tree"].size(), c.entries);
    EXPECT_EQ(j["truncated"], c.truncated);
    EXPECT_EQ(j["tree"][0]["path"], "a.md");
  }
}

TEST(FakeGitHubCommits, EveryWriteIsACommitTheTreeShowsAtOnce) {
  FakeGitHub gh;
  // The trees endpoint answers an empty repository with 409 and its own wording, while the
  // contents endpoint has another message for the same state.
  EXPECT_EQ(call(gh.origin(), {.target = repo("/git/trees/main")}).status, 409);
  EXPECT_EQ(call(gh.origin(), {.target = repo("/git/trees/main")}).parsed()["message"], "Git Repository is empty.");
  EXPECT_EQ(call(gh.origin(), {.target = repo("/contents/")}).parsed()["message"], "This repository is empty.");
  // Reading must not create a commit, or the repository would stop being empty.
  EXPECT_EQ(gh.commitCount(), 0u);
  struct Step {
    std::string method;
    std::string path;
    std::string content;  // PUT only
    std::vector<std::string> paths;
  };
  // Each row gives the whole tree after its step. Deleting notes/a.md also takes "notes" off the
  // list, since git keeps no folder without files.
  const Step steps[] = {
      {"PUT", "notes/a.md", "1", {"notes", "notes/a.md"}},
      {"PUT", "b.md", "2", {"b.md", "notes", "notes/a.md"}},
      {"PUT", "notes/a.md", "1b", {"b.md", "notes", "notes/a.md"}},
      {"DELETE", "notes/a.md", "", {"b.md"}},
      {"DELETE", "b.md", "", {}},
  };
  std::string parent;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.method + " " + s.path + " " + s.content);
    std::optional<std::string> old = gh.file(s.path);
    // The id comes from what the fake holds now, so updates and deletes are accepted. For a new
    // file it is empty and putBody leaves it out.
    std::string sha = old ? FakeGitHub::blobSha(*old) : "";
    std::string body = s.method == "PUT" ? putBody(s.content, sha) : R"({"message":"m","sha":")" + sha + "\"}";
    Answer a = call(gh.origin(), {.method = s.method, .target = repo("/contents/" + s.path), .body = body});
    // Reads as (PUT and no old file) ? 201 : 200, so 201 is for a file made anew, and updates and
    // deletes give 200.
    ASSERT_EQ(a.status, s.method == "PUT" && !old ? 201 : 200);
    json commit = a.parsed()["commit"];
    EXPECT_EQ(commit["sha"], gh.headCommit());
    // The first commit has no parent; after that each names the one before, which shows that the
    // writes form a single line.
    if (parent.empty()) {
      EXPECT_TRUE(commit["parents"].empty());
    } else {
      EXPECT_EQ(commit["parents"][0]["sha"], parent);
    }
    parent = commit["sha"];
    Answer tree = call(gh.origin(), {.target = repo("/git/trees/main?recursive=1")});
    ASSERT_EQ(tree.status, 200);
    EXPECT_EQ(tree.parsed()["sha"], commit["tree"]["sha"]);
    EXPECT_EQ(tree.paths(), s.paths);
    // The parsed answer is kept in a variable because a loop straight over tree.parsed()["tree"]
    // would walk a temporary that is already destroyed.
    json listed = tree.parsed();
    for (const json& e : listed["tree"]) {
      if (e["type"] == "tree") {
        EXPECT_EQ(gh.treeSha(e["path"]), e["sha"]);
      }
    }
  }
  // One commit for each of the five steps, the deletes included.
  EXPECT_EQ(gh.commitCount(), 5u);
  // Deleting the last file leaves a history with an empty tree, not an empty repository.
  EXPECT_EQ(call(gh.origin(), {.target = repo("/git/trees/main")}).parsed()["sha"], kEmptyTree);
  Answer root = call(gh.origin(), {.target = repo("/contents/")});
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.parsed(), json::array());
}

// A commit by its id or the branch: the JSON form, or the bare id by the sha
// media type, which a conditional ask gets again as 304 while it stays.
TEST(FakeGitHubHistory, CommitsByIdOrBranch) {
  FakeGitHub gh;
  // Checked before the first write: with no commit the answer is 409, not the 422 of an unknown
  // id.
  EXPECT_EQ(call(gh.origin(), {.target = repo("/commits/main")}).status, 409);
  gh.putFile("a.md", "1");
  std::string first = gh.headCommit();
  gh.putFile("a.md", "2");
  std::string second = gh.headCommit();
  // The branch and the id of its newest commit must give the same answer. The explicit std::string
  // makes the braces a list of strings.
  for (const std::string& ref : {std::string("main"), second}) {
    SCOPED_TRACE(ref);
    Answer a = call(gh.origin(), {.target = repo("/commits/" + ref)});
    ASSERT_EQ(a.status, 200);
    json j = a.parsed();
    EXPECT_EQ(j["sha"], second);
    EXPECT_EQ(j["commit"]["tree"]["sha"], *gh.treeSha());
    ASSERT_EQ(j["parents"].size(), 1u);
    EXPECT_EQ(j["parents"][0]["sha"], first);
  }
  Answer bare = call(gh.origin(), {.target = repo("/commits/main"), .accept = "application/vnd.github.sha"});
  ASSERT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, second);
  EXPECT_TRUE(bare.header("Content-Type").starts_with("application/vnd.github.sha")) << bare.header("Content-Type");
  // Taken from the answer and not computed, as a client would do that asks again later whether the
  // branch has moved.
  std::string etag = bare.header("ETag");
  Answer again = call(gh.origin(), {.target = repo("/commits/main"), .accept = "application/vnd.github.sha",
                                    .ifNoneMatch = etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  // A new commit moves the branch, so the tag from before no longer fits and the full answer with
  // the new id comes back.
  gh.putFile("a.md", "3");
  again = call(gh.origin(), {.target = repo("/commits/main"), .accept = "application/vnd.github.sha",
                             .ifNoneMatch = etag});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, gh.headCommit());
  // A well-formed id that belongs to no commit.
  EXPECT_EQ(call(gh.origin(), {.target = repo("/commits/" + std::string(40, 'f'))}).status, 422);
}

// How two commits relate, as the service says it: the four statuses, the
// commits head has beyond base (paged), 404 for a commit it does not hold.
TEST(FakeGitHubHistory, CompareTellsHowTwoCommitsRelate) {
  FakeGitHub gh;
  std::vector<std::string> c;
  // Builds a straight line of commits, c[0] to c[3], each changing the same file.
  for (const char* text : {"1", "2", "3", "4"}) {
    gh.putFile("a.md", text);
    c.push_back(gh.headCommit());
  }
  // Goes back to c[1] and writes from there, so `side` is a sibling of c[2]. c[2] and c[3] are no
  // longer on the branch but can still be compared by their ids.
  gh.resetBranch(c[1]);
  gh.putFile("b.md", "elsewhere");
  std::string side = gh.headCommit();
  struct Case {
    std::string base, head;
    int status;
    std::string relation;
    size_t ahead, behind;
  };
  // From c[3] to `side` they part at c[1]: `side` alone is ahead, c[3] and c[2] are behind. The
  // row with "main" resolves to `side`, because that is where the branch ended up. The last row
  // names a commit that does not exist.
  const Case cases[] = {
      {c[1], c[1], 200, "identical", 0, 0}, {c[0], c[3], 200, "ahead", 3, 0},  {c[3], c[0], 200, "behind", 0, 3},
      {c[3], side, 200, "diverged", 1, 2},  {c[1], "main", 200, "ahead", 1, 0}, {std::string(40, 'e'), "main", 404, "", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.base.substr(0, 7) + "..." + k.head.substr(0, 7));
    Answer a = call(gh.origin(), {.target = repo("/compare/" + k.base + "..." + k.head + "?per_page=1")});
    ASSERT_EQ(a.status, k.status) << a.body;
    if (k.status != 200) continue;
    json j = a.parsed();
    EXPECT_EQ(j["status"], k.relation);
    EXPECT_EQ(j["ahead_by"], k.ahead);
    EXPECT_EQ(j["behind_by"], k.behind);
    EXPECT_EQ(j["total_commits"], k.ahead);
    // One commit per page was asked for, so the list has one or none, while the counts above cover
    // the whole distance.
    EXPECT_EQ(j["commits"].size(), std::min<size_t>(k.ahead, 1));
    EXPECT_EQ(j["base_commit"]["sha"], k.base);
  }
  // All of them on one page, oldest first.
  json all = call(gh.origin(), {.target = repo("/compare/" + c[0] + "..." + c[3])}).parsed();
  // Without per_page the three fit on one page. c[0] itself is the common ancestor and not among
  // them.
  ASSERT_EQ(all["commits"].size(), 3u);
  EXPECT_EQ(all["commits"][0]["sha"], c[1]);
  EXPECT_EQ(all["commits"][2]["sha"], c[3]);
  EXPECT_EQ(all["merge_base_commit"]["sha"], c[0]);
}

// A force-push, a repository deleted and made anew, another one under the
// name: the branch, its files and what the service still knows follow.
TEST(FakeGitHubHistory, HistoryRewrittenBehindTheClientsBack) {
  FakeGitHub gh;
  gh.putFile("a.md", "1");
  // Commit id and tree id are kept apart because the reset must bring back both, and each is
  // checked on its own below.
  std::string first = gh.headCommit(), firstTree = *gh.treeSha();
  gh.putFile("a.md", "2");
  gh.putFile("sub/b.md", "b");
  std::string later = gh.headCommit();

  gh.resetBranch(first);
  EXPECT_EQ(gh.headCommit(), first);
  // sub/b.md came after `first`, so it has to vanish, and a.md goes back to its old text.
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"a.md", "1"}}));
  EXPECT_EQ(*gh.treeSha(), firstTree);
  Answer branch = call(gh.origin(), {.target = repo("/branches/main")});
  ASSERT_EQ(branch.status, 200);
  EXPECT_EQ(branch.parsed()["commit"]["sha"], first);
  EXPECT_EQ(branch.parsed()["commit"]["commit"]["tree"]["sha"], firstTree);
  EXPECT_EQ(call(gh.origin(), {.target = repo("/branches/other")}).status, 404);
  // The commit left behind is still known by its id.
  EXPECT_EQ(call(gh.origin(), {.target = repo("/compare/" + later + "...main")}).parsed()["status"], "behind");
  // A write goes on from the commit the branch is at now.
  Answer put = call(gh.origin(), {.method = "PUT", .target = repo("/contents/c.md"), .body = putBody("c")});
  ASSERT_EQ(put.status, 201);
  // The parent is `first` and not `later`: the new commit hangs on the branch as it was reset.
  EXPECT_EQ(put.parsed()["commit"]["parents"][0]["sha"], first);

  gh.deleteRepository();
  EXPECT_EQ(call(gh.origin(), {.target = repo("")}).status, 404);
  // 404 while the repository is gone, 409 once it exists again without commits; a client can tell
  // the two apart.
  EXPECT_EQ(call(gh.origin(), {.target = repo("/git/trees/main")}).status, 404);
  gh.createRepository();
  EXPECT_EQ(call(gh.origin(), {.target = repo("/git/trees/main")}).status, 409);
  // The same path and text as the very first write. The old commit id must stay unknown all the
  // same, so the comparison below gives 404.
  gh.putFile("a.md", "1");
  EXPECT_EQ(call(gh.origin(), {.target = repo("/compare/" + first + "...main")}).status, 404);

  FakeGitHub other;
  other.putFile("x.md", "theirs");
  std::string theirs = other.headCommit();
  // gh keeps its address and name; only the contents and the history change, which is how a client
  // meets a replaced repository.
  gh.replaceBy(other);
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"x.md", "theirs"}}));
  EXPECT_EQ(gh.headCommit(), theirs);
  EXPECT_EQ(call(gh.origin(), {.target = repo("/compare/" + theirs + "...main")}).parsed()["status"], "identical");
}

/// Where `value` breaks `schema`, in the subset the extracts keep (type,
/// nullable, enum, required, properties, items, anyOf); empty when it does not.
std::string schemaBreak(const json& value, const json& schema, const std::string& at) {
  // Null is settled first, so a nullable member passes without its type being looked at. The walk
  // goes depth first and reports the first break with its path, such as "answer.parents[0].sha:
  // missing".
  if (value.is_null()) return schema.value("nullable", false) ? "" : at + ": null";
  // One alternative that fits is enough. The function returns from this block either way, so other
  // keywords next to anyOf are not examined.
  if (schema.contains("anyOf")) {
    for (const json& alternative : schema["anyOf"])
      if (schemaBreak(value, alternative, at).empty()) return "";
    return at + ": none of anyOf";
  }
  if (schema.contains("type")) {
    std::string type = schema["type"];
    // An integer passes as "number" too, as is_number() covers both. A type name outside this list
    // passes unchecked.
    bool ok = type == "object"    ? value.is_object()
              : type == "array"   ? value.is_array()
              : type == "string"  ? value.is_string()
              : type == "integer" ? value.is_number_integer()
              : type == "number"  ? value.is_number()
              : type == "boolean" ? value.is_boolean()
                                  : true;
    if (!ok) return at + ": not " + type;
  }
  if (schema.contains("enum") && std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
    return at + ": " + value.dump() + " is none of the enum";
  const json required = schema.value("required", json::array()), properties = schema.value("properties", json::object());
  // contains() is false for a value that is not an object, so such a value is reported as lacking
  // the first required member.
  for (const json& key : required)
    if (!value.contains(key.get<std::string>())) return at + "." + key.get<std::string>() + ": missing";
  for (const auto& [key, sub] : properties.items()) {
    // Only members that are present are checked; those that must be present were dealt with above.
    // Members the schema does not know are ignored.
    if (!value.contains(key)) continue;
    if (std::string broken = schemaBreak(value[key], sub, at + "." + key); !broken.empty()) return broken;
  }
  if (schema.contains("items") && value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i)
      if (std::string broken = schemaBreak(value[i], schema["items"], at + "[" + std::to_string(i) + "]");
          !broken.empty())
        return broken;
  }
  return "";
}

// The history endpoints answer as GitHub's own description of them says (an
// extract of its OpenAPI document, vendored as a fixture): statuses, media
// types, and every member the schemas require, of the types they give.
TEST(FakeGitHubHistory, AnswersAsGitHubsOpenApiDescriptionSays) {
  std::ifstream in(std::string(test::kSourceDir) + "/tests/fixtures/github_history_openapi.json");
  json described = json::parse(in);
  const std::string commits = "/repos/{owner}/{repo}/commits/{ref}", compare = "/repos/{owner}/{repo}/compare/{basehead}",
                    branches = "/repos/{owner}/{repo}/branches/{branch}";
  // An exact number, so that an extract with another endpoint fails here until requests for it are
  // added below.
  ASSERT_EQ(described["paths"].size(), 3u);
  for (const auto& [path, item] : described["paths"].items()) {
    SCOPED_TRACE(path);
    std::set<std::string> inPath, inQuery;
    for (const json& p : item["get"]["parameters"]) (p["in"] == "path" ? inPath : inQuery).insert(p["name"]);
    // Takes the name out of the last placeholder: "/compare/{basehead}" leaves "basehead}", and
    // the brace is cut off in the next line.
    std::string last = path.substr(path.rfind('{') + 1);
    EXPECT_EQ(inPath, (std::set<std::string>{"owner", "repo", last.substr(0, last.size() - 1)}));
    if (path != branches) {
      EXPECT_TRUE(inQuery.count("per_page") && inQuery.count("page"));
    }
  }
  // Left without a file on purpose: it is the server for the 409 row.
  FakeGitHub empty;
  FakeGitHub gh;
  gh.putFile("a.md", "1");
  std::string first = gh.headCommit();
  gh.putFile("a.md", "2");
  struct Ask {
    std::string path;
    FakeGitHub* server;
    std::string target, accept;
    int status;
  };
  // `path` is the key in the description and `target` the request that belongs to it; the two must
  // fit together, or the answer is held against another endpoint's schema. The "e" and "f" ids are
  // well formed but unknown.
  const Ask asks[] = {
      {commits, &gh, "/commits/main", "", 200},
      {commits, &gh, "/commits/main", "application/vnd.github.sha", 200},
      {commits, &gh, "/commits/" + std::string(40, 'f'), "", 422},
      {commits, &empty, "/commits/main", "", 409},
      {compare, &gh, "/compare/" + first + "...main?per_page=1", "", 200},
      {compare, &gh, "/compare/" + std::string(40, 'e') + "...main", "", 404},
      {branches, &gh, "/branches/main", "", 200},
      {branches, &gh, "/branches/nope", "", 404},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.target + " " + ask.accept);
    Answer a = call(ask.server->origin(), {.target = repo(ask.target), .accept = ask.accept});
    ASSERT_EQ(a.status, ask.status) << a.body;
    const json& responses = described["paths"][ask.path]["get"]["responses"];
    ASSERT_TRUE(responses.contains(std::to_string(a.status)));
    const json content = responses[std::to_string(a.status)].value("content", json::object());
    std::string type = ask.accept.empty() ? "application/json" : ask.accept;
    // Where the description gives no body of this type for the status, the status alone is what is
    // checked.
    if (!content.contains(type)) continue;
    EXPECT_TRUE(a.header("Content-Type").starts_with(type)) << a.header("Content-Type");
    // This answer is a bare id and not JSON, so it is compared directly and does not go through
    // the schema.
    if (type == "application/vnd.github.sha") {
      EXPECT_EQ(a.body, gh.headCommit());
      continue;
    }
    EXPECT_EQ(schemaBreak(a.parsed(), content[type]["schema"], "answer"), "");
  }
}

TEST(FakeGitHubFaults, RateLimitsAndOutagesForTheNextRequests) {
  struct Case {
    std::string name;
    std::function<void(FakeGitHub&)> arm;
    std::string method;  // of the requests sent
    int refused;         // how many of 3 requests are refused
    int status;
    std::string remaining;  // x-ratelimit-remaining of a refusal ("" not "0")
    std::string retryAfter;
    std::string message;
  };
  // Two rows use the same limit with different statuses, since a client may meet 403 or 429. A
  // secondary limit says how long to wait but does not show the quota as used up. In the last row
  // the faults are armed for PUT, so three GETs must all pass.
  const Case cases[] = {
      {"primary 403", [](FakeGitHub& gh) { gh.rateLimitNext(2); }, "GET", 2, 403, "0", "<none>",
       "API rate limit exceeded for user ID 1."},
      {"primary 429", [](FakeGitHub& gh) { gh.rateLimitNext(1, RateLimit::Primary, 429); }, "GET", 1, 429, "0",
       "<none>", "API rate limit exceeded for user ID 1."},
      {"secondary", [](FakeGitHub& gh) { gh.rateLimitNext(1, RateLimit::Secondary, 403, 30); }, "PUT", 1, 403, "",
       "30", "You have exceeded a secondary rate limit."},
      {"outage", [](FakeGitHub& gh) { gh.failNext(2); }, "GET", 2, 503, "<none>", "<none>", "Service Unavailable"},
      {"writes only", [](FakeGitHub& gh) { gh.failNext(3, 502, "PUT"); }, "GET", 0, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub gh;
    gh.putFile("a.md", "a");
    c.arm(gh);
    // Read before the requests, as the lower end of the window in which the reset time must fall.
    long long now = static_cast<long long>(std::time(nullptr));
    for (int i = 0; i < 3; ++i) {
      // The id is read anew each round. In the "secondary" row v0 is refused, so the file is still
      // "a" and the next PUT needs that id; v1 and v2 then go through.
      std::string body = c.method == "PUT" ? putBody("v" + std::to_string(i), FakeGitHub::blobSha(*gh.file("a.md"))) : "";
      Answer a = call(gh.origin(), {.method = c.method, .target = repo("/contents/a.md"), .body = body});
      // The armed faults are used up by now, so the server is back to normal without being told.
      if (i >= c.refused) {
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.header("x-ratelimit-remaining"), "0");
        continue;
      }
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_TRUE(a.parsed()["message"].get<std::string>().starts_with(c.message)) << a.body;
      EXPECT_EQ(a.header("retry-after"), c.retryAfter);
      // An empty expectation means that the quota must not look exhausted: the header may have any
      // value but "0".
      if (c.remaining.empty()) {
        EXPECT_NE(a.header("x-ratelimit-remaining"), "0");
      } else {
        EXPECT_EQ(a.header("x-ratelimit-remaining"), c.remaining);
      }
      if (c.remaining == "0") {
        long long reset = std::stoll(a.header("x-ratelimit-reset"));
        // The reset lies about a minute ahead; the margins allow for the clock ticking between the
        // two readings.
        EXPECT_GE(reset, now + 59);
        EXPECT_LE(reset, now + 62);
      }
    }
    EXPECT_EQ(gh.count(c.method), 3);  // refused requests are logged too
    if (c.method == "PUT") {
      EXPECT_EQ(gh.file("a.md"), "v2");  // the refused first one changed nothing
    }
  }
}

TEST(FakeGitHubHeaders, EveryAnswerCarriesTypeEtagAndQuota) {
  FakeGitHub gh;
  gh.putFile("a.md", "a");
  gh.putFile("sub/b.md", "b");
  struct Case {
    Call call;
    int status;
    bool json;
    std::string etag;  // "W/" for a weak one over the body, else the exact value; "" for none
  };
  // Successful JSON answers have a weak tag, a raw file has its blob id as a strong one, and
  // errors have none at all.
  const Case cases[] = {
      {{.target = repo("/contents/a.md")}, 200, true, "W/"},
      {{.target = repo("/contents/sub")}, 200, true, "W/"},
      {{.target = repo("/contents/a.md"), .accept = "application/vnd.github.raw+json"}, 200, false,
       "\"" + FakeGitHub::blobSha("a") + "\""},
      {{.target = repo()}, 200, true, "W/"},
      {{.target = repo("/git/trees/main?recursive=1")}, 200, true, "W/"},
      {{.method = "PUT", .target = repo("/contents/c.md"), .body = putBody("c")}, 201, true, "W/"},
      {{.target = repo("/contents/none.md")}, 404, true, ""},
      {{.target = repo("/contents/a.md"), .token = "wrong"}, 401, true, ""},
  };
  // Every request of the table costs one, the 404 and the 401 included: after the first the
  // headers must say 1 used and 4999 left.
  int used = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.method + " " + c.call.target + " " + c.call.accept);
    Answer a = call(gh.origin(), c.call);
    ASSERT_EQ(a.status, c.status);
    ++used;
    if (c.json) {
      EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_FALSE(a.parsed().is_discarded());
    }
    if (c.etag.empty()) {
      EXPECT_EQ(a.header("ETag"), "<none>");
    } else if (c.etag == "W/") {
      EXPECT_TRUE(a.header("ETag").starts_with("W/\"")) << a.header("ETag");
    } else {
      EXPECT_EQ(a.header("ETag"), c.etag);
    }
    EXPECT_EQ(a.header("x-ratelimit-limit"), "5000");
    EXPECT_EQ(a.header("x-ratelimit-used"), std::to_string(used));
    EXPECT_EQ(a.header("x-ratelimit-remaining"), std::to_string(5000 - used));
    EXPECT_GT(std::stoll(a.header("x-ratelimit-reset")), static_cast<long long>(std::time(nullptr)));
    EXPECT_EQ(a.header("x-ratelimit-resource"), "core");
    // The same request made conditional: unchanged, no body, no quota spent.
    if (c.call.method == "GET" && c.status == 200) {
      Call again = c.call;
      again.ifNoneMatch = a.header("ETag");
      Answer same = call(gh.origin(), again);
      EXPECT_EQ(same.status, 304);
      EXPECT_EQ(same.body, "");
      EXPECT_EQ(same.header("ETag"), a.header("ETag"));
      EXPECT_EQ(same.header("x-ratelimit-used"), std::to_string(used));
    }
  }
  // A change makes the old ETag stale.
  std::string etag = call(gh.origin(), {.target = repo("/contents/sub")}).header("ETag");
  gh.putFile("sub/new.md", "n");
  EXPECT_EQ(call(gh.origin(), {.target = repo("/contents/sub"), .ifNoneMatch = etag}).status, 200);
}

TEST(FakeGitHubLog, KeepsRequestsAsSentAndLargeBodiesByLength) {
  FakeGitHub gh(FakeGitHubOptions{.logBodyLimit = 200});
  struct Case {
    std::string target;
    std::string body;
    bool kept;
  };
  // The third row meets the limit exactly: 129 bytes encode to 172 characters, and the JSON around
  // them adds 28, which makes 200. The second has a query too, which must stay in the logged
  // target.
  const Case cases[] = {
      {repo("/contents/work%2Fplan%20a.md"), putBody("short"), true},
      {repo("/contents/long.md?x=1"), putBody(std::string(300, 'l')), false},
      {repo("/contents/edge.md"), putBody(std::string(129, 'e')), true},
  };
  // Sent one after the other, so entry i of the log belongs to row i.
  for (const Case& c : cases) call(gh.origin(), {.method = "PUT", .target = c.target, .body = c.body});
  auto log = gh.requests();
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(gh.count("PUT"), 3);
  // An empty method counts requests of every kind.
  EXPECT_EQ(gh.count(""), 3);
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    EXPECT_EQ(log[i].method, "PUT");
    // The log keeps the target undecoded, "%2F" and query included, while the file itself is
    // stored under its decoded path.
    EXPECT_EQ(log[i].target, cases[i].target);
    EXPECT_EQ(log[i].header("Authorization"), "Bearer test-token");
    EXPECT_EQ(log[i].bodySize, cases[i].body.size());
    EXPECT_EQ(log[i].body, cases[i].kept ? cases[i].body : "");
  }
  EXPECT_EQ(cases[2].body.size(), 200u);  // at the limit is still kept
  EXPECT_EQ(gh.file("work/plan a.md"), "short");
  // The limit concerns the log alone: the body that was not kept there was still written in full.
  EXPECT_EQ(gh.file("long.md"), std::string(300, 'l'));
}

/// The fake as its own program, stopped by SIGTERM when the test is done.
class ServerTool {
 public:
  // Starts the program in a child process with its standard output on a pipe that readUntil reads.
  // The path goes in front of the arguments because argv[0] has to be the program.
  explicit ServerTool(std::vector<std::string> args) {
    args.insert(args.begin(), test::kFakeGitHubServer);
    int fds[2];
    // With O_CLOEXEC both pipe ends close when the child calls execv. The copy made by dup2 does
    // not inherit the flag, so standard output stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      // The pointers lead into the strings of `args`, which live until execv replaces the process.
      // execv needs the null pointer at the end.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves without running the exit handlers and flushing
      // the buffers inherited from the test process.
      _exit(127);
    }
    // The parent must let go of the writing end, or read() would not report the end of the output
    // after the program has exited.
    close(fds[1]);
    out_ = fds[0];
  }
  ~ServerTool() {
    // Covers a test that ended before stop(). A pid_ of -1, from a failed fork or after stop(),
    // must not get to kill(), where -1 addresses every process the caller may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  ServerTool(const ServerTool&) = delete;
  ServerTool& operator=(const ServerTool&) = delete;

  /// Everything printed until a line that starts with `prefix` (that line
  /// included), or until the program ends or 20 s pass.
  std::string readUntil(const std::string& prefix) {
    // One deadline for the whole call, so output that trickles in does not extend the wait. text_
    // is kept between calls, and each call returns everything printed since the start.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      size_t at = text_.rfind("\n" + prefix);
      // The line counts only once its newline has arrived, since a read can end in the middle of
      // it. A prefix at the very start has no newline before it and is tested separately.
      if ((text_.starts_with(prefix) || at != std::string::npos) &&
          text_.find('\n', text_.starts_with(prefix) ? 0 : at + 1) != std::string::npos)
        return text_;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return text_;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      // Zero is the end of the output, below zero an error; both return what has been read so far.
      if (n <= 0) return text_;
      text_.append(buf, static_cast<size_t>(n));
    }
  }
  /// Sends SIGTERM and waits: the exit status, -1 for a signal.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as collected, so the destructor does not signal a process id that may have
    // been given to another process. Call stop() once only.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

TEST(FakeGitHubServerTool, ServesADirectoryWithItsFlags) {
  TempDir notes;
  writeFile(notes / "a.md", "alpha");
  // 1,001 files are one more than the 1,000 that a listing shows while the limits are on.
  for (int i = 0; i < 1001; ++i) writeFile(notes / ("many/n" + std::to_string(i) + ".md"), "x");
  struct Case {
    std::vector<std::string> flags;
    std::string branch;
    size_t listed;  // entries of the 1,001-file folder in one listing
    int anonymous;  // status of a request without a token
  };
  const Case cases[] = {
      {{}, "main", 1000, 404},
      {{"--branch", "trunk", "--no-limits", "--public"}, "trunk", 1001, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    std::vector<std::string> args = {"--dir", notes.path(), "--token", "t0k"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ServerTool tool(args);
    std::string printed = tool.readUntil("api ");
    ASSERT_TRUE(printed.starts_with("api http://127.0.0.1:")) << printed;
    // Skips the four characters of "api " and ends at the line break. What comes before "/repos/"
    // is the origin for the calls below.
    std::string api = printed.substr(4, printed.find('\n') - 4);
    ASSERT_TRUE(api.ends_with("/repos/octo/notes/contents")) << api;
    std::string origin = api.substr(0, api.find("/repos/"));

    json repository = call(origin, {.target = repo(), .token = "t0k"}).parsed();
    EXPECT_EQ(repository["default_branch"], c.branch);
    // From here to the stop, every request counts towards the summary checked at the end, so one
    // more call here means new numbers there.
    EXPECT_EQ(call(origin, {.target = repo("/contents/many"), .token = "t0k"}).parsed().size(), c.listed);
    Answer a = call(origin, {.target = repo("/contents/a.md"), .accept = "application/vnd.github.raw", .token = "t0k"});
    EXPECT_EQ(a.body, "alpha");
    Answer tree = call(origin, {.target = repo("/git/trees/" + c.branch + "?recursive=1"), .token = "t0k"});
    // 1 for a.md, 1 for the folder and 1,001 files in it; the tree is complete even in the row
    // where the listing stops at 1,000.
    EXPECT_EQ(tree.parsed()["tree"].size(), 1003u);  // a.md, many, many/*
    EXPECT_EQ(call(origin, {.target = repo(), .token = ""}).status, c.anonymous);
    // The usual test token is wrong here because --token set another.
    EXPECT_EQ(call(origin, {.target = repo(), .token = "test-token"}).status, 401);
    EXPECT_EQ(call(origin,
                   {.method = "PUT", .target = repo("/contents/b.md"), .body = putBody("b"), .token = "t0k"})
                  .status,
              201);

    // An exit status of 0 means that the program dealt with SIGTERM and ended by itself; being
    // killed by the signal would give -1.
    ASSERT_EQ(tool.stop(), 0);
    printed = tool.readUntil("requests ");
    // Four reads, the one without a token and the one with a wrong token make 6 GETs, and there is
    // one PUT. call() opens a connection each time, hence 7 of those as well.
    EXPECT_TRUE(contains(printed, "\nrequests 7 connections 7 GET 6 PUT 1 DELETE 0\n")) << printed;
  }
}

// ---- archives ---------------------------------------------------------------

/// Every entry of an archive in memory: path -> bytes (folders with "/" and no bytes).
std::map<std::string, std::string> unpack(const std::string& bytes) {
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  // All filters and formats are enabled, so the same function reads the tar.gz and the zip.
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // `to` refers to the map's value for this path. References into a std::map stay valid, so it
    // can be filled after the data has been read.
    std::string data, &to = out[archive_entry_pathname(e)];
    char buf[4096];
    // Reads until 0, the end of the entry, or a negative error code; after an error the entry has
    // the bytes so far, and the comparison in the test fails.
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
    to = data;
  }
  archive_read_free(a);
  return out;
}

class FakeGitHubArchive : public FakeGitHubApi {
 protected:
  /// The redirect of an archive request, not followed.
  HttpResponse ask(const std::string& rel, const std::string& token = "test-token") {
    HttpRequest r{"GET", gh.repoUrl() + rel, {{"Authorization", "Bearer " + token}}};
    // httpSend would otherwise go on to the archive, and the tests could not look at the 302 and
    // its Location.
    r.followRedirects = false;
    return httpSend(r);
  }
  /// What the redirect's address serves to a request without the token.
  HttpResponse follow(const HttpResponse& redirect) {
    // Sends no Authorization header, so the archive can be had only by what the address itself
    // contains.
    return httpSend(HttpRequest{"GET", redirect.header("Location").value_or(""), {}});
  }
};

// The answers must match GitHub's own description of the two operations
// (an extract of its OpenAPI document, vendored as a fixture).
TEST_F(FakeGitHubArchive, AnswersAsGitHubsOpenApiDescriptionSays) {
  gh.putFile("a.md", "alpha");
  std::ifstream in(std::string(test::kSourceDir) + "/tests/fixtures/github_archive_openapi.json");
  json described = json::parse(in);
  // The two operations are the tarball and the zipball, told apart by their paths below.
  ASSERT_EQ(described["paths"].size(), 2u);
  for (const auto& [path, item] : described["paths"].items()) {
    SCOPED_TRACE(path);
    const json& get = item["get"];
    std::vector<std::string> params;
    for (const json& p : get["parameters"]) {
      EXPECT_EQ(p["in"], "path");
      params.push_back(p["name"]);
    }
    EXPECT_EQ(params, (std::vector<std::string>{"owner", "repo", "ref"}));
    std::string target = path;
    // Puts the fake's own names into the template, which turns it into
    // "/repos/octo/notes/tarball/main" or the same with "zipball".
    for (auto [name, value] : {std::pair{"{owner}", "octo"}, {"{repo}", "notes"}, {"{ref}", "main"}})
      target.replace(target.find(name), std::string(name).size(), value);
    // ask() adds the repository's address itself, so that part of the path is cut off again.
    HttpResponse r = ask(target.substr(std::string("/repos/octo/notes").size()));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(get["responses"].contains(std::to_string(r.status))) << r.status;
    // Walks over the headers the description lists for this status, so a header added to the
    // fixture is checked without a change here.
    for (const auto& [header, schema] : get["responses"][std::to_string(r.status)]["headers"].items()) {
      EXPECT_EQ(schema["schema"]["type"], "string");
      ASSERT_TRUE(r.header(header)) << header;
    }
    // Like the documented example: another origin, the archive kind and the
    // ref in the path, a token in the query.
    std::string location = *r.header("Location");
    std::string kind = path.find("tarball") != std::string::npos ? "tar.gz" : "zip";
    EXPECT_TRUE(location.starts_with(gh.codeload() + "/octo/notes/legacy." + kind + "/refs/heads/main?token="))
        << location;
    // The archives come from an origin of their own, where a client must not send its API token.
    EXPECT_NE(gh.codeload(), gh.origin());
  }
}

TEST_F(FakeGitHubArchive, ArchiveHoldsEveryFileBelowOneTopFolder) {
  gh.putFile("a.md", "alpha");
  gh.putFile("work/plan a.md", "plan");
  // The length is given because the bytes contain a zero, where a plain C string would end. It is
  // 7 with the literal's own closing zero, and the archive must bring all of them back.
  gh.putFile("img/x.png", std::string("\x89PNG\0\xff", 7));
  // The top folder is named after the owner, the repository and the first 7 characters of the
  // commit id, so it is built after the last write.
  std::string top = "octo-notes-" + gh.headCommit().substr(0, 7) + "/";
  // Folders have entries of their own, with a closing slash and no bytes. Comparing whole maps
  // also catches an entry too many.
  std::map<std::string, std::string> want = {{top, ""},
                                             {top + "a.md", "alpha"},
                                             {top + "img/", ""},
                                             {top + "img/x.png", std::string("\x89PNG\0\xff", 7)},
                                             {top + "work/", ""},
                                             {top + "work/plan a.md", "plan"}};
  // With no ref, or with nothing after the slash, the default branch is meant, so all four must
  // unpack to the same files.
  for (const char* rel : {"/tarball", "/tarball/main", "/zipball", "/zipball/" }) {
    SCOPED_TRACE(rel);
    HttpResponse redirect = ask(rel);
    ASSERT_EQ(redirect.status, 302);
    HttpResponse archive = follow(redirect);
    ASSERT_EQ(archive.status, 200) << archive.body;
    EXPECT_EQ(unpack(archive.body), want);
  }
  // A ref the fake does not keep, and a stranger to a private repository.
  EXPECT_EQ(ask("/tarball/nope").status, 404);
  EXPECT_EQ(ask("/tarball", "wrong").status, 401);
  // The archive's address needs its token, and nothing else: never the API's.
  std::vector<RecordedRequest> got = gh.codeloadRequests();
  // One for each redirect that was followed. The two refused requests got no address and did not
  // reach the archive server.
  ASSERT_EQ(got.size(), 4u);
  for (const RecordedRequest& r : got) EXPECT_FALSE(r.header("Authorization"));
}

TEST_F(FakeGitHubArchive, ArchiveCopiesDifferFromBlobsAsGitArchiveMakesThem) {
  gh.putFile("kept.md", "kept");
  gh.putFile("ignored.md", "ignored");
  gh.putFile("subst.md", "at $Format:%H$.");
  // The file's stored text is the placeholder; only the archive's copy has the commit id in its
  // place.
  gh.putFile("big.md", "version https://git-lfs.github.com/spec/v1\noid sha256:00\nsize 9\n");
  // Marks the one file to leave out, the one to fill in and the one whose pointer text is swapped
  // for the object. kept.md has no mark and shows that the others are the exception.
  gh.exportIgnore("ignored.md");
  gh.exportSubst("subst.md");
  gh.lfsObject("big.md", "the thing");
  // Read after the last write and the marks, because both the folder name and the filled-in text
  // depend on this id.
  std::string head = gh.headCommit();
  std::string top = "octo-notes-" + head.substr(0, 7) + "/";
  std::map<std::string, std::string> got = unpack(follow(ask("/tarball")).body);
  // Uses count(), as got[...] would insert the path that is supposed to be absent.
  EXPECT_EQ(got.count(top + "ignored.md"), 0u);
  EXPECT_EQ(got[top + "kept.md"], "kept");
  EXPECT_EQ(got[top + "subst.md"], "at " + head + ".");
  EXPECT_EQ(got[top + "big.md"], "the thing");
  // The blobs, and so every other endpoint, are as stored.
  EXPECT_EQ(gh.file("subst.md"), "at $Format:%H$.");
}

TEST_F(FakeGitHubArchive, TokensAreShortLived) {
  gh.putFile("a.md", "alpha");
  HttpResponse redirect = ask("/tarball");
  std::string location = *redirect.header("Location");
  // The same address with the token cut off, and next with one letter added to it: neither may be
  // told more than 404.
  EXPECT_EQ(httpSend(HttpRequest{"GET", location.substr(0, location.find("?token=")), {}}).status, 404);
  EXPECT_EQ(httpSend(HttpRequest{"GET", location + "x", {}}).status, 404);
  // A negative lifetime makes a token expire before it is issued, so the test need not wait. It is
  // set before the new request, whose token it is meant for.
  gh.setArchiveTokenLifetime(-1);
  EXPECT_EQ(follow(ask("/tarball")).status, 404);
  // An empty repository has nothing to archive.
  FakeGitHub empty;
  // The token is valid, so the 404 is due to the empty repository and not to a lack of access.
  HttpRequest r{"GET", empty.repoUrl() + "/tarball", {{"Authorization", "Bearer test-token"}}};
  EXPECT_EQ(httpSend(r).status, 404);
}

}  // namespace
}  // namespace jt::test
