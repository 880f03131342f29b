#include "config/credentials.h"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/scoped.h"

namespace jt {
namespace {

TEST(SecretCommand, FirstLineOrAnErrorThatNamesIt) {
  struct Case { std::string command, line, error; } cases[] = {
      {"printf 'tok en\\r\\nsecond\\n'", "tok en", ""},
      {"printf tok", "tok", ""},
      {"exit 1", "", "X_COMMAND (exit 1) failed with status 1"},
      {"echo tok; exit 3", "", "X_COMMAND (echo tok; exit 3) failed with status 3"},
      {"true", "", "X_COMMAND (true) printed nothing"},
      {"echo; echo tok", "", "X_COMMAND (echo; echo tok) printed an empty first line"},
      // Standard input is not the user's: nothing to read there.
      {"cat", "", "X_COMMAND (cat) printed nothing"},
      {"kill -9 $$", "", "X_COMMAND (kill -9 $$) was stopped by signal 9"},
      {"printf 'a\\033]0;b\\n'", "a\033]0;b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string error;
    std::optional<std::string> line = runSecretCommand("X_COMMAND", c.command, 10, &error);
    EXPECT_EQ(line.value_or(""), c.line);
    EXPECT_EQ(line.has_value(), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

TEST(SecretCommand, TimeLimitAndLeftoverProcesses) {
  auto start = std::chrono::steady_clock::now();
  std::string error;
  // (No error output of its own: a sleep left behind would hold the test's.)
  EXPECT_FALSE(runSecretCommand("X_COMMAND", "sleep 20 2>/dev/null", 1, &error));
  EXPECT_EQ(error, "X_COMMAND (sleep 20 2>/dev/null) did not finish within 1 second");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A process the command leaves behind, holding its output open, does not
  // keep jt waiting once the command itself is done.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(runSecretCommand("X_COMMAND", "(sleep 20 2>/dev/null &); echo tok", 10, &error).value_or(""), "tok");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A refused login points where the secret came from.
TEST(SecretCommand, SettingsToCheckNameTheOrigin) {
  test::Scoped<std::string> path(configPath, std::string("/h/jt/jt.conf"));
  struct Case { std::map<std::string, std::string, std::less<>> origin; std::string gh, dav; } cases[] = {
      {{}, "GIT_TOKEN in /h/jt/jt.conf", "jt_USER and jt_PASS in /h/jt/jt.conf"},
      {{{"GIT_TOKEN", "GH_TOKEN"}, {"jt_PASS", "JT_PASS"}}, "GH_TOKEN (from the environment)",
       "jt_USER in /h/jt/jt.conf and JT_PASS (from the environment)"},
      {{{"GIT_TOKEN", "GIT_TOKEN_COMMAND"}, {"jt_PASS", "jt_PASS_COMMAND"}}, "GIT_TOKEN_COMMAND in /h/jt/jt.conf",
       "jt_USER and jt_PASS_COMMAND in /h/jt/jt.conf"},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.origin = c.origin;
    EXPECT_EQ(settingsToCheck(cfg, {"GIT_TOKEN"}), c.gh);
    EXPECT_EQ(settingsToCheck(cfg, {"jt_USER", "jt_PASS"}), c.dav);
  }
}

}  // namespace
}  // namespace jt
