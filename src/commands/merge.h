#pragma once
// Three-way merge of a note's text: the base both sides last agreed on, the
// local text and the remote one. Edits that touch no common or adjacent
// lines are combined, as git merges a file; anything else is left for the
// caller to keep both versions. Conflict markers are never produced.

#include <cstddef>
#include <string>
#include <string_view>

namespace jt {

/// Texts larger than this are not merged (both are kept): a note of that
/// size is rarely prose, and the merge holds all three in memory.
inline constexpr size_t kMergeLimit = 4 << 20;

struct [[nodiscard]] Merged {
  enum Result {
    Clean,     ///< `text` holds both sides' edits
    Overlap,   ///< the edits touch the same or adjacent lines
    NotText,   ///< a side is not UTF-8 or holds a NUL byte
    TooLarge,  ///< a side is larger than kMergeLimit
    Failed,    ///< the merge could not be run (`detail` says why)
  } result = Failed;
  std::string text;
  std::string detail;
};

/// Merges the two sides' edits of `base`. Line endings (LF or CRLF) and the
/// presence of a last line end are kept as the sides have them where they
/// agree; a side that changed only those takes them into the result, and
/// that is no overlap with a side that changed the text.
Merged mergeTexts(std::string_view base, std::string_view local, std::string_view remote);

}  // namespace jt
