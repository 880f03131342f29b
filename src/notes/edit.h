#pragma once

#include <string_view>

namespace jt {

/// jt NOTE: pull, run the editor, push when the content changed.
/// Returns the exit status (1 when a remote step failed).
int editNote(std::string_view rawName);

}  // namespace jt
