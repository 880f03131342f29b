#include "store/names.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "config/config.h"
#include "support/report.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

TEST(CleanPath, LexicalRules) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", "."},           {".", "."},           {"/", "/"},           {"//", "/"},
      {"a/b", "a/b"},      {"a//b///c", "a/b/c"}, {"a/./b/.", "a/b"},  {"./a", "a"},
      {"a/", "a"},         {"/a/b/", "/a/b"},    {"a/b/../c", "a/c"},  {"a/..", "."},
      {"/..", "/"},        {"/../a", "/a"},      {"..", ".."},         {"../../a", "../../a"},
      {"a/../../b", "../b"}, {"/home/u//jt/", "/home/u/jt"}, {"a..b/.md", "a..b/.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "in: " << c.in;
}

TEST(JoinPath, SkipsEmptyPartsAndCleans) {
  struct Case { const char* a; const char* b; const char* out; } cases[] = {
      {"", "jt", "jt"},
      {"/home/u", "jt", "/home/u/jt"},
      {"/home/u/", "jt", "/home/u/jt"},
      {"/", "jt", "/jt"},
      {"jt", "jt.conf", "jt/jt.conf"},
      {"/n", "/a.md", "/n/a.md"},
      {"/n", "./a.md", "/n/a.md"},
      {"/n", "a//b.md", "/n/a/b.md"},
      {"/n", "a/.md", "/n/a/.md"},
      {"/n", "", "/n"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.out) << c.a << " + " << c.b;
}

TEST(CompleteName, CompletesOrRejects) {
  struct Case { std::string typed; std::optional<std::string> completed; } cases[] = {
      {"ideas", "ideas.md"},
      {"ideas.md", "ideas.md"},
      {"ideas.MD", "ideas.MD.md"},
      {"md", "md.md"},
      {"projects/plan", "projects/plan.md"},
      {"a.", "a..md"},
      // Names that would be one file here and another name on the remote,
      // or a dot-file that no listing returns.
      {"", std::nullopt},
      {".md", std::nullopt},
      {"a/", std::nullopt},
      {"a/.md", std::nullopt},
      {"a//b", std::nullopt},
      {"./a", std::nullopt},
      {"a/./b", std::nullopt},
      {".", std::nullopt},
      {"a/.", std::nullopt},
      {"/a", std::nullopt},
      {"/", std::nullopt},
      {"a/b/", std::nullopt},
      {".a", ".a.md"},
      {"a/.md.md", "a/.md.md"},
      {"jt.conf.md", "jt.conf.md"},
      {"sub/jt.conf", "sub/jt.conf.md"},
      {"JT.CONF", "JT.CONF.md"},
      {" x ", " x .md"},
      {"a..b", std::nullopt},
      {"..", std::nullopt},
      {"x/../y", std::nullopt},
      {"...", std::nullopt},
      {"jt.conf", std::nullopt},
      // A control byte anywhere, DEL included, and the first one above.
      {"a\nb", std::nullopt},
      {"title\x1b]0;x\x07", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"tab\t", std::nullopt},
      {"\x1f", std::nullopt},
      {"del\x7f", std::nullopt},
      {"space ok", "space ok.md"},
      // jt's own files live beside the notes: never a note's place.
      {".jt-state", std::nullopt},
      {"sub/.jt-tmp-abc123", std::nullopt},
      {"jt.conf/x", std::nullopt},
      {".jt", ".jt.md"},
      {"caf\xc3\xa9", "caf\xc3\xa9.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(completeName(c.typed), c.completed) << "typed: [" << c.typed << "]";
}

TEST(AcceptableListedName, OnlyNotesThatMayBecomeLocalFiles) {
  struct Case { std::string name; bool ok; } cases[] = {
      {"ideas.md", true},
      {"trips/lyon.md", true},
      {".md", false},
      {"sub/.md", false},
      {".a.md", true},
      // Only the one way a remote lists a name: it never comes down twice.
      {"/a.md", false},
      {"a//b.md", false},
      {"./a.md", false},
      {"a/./b.md", false},
      {"a/.", false},
      {"a..b.md", false},
      {"../escape.md", false},
      {"a/../../b.md", false},
      {"ideas.txt", false},
      {"ideas", false},
      {"ideas.md/", false},
      {"jt.conf", false},
      {"jt.conf/x.md", false},
      {"sub/jt.conf/x.md", false},
      {"jt.conf.md", true},
      {"x/jt.conf.md", true},
      {".jt-unsent/x.md", false},
      {".jt-abcdef.md", false},
      {"sub/.jt-tmp-abcdef.md", false},
      {".jt.md", true},
      {"x.jt-y.md", true},
      {"a\nb.md", false},
      {"\x1b[2K.md", false},
      {std::string("a\0.md", 5), false},
      {"del\x7f.md", false},
      {"caf\xc3\xa9.md", true},
      {"", false},
      {"/", false},
      // What a GitHub listing can carry in a JSON string: the NUL would cut
      // the path short, onto jt.conf or the sync state.
      {std::string("jt.conf\0.md", 11), false},
      {std::string(".jt-unsent\0.md", 14), false},
      {"esc\x1b.md", false},
      {"line\nfeed.md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptableListedName(c.name), c.ok) << "name: [" << c.name << "]";
}

TEST(LocalPath, RefusesWhatIsNoNoteName) {
  for (std::string bad : {std::string("jt.conf\0.md", 11), std::string("jt.conf"), std::string(".jt-state"),
                          std::string("a/../../x.md"), std::string("x.txt"), std::string(".jt-lock/a.md")})
    EXPECT_THROW(localPath(bad), std::invalid_argument) << bad;
}

TEST(LocalPath, JoinsTheNameToTheNotesDirectory) {
  test::Scoped<std::string> home(notesDir, "/home/u/jt");
  EXPECT_EQ(localPath("projects/plan.md"), "/home/u/jt/projects/plan.md");
  EXPECT_EQ(localPath("/a.md"), "/home/u/jt/a.md");
  EXPECT_EQ(localPath("./a.md"), "/home/u/jt/a.md");
  EXPECT_EQ(localPath("a..md"), "/home/u/jt/a..md");
  notesDir = "jt";
  EXPECT_EQ(localPath("a//b.md"), "jt/a/b.md");
}

TEST(Sanitize, InvalidNameIsSaidAndFailsTheCommand) {
  for (const char* bad : {"a..b", "jt.conf", "a\x1b[2Kb", "./c", "", "x/"}) {
    Report report({});
    ::testing::internal::CaptureStderr();
    std::optional<std::string> name = sanitize(bad, report);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(name) << bad;
    EXPECT_EQ(report.status(), 1) << bad;
    EXPECT_TRUE(std::regex_match(said, std::regex("Invalid name\njt: [^\n]*\n"))) << bad << ": " << said;
  }
  Report report({});
  EXPECT_EQ(sanitize("ideas", report), "ideas.md");
  EXPECT_EQ(report.status(), 0);
}

// The line after "Invalid name" says which rule the name broke.
TEST(NameProblem, NamesTheRuleBroken) {
  struct Case { std::string raw, why; } cases[] = {
      {"a..b", "a name may not hold \"..\""},
      {"../x", "a name may not hold \"..\""},
      {"jt.conf", "jt.conf is the name of jt's settings"},
      {"jt.conf/x", "jt.conf is the name of jt's settings"},
      {".jt-state", "names beginning with .jt- are jt's own files"},
      {"a/.jt-x/b", "names beginning with .jt- are jt's own files"},
      {std::string("a\x1b[2Kb"), "a name may not hold control characters"},
      {"/c", "a name is written without a leading /, an empty part (//) or a . part"},
      {"a//b", "a name is written without a leading /, an empty part (//) or a . part"},
      {"./c", "a name is written without a leading /, an empty part (//) or a . part"},
      {"", "a name may not be empty"},
      {"x/", "a name is written without a leading /, an empty part (//) or a . part"},
      {".md", "the name has no file name before .md"},
      {"ideas", ""},
      {"trips/lyon.md", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameProblem(c.raw), c.why) << c.raw;
    EXPECT_EQ(c.why.empty(), completeName(c.raw).has_value()) << c.raw;
  }
}

TEST(NotePathToName, APathInsideTheNotesDirectoryIsItsNote) {
  test::Scoped<std::string> home(notesDir, "/home/u/jt");
  EXPECT_EQ(notePathToName("/home/u/jt/ideas.md"), "ideas.md");
  EXPECT_EQ(notePathToName("/home/u/jt/trips/lyon"), "trips/lyon");
  EXPECT_EQ(notePathToName("/home/u/jtx/ideas.md"), "/home/u/jtx/ideas.md");  // another folder
  EXPECT_EQ(notePathToName("/home/u/jt/"), "/home/u/jt/");
  EXPECT_EQ(notePathToName("ideas"), "ideas");
  EXPECT_EQ(notePathToName("/home/u/jt/../x.md"), "../x.md");  // still refused after
  notesDir = "jt";  // relative: no path form
  EXPECT_EQ(notePathToName("jt/ideas.md"), "jt/ideas.md");
}

TEST(FileHash, DigestsWholeFiles) {
  test::TempDir dir;
  EXPECT_EQ(fileHash(dir / "missing"), "");
  test::writeFile(dir / "empty", "");
  EXPECT_EQ(fileHash(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  test::writeFile(dir / "fox", "The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(fileHash(dir / "fox"), "9e107d9d372bb6826bd81d3542a419d6");
  // Same content, other name and mode: same digest.
  test::writeFile(dir / "sub/other", "The quick brown fox jumps over the lazy dog");
  ASSERT_EQ(::chmod((dir / "sub/other").c_str(), 0400), 0);
  EXPECT_EQ(fileHash(dir / "sub/other"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(FileHash, LargeFileSpanningManyChunks) {
  test::TempDir dir;
  // 5 MiB of a repeating pattern, not a multiple of any usual chunk size.
  std::string content;
  content.reserve(5 * 1024 * 1024 + 7);
  for (size_t i = 0; content.size() < 5 * 1024 * 1024 + 7; ++i) content += static_cast<char>('a' + i % 26);
  test::writeFile(dir / "big", content);
  // Digest of the same bytes taken with an independent MD5 tool.
  EXPECT_EQ(fileHash(dir / "big"), "bf637ebfb0436cbfec7008081fe43069");
}

// Names that a normalising or case-insensitive file system would take for
// one file fold alike; others stay apart.
TEST(FoldName, NormalisationAndCase) {
  struct Case {
    std::string a, b;
    bool sameForm, sameFile;  ///< equal folds without case, with case
  };
  const Case cases[] = {
      {"Caf\xC3\xA9.md", "Cafe\xCC\x81.md", true, true},           // NFC and NFD
      {"ideas.md", "Ideas.md", false, true},
      {"\xC3\x89T\xC3\x89.md", "e\xCC\x81t\xC3\xA9.md", false, true},  // ÉTÉ, été (half of it NFD)
      {"\xC3\x86r\xC3\xB8.md", "\xC3\xA6r\xC3\xB8.md", false, true},  // Ærø, ærø: no base letter
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA.md", "\xC5\x82o\xCC\x81" "dz\xCC\x81.md", false, true},  // Łódź, łódź in NFD
      {"\xC3\xBF.md", "Y\xCC\x88.md", false, true},                // ÿ and Ÿ taken apart
      {"resume.md", "r\xC3\xA9sum\xC3\xA9.md", false, false},
      {"ss.md", "\xC3\x9F.md", false, false},                        // ß is no pair of letters here
      {"a\xFF.md", "A\xFF.md", false, true},                          // bytes that are not UTF-8 pass as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(foldName(c.a, false) == foldName(c.b, false), c.sameForm);
    EXPECT_EQ(foldName(c.a, true) == foldName(c.b, true), c.sameFile);
  }
  EXPECT_EQ(foldName("Caf\xC3\xA9.md", false), "Cafe\xCC\x81.md");
}

}  // namespace
}  // namespace jt
