/*
 * Runs chooseEngine over a table of configurations and checks which engine it picks and how it
 * fills in or tidies the settings. The function takes no arguments: it reads and rewrites the
 * globals config and engine, so each case loads them before the call and compares them after it.
 */
#include "config/setup.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "remote/github.h"
#include "remote/webdav.h"

namespace jt {
namespace {

// GitHub is tried first, so it wins when both sets of settings are complete, and the other set
// then stays as typed: url "h///" keeps its slashes, though the KOOFR case strips them.
TEST(ChooseEngine, RulesInOrder) {
  const std::string koofr(kKoofrRootUrl), api(kGitHubApiBase);
  struct Case {
    std::string name;
    Config in;
    std::string engine;  // empty: incomplete
    Config want;
  } cases[] = {
      {"github derives api unescaped", {.token = "t", .owner = "a b", .repo = "r/x"}, "GITHUB",
       {.token = "t", .owner = "a b", .repo = "r/x", .api = api + "/repos/a b/r/x/contents"}},
      {"github keeps a given api", {.token = "t", .owner = "o", .repo = "r", .api = "http://127.0.0.1:1/c"},
       "GITHUB", {.token = "t", .owner = "o", .repo = "r", .api = "http://127.0.0.1:1/c"}},
      {"both complete: github, koofr fields untouched",
       {.user = "u", .pass = "p", .path = "x", .url = "h///", .token = "t", .owner = "o", .repo = "r"}, "GITHUB",
       {.user = "u", .pass = "p", .path = "x", .url = "h///", .token = "t", .owner = "o", .repo = "r",
        .api = api + "/repos/o/r/contents"}},
      {"koofr default folder, every trailing slash goes", {.user = "u", .pass = "p", .url = koofr + "///"},
       "KOOFR", {.user = "u", .pass = "p", .path = "/notes", .url = koofr}},
      {"koofr folder gets a leading slash, keeps its trailing one", {.user = "u", .pass = "p", .path = "x/", .url = "h"},
       "KOOFR", {.user = "u", .pass = "p", .path = "/x/", .url = "h"}},
      {"blanks count as set", {.user = " ", .pass = " ", .url = " "}, "KOOFR",
       {.user = " ", .pass = " ", .path = "/notes", .url = " "}},
      {"github without repo, koofr without url", {.user = "u", .pass = "p", .token = "t", .owner = "o"}, "", {}},
      {"nothing", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config = c.in;
    // Without this, the name chosen by the previous case would still stand when an incomplete case
    // expects none.
    engine.clear();
    EXPECT_EQ(chooseEngine(), !c.engine.empty());
    EXPECT_EQ(engine, c.engine);
    // What an incomplete configuration leaves in config is not checked, so those cases give an
    // empty want.
    if (c.engine.empty()) continue;
    const Config& w = c.want;
    EXPECT_EQ(config.user, w.user);
    EXPECT_EQ(config.pass, w.pass);
    EXPECT_EQ(config.path, w.path);
    EXPECT_EQ(config.url, w.url);
    EXPECT_EQ(config.token, w.token);
    EXPECT_EQ(config.owner, w.owner);
    EXPECT_EQ(config.repo, w.repo);
    EXPECT_EQ(config.api, w.api);
  }
  // Globals outlive the test, so later ones in the same process would see leftovers.
  config = {};
  engine.clear();
}

}  // namespace
}  // namespace jt
