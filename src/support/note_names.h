#pragma once
// The rules of note names, the same here and on every remote: which names
// may be notes, how a typed name is completed, and how paths are joined.
// Pure text: the engines use them on what a listing names, the store on
// what the user types.

#include <optional>
#include <string>
#include <string_view>

namespace jt {

/// Lexical clean of a slash-separated path (runs of "/" become one, "."
/// elements go, "x/.." pairs go, ".." right after the root goes, no trailing
/// "/" except for the root). The empty path cleans to ".".
std::string cleanPath(std::string_view path);

/// Joins two parts with one "/" and cleans the result; an empty part is skipped.
std::string joinPath(std::string_view a, std::string_view b);

/// True for a name jt may write as a note: it ends in ".md", holds no
/// control byte (C0 or DEL: a NUL would cut the path short, onto jt.conf or
/// the sync state), and no path element is "..", "jt.conf" or starts with
/// ".jt-" (the program's own files and temporary files). Empty and "."
/// elements are allowed: the join below drops them. localPath refuses any
/// other name, so no path is ever built from one.
bool isNoteName(std::string_view name);

/// The completed note name, or nothing when the raw name is invalid: it
/// holds "..", is exactly "jt.conf", its completion fails isNoteName, or it
/// is not written the one way the remote would list it (a leading "/", an
/// empty or "." element, no file name before ".md"): the local file and the
/// remote note always carry the same name.
std::optional<std::string> completeName(std::string_view raw);

/// True for a name from a remote listing that may become a local file:
/// isNoteName, no ".." anywhere, and written the one way the remote lists
/// it (no empty or "." element, no leading "/", a file name before ".md"),
/// so a note never comes down under two names.
bool acceptableListedName(std::string_view name);

/// Which rule a raw name that completeName refuses breaks, for the user;
/// empty for a name it takes.
std::string nameProblem(std::string_view raw);

/// The name as a file system that normalises Unicode would store it: the
/// precomposed Latin letters (Latin-1 and Latin Extended-A) taken apart into
/// a base letter and a combining mark; with `caseToo`, also in lower case
/// (ASCII and those letters). Two names of one fold would be one file there.
std::string foldName(std::string_view name, bool caseToo);

}  // namespace jt
