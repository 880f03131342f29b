// The manual page must format cleanly and document every command and key.

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/build_paths.h"

namespace jt::test {
namespace {

const std::string kPage = std::string(test::kSourceDir) + "/jt.1";

TEST(Manual, FormatsWithoutWarnings) {
  // A missing groff fails the test rather than skipping it.
  ASSERT_TRUE(haveProgram("groff")) << "scripts/deps.sh installs groff-base";
  // groff can warn and still exit with 0, so `-ww` enables its warnings and the empty error output
  // is the real check.
  RunResult r = runProgram({"groff", "-man", "-Tutf8", "-ww", kPage});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // An empty page would format without warnings too.
  EXPECT_GT(r.out.size(), 1000u);
}

TEST(Manual, DocumentsEveryCommandKeyAndSection) {
  ASSERT_TRUE(haveProgram("groff")) << "scripts/deps.sh installs groff-base";
  // Plain ASCII output without overstriking, so words can be searched for.
  RunOptions plain;
  // Without SGR escapes grotty overstrikes bold and underlined text instead, which `-P-bcu` below
  // then suppresses.
  plain.env = {{"GROFF_NO_SGR", "1"}};
  // The second "sh" fills `$0`, so the path arrives as `$1` and needs no quoting of its own.
  RunResult r = runProgram({"sh", "-c", "groff -man -Tascii -P-bcu \"$1\"", "sh", kPage}, plain);
  ASSERT_EQ(r.status, 0) << r.err;
  // A phrase such as "jt -r old new" matches only if the formatted page keeps it on one line with
  // single blanks.
  for (const char* word :
       {"jt -d note", "jt -r old new", "jt -a note", "jt -s", "jt -c", "jt -h", "--help", "jt_USER", "jt_PASS",
        "jt_PATH", "jt_URL", "GIT_TOKEN", "GIT_OWNER", "GIT_REPO", "GIT_API", "SYNOPSIS",
        "COMMANDS", "CONFIGURATION", "ENVIRONMENT", "EDITOR", "HTTPS_PROXY", "NO_PROXY",
        "SSL_CERT_FILE", "FILES", "0600", "EXIT STATUS", "EXAMPLES", "CONFLICTS", ".jt-state",
        "ideas.conflict-", "COPYRIGHT", "LICENSE"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace jt::test
