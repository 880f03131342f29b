#pragma once
// A temporary HOME for end-to-end runs of the note commands: a jt.conf for one
// account, scripted editors, and the notes directory to look into afterwards.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run_jt.h"
#include "support/temp_dir.h"

namespace jt::test {

class NoteHome {
 public:
  NoteHome();

  const std::string& home() const { return dir_.path(); }
  /// HOME/jt
  std::string notesDir() const { return dir_ / "jt"; }
  /// The local file of a note: notesDir() + "/" + rel.
  std::string note(const std::string& rel) const { return notesDir() + "/" + rel; }
  /// The list of notes not uploaded yet, as the program keeps it.
  std::string unsent() const { return slurp(note(".jt-unsent")); }

  /// Writes jt.conf for a GitHub account whose contents endpoint is `api`.
  void useGitHub(const std::string& api, const std::string& token);
  /// Writes jt.conf for a WebDAV account; `path` is written as given.
  void useWebdav(const std::string& url, const std::string& user, const std::string& pass,
                 const std::string& path = "/notes");

  /// Writes an executable /bin/sh script (the body follows "#!/bin/sh\n") into
  /// a directory of its own under HOME and returns its absolute path.
  std::string script(const std::string& name, const std::string& body);
  /// The directory script() writes to, for PATH.
  std::string binDir() const { return dir_ / "bin"; }

  /// An editor script that runs `body` with the note's path in "$1" and
  /// writes its arguments, one per line, to editorLog(); becomes the EDITOR.
  void scriptEditor(const std::string& body);
  /// What the editor of scriptEditor() saw, or "<missing>" when it never ran.
  std::string editorLog() const { return slurp(dir_ / "editor.log"); }

  /// Runs jt with HOME, the EDITOR and `input` on standard input. `options`
  /// may add variables or a working directory.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                RunOptions options = {}) const;

 private:
  TempDir dir_;
  std::string editor_;
};

/// The notes of a notes directory (jt's own files, dot-folders and
/// jt.conf left out), with their content.
std::map<std::string, std::string> notesIn(const std::string& dir);

/// The output of a delete that went through: `before` (the question), then
/// "Deleted: NAME (its text is kept in PATH)" with PATH in the trash.
/// A sync's standard output: `first`, then the lines of `between` in any
/// order (a listing's order is the server's), then `last`.
void expectSyncLines(const RunResult& r, const std::string& first, const std::set<std::string>& between,
                     const std::string& last);

::testing::AssertionResult saysDeleted(const std::string& out, const std::string& before, const std::string& name);

}  // namespace jt::test
