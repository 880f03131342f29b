#include <gtest/gtest.h>

#include "remote/github.h"

namespace jt {
namespace {

// What the dialogue takes for "owner and repository" when one answer holds
// both; anything else stays the plain answer it was.
TEST(GitHubRepositoryOf, FormsPeopleTypeOrPaste) {
  using Both = std::optional<std::pair<std::string, std::string>>;
  struct Case { std::string text; Both want; } cases[] = {
      {"alice/notes", Both({"alice", "notes"})},
      {"github.com/alice/notes", Both({"alice", "notes"})},
      {"https://github.com/alice/notes", Both({"alice", "notes"})},
      {"https://www.github.com/alice/notes/", Both({"alice", "notes"})},
      {"http://github.com/alice/notes.git", Both({"alice", "notes"})},
      {"git@github.com:alice/notes.git", Both({"alice", "notes"})},
      {"ssh://git@github.com/alice/notes", Both({"alice", "notes"})},
      {"notes", std::nullopt},
      {"alice/", std::nullopt},
      {"/notes", std::nullopt},
      {"alice/notes/tree/main", std::nullopt},
      {"https://gitlab.com/alice/notes", std::nullopt},
      {"https://github.com/alice", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ghRepositoryOf(c.text), c.want);
  }
}

}  // namespace
}  // namespace jt
