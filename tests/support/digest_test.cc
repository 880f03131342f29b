/*
 * Checks that BlobIdStream, fed in pieces, ends with the id blobId gives for the same bytes, and
 * with an empty string when the announced size and the bytes fed disagree. One table of cases
 * covers sizes announced or not, and bytes the caller keeps in a file.
 */
#include "support/digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace jt {
namespace {

TEST(BlobIdStream, TellsTheIdWhetherOrNotTheSizeWasAnnounced) {
  const std::string text(100000, 'n');
  struct Case {
    const char* what;
    std::optional<uint64_t> announced;
    bool kept;        ///< the caller writes the bytes to a file of its own
    size_t fed;       ///< how many of `text`'s bytes arrive
    bool id;          ///< whether the id of what was fed comes out
  } cases[] = {
      {"announced", text.size(), false, text.size(), true},
      {"announced, fewer came", text.size(), false, text.size() - 1, false},
      {"announced, more came", text.size() - 1, false, text.size(), false},
      {"not announced: held aside", std::nullopt, false, text.size(), true},
      {"not announced, nothing came", std::nullopt, false, 0, true},
      {"not announced: the caller's file", std::nullopt, true, text.size(), true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // -1 stands for no file of the caller's.
    int kept = -1;
    if (c.kept) kept = ::open((dir / "kept").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    BlobIdStream stream;
    // A first, abandoned start leaves nothing behind.
    ASSERT_TRUE(stream.start(std::optional<uint64_t>(3)));
    ASSERT_TRUE(stream.update("abc"));
    ASSERT_TRUE(stream.start(c.announced, kept));
    EXPECT_EQ(stream.sized(), c.announced.has_value());
    // 100000 bytes make fifteen pieces, the last of 2000.
    for (size_t at = 0; at < c.fed; at += 7000) {
      std::string_view piece = std::string_view(text).substr(at, std::min<size_t>(7000, c.fed - at));
      if (kept >= 0) {
        ASSERT_EQ(::write(kept, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      }
      // A byte too many or too few is no failure here; the disagreement shows in finish().
      ASSERT_TRUE(stream.update(piece));
    }
    EXPECT_EQ(stream.finish(), c.id ? blobId(text.substr(0, c.fed)) : std::string());
    if (kept >= 0) ::close(kept);
  }
}

}  // namespace
}  // namespace jt
