#pragma once

#include <string_view>

namespace jt {

/// jt -d NOTE. Returns the exit status.
int deleteNote(std::string_view rawName);

/// jt -r OLD NEW. Returns the exit status.
int renameNote(std::string_view rawOld, std::string_view rawNew);

}  // namespace jt
