#pragma once
// jt -g TEXT: the lines of the local notes that hold a text.

#include <string_view>
#include <vector>

namespace jt {

/// True when `needle` is found in `line`, ignoring ASCII case unless the
/// needle holds a capital (smart case: "todo" finds TODO, "TODO" only TODO).
/// `at` receives the byte offsets of every match, left to right, without
/// overlaps.
bool findAll(std::string_view line, std::string_view needle, std::vector<size_t>* at);

/// Prints "name:line: text" for every matching line of every note, with the
/// matches highlighted on a terminal unless NO_COLOR is set. Returns the exit
/// status: 0 when a line matched, 1 when none did (as grep does).
int searchNotes(std::string_view text);

}  // namespace jt
