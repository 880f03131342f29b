#pragma once
// Choosing and running the user's text editor.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jt {

/// The programs tried, in this order, when EDITOR is unset or empty: nano,
/// then Debian's choice of the system's editor, then vi, which servers
/// without nano still have.
inline constexpr const char* kFallbackEditors[] = {"nano", "editor", "vi"};

/// The editor value: VISUAL, else EDITOR; when both are unset, empty or
/// blank, the first of kFallbackEditors that `pathVar` finds, or empty when
/// it finds none.
std::string editor(std::string_view pathVar);
std::string editor();

/// The line that says `value` (what editor() gave) could not be started,
/// and how to choose another.
std::string editorFailure(std::string_view value, std::string_view error);

/// Splits a value into words the way a shell would without expanding
/// anything: blanks, tabs and line feeds separate words; single quotes keep
/// everything literally; inside double quotes a backslash escapes only
/// \ " $ ` and a line feed; outside quotes it escapes any character.
/// Nothing when a quote is left open or the value ends in a lone backslash.
std::optional<std::vector<std::string>> splitWords(std::string_view value);

/// Where a program name leads.
struct ProgramLookup {
  std::string path;   ///< the file to execute; empty when none may be run
  std::string error;  ///< why not, when `path` is empty
};

/// A name with "/" is its own path. Otherwise the directories of `pathVar`
/// are searched in order for an executable file of that name; a match in a
/// relative directory (an empty entry, "." or any entry not starting with
/// "/") is refused, since whoever controls the current directory would
/// choose the program.
ProgramLookup findProgram(std::string_view name, std::string_view pathVar);

/// What to start: the program file and its argument list (the note's path
/// not yet included).
struct EditorCommand {
  std::string program;
  std::vector<std::string> args;
  std::string error;  ///< set when nothing can be started
};

/// The whole value when it names a program; otherwise, when it holds several
/// words, the first word is the program and the rest are its first arguments.
EditorCommand editorCommand(std::string_view value, std::string_view pathVar);

/// Runs the editor on `file` with the terminal, environment and directory of
/// this process and waits for it. False, with the reason in `error`, when it
/// could not be started. An editor that ran but ended with a failure status
/// or by a signal sets `failure` ("exited with status 1", "was interrupted
/// (Ctrl-C)").
[[nodiscard]] bool runEditor(std::string_view value, const std::string& file, std::string* error,
                             std::string* failure = nullptr);

}  // namespace jt
