#pragma once

#include <string_view>
#include <vector>

namespace jt {

/// jt NOTE: pull, run the editor, push when the content changed.
/// Returns the exit status (1 when a remote step failed).
int editNote(std::string_view rawName);

/// jt -a NOTE [TEXT...]: the words joined by blanks, or standard input when
/// there are none, appended to the note as a line, with the pull and the
/// guarded upload of an edit but no editor. Returns the exit status (1 when
/// there was nothing to append or a step failed).
int appendNote(std::string_view rawName, const std::vector<std::string_view>& words);

}  // namespace jt
